// Bad files: listings of every kind of damage, a DORIZAVU.DAT of the wrong size or of
// random bytes, paths in it that lead nowhere (or try to climb out of their drive), and a
// disk that fills. The door goes on where it should, says what it should, and loses nothing
// it had.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "door_fixture.h"
#include "opendoor.h"
#include "tree_snapshot.h"

namespace {

using door_test::door_bbs;
using door_test::u;

const std::string kMenu = "CURRENT FILE AREA:";
const std::string kBar = u("\xB3");

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A reproducible run of bytes: any byte but those in `without`.
std::string junk(std::size_t size, std::uint32_t seed, const std::string& without = "") {
  std::string out;
  out.reserve(size);
  std::uint32_t x = seed * 2654435761u + 7;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    char c = static_cast<char>((x >> 16) & 0xFF);
    if (without.find(c) == std::string::npos) out += c;
  }
  return out;
}

// At the menu: a key, then the menu drawn afresh.
void back_to_menu(harness::caller& c, const std::string& key = " ") {
  c.clear_received();
  c.type(key);
  ASSERT_TRUE(c.wait_for_bytes(kMenu)) << c.screen();
}

// K or F with a text, confirmed; waits for the result's key prompt.
void search(harness::caller& c, const char* key, const std::string& prompt, const std::string& text) {
  c.type(key);
  ASSERT_TRUE(c.wait_for(prompt)) << c.screen();
  c.type(text + "\r");
  ASSERT_TRUE(c.wait_for("[Y/n]")) << c.screen();
  c.clear_received();
  c.type("y");
  ASSERT_TRUE(c.wait_for_bytes("Any Key To Continue")) << c.screen();
}

// One listing with each kind of damage a line can have. A NUL ends what a line shows; a CR
// alone is a character of its line; a line of 100 KB is read in pieces of 511 characters,
// each a line of its own; the last line has no line end.
std::string damaged_listing() {
  std::string piece_start = "PIECE.ZIP  a piece of a long line";
  std::string first = "LONG.ZIP  the start of a long line ";
  std::string long_line = first + std::string(3 * 511 - first.size(), 'x') + piece_start;
  long_line += std::string(100 * 1024 - long_line.size(), '-');
  std::string text;
  text += std::string("NUL\0.ZIP  only NUL shows", 24) + "\r\n";                  // a name alone: skipped
  text += std::string("KEPT.ZIP  kept part\0ZIP after the NUL", 37) + "\r\n";     // cut at the NUL
  text += std::string("\0STARTS.ZIP  with a NUL", 23) + "\r\n";                   // empty: a comment line
  text += "CR.ZIP  first part\rCRTWO.ZIP  after a CR\r\n";                          // one line
  text += long_line + "\r\n";
  text += "LAST.ZIP  after the long line\r\n";
  text += "NOEND.ZIP  no line end";
  return text;
}

// Every reader of listings on the damaged listing: the browser, both searches, queueing by
// name and the upload's duplicate check read it by the same rules.
TEST(BadListings, EveryReaderReadsADamagedListingByTheRules) {
  door_bbs d;
  d.open_area(1, "Damaged");
  set_text(d.rec.uploads[0], "Y");
  d.bbs.write("drive_c/L1/FILES.BBS", damaged_listing());
  harness::caller& c = d.start_in_area(1);

  c.type("l");
  ASSERT_TRUE(c.wait_for("[ENTER]")) << c.screen();
  auto entry = [&](const char* letter, const char* name, const std::string& desc) {
    std::string n = std::string(name) + std::string(12 - std::string(name).size(), ' ');
    return rtrim(std::string(letter) + " " + n + kBar + "TAPE" + kBar + " " + desc);
  };
  EXPECT_EQ(c.row(2), entry("A", "KEPT.ZIP", "kept part"));
  EXPECT_EQ(c.row(3), "");
  EXPECT_EQ(c.row(4), "CRTWO.ZIP  after a CR");  // the CR took the cursor back to the row's start
  EXPECT_EQ(c.row(5), entry("C", "LONG.ZIP", ("the start of a long line " + std::string(40, 'x')).substr(0, 58)));
  EXPECT_EQ(c.row(6), entry("D", "PIECE.ZIP", ("a piece of a long line" + std::string(40, '-')).substr(0, 58)));
  EXPECT_EQ(c.row(7), entry("E", "LAST.ZIP", "after the long line"));
  EXPECT_EQ(c.row(8), entry("F", "NOEND.ZIP", "no line end"));
  EXPECT_EQ(c.row(9), "");
  back_to_menu(c, "\r");

  search(c, "k", "Key Word To Search For:", "ZIP");
  EXPECT_NE(c.screen().find("6 Files Found Matching ZIP"), std::string::npos) << c.screen();
  back_to_menu(c);
  search(c, "k", "Key Word To Search For:", "CRTWO");  // after the CR, in the same line
  EXPECT_NE(c.screen().find("1 Files Found Matching CRTWO"), std::string::npos) << c.screen();
  EXPECT_NE(c.screen().find("\nCRTWO.ZIP  after a CR\n"), std::string::npos) << c.screen();  // the CR again
  back_to_menu(c);
  search(c, "f", "File Name To Search For:", "*.ZIP");
  EXPECT_NE(c.screen().find("6 Files Found Matching .ZIP"), std::string::npos) << c.screen();
  back_to_menu(c);
  search(c, "f", "File Name To Search For:", "NUL");  // a name alone counts here
  EXPECT_NE(c.screen().find("1 Files Found Matching NUL"), std::string::npos) << c.screen();
  back_to_menu(c);

  // Queueing by name: a piece of the long line is a line; a name after a CR is not.
  c.type("a");
  ASSERT_TRUE(c.wait_for_bytes("Add To Que: "));
  c.type("crtwo.zip\r");
  ASSERT_TRUE(c.wait_for("CRTWO.ZIP Was Not Found On Tape File List For This Area.")) << c.screen();
  c.clear_received();
  c.type("y");
  ASSERT_TRUE(c.wait_for_bytes("Add To Que: "));
  c.type("piece.zip\r");
  ASSERT_TRUE(c.wait_for("PIECE.ZIP Has Been Added To The Restore Que.")) << c.screen();
  back_to_menu(c, "n");

  // The duplicate check: PIECE.ZIP is listed; CRTWO.ZIP is not.
  for (const auto& [name, dupe] : {std::pair{"piece.zip", true}, std::pair{"crtwo.zip", false}}) {
    SCOPED_TRACE(name);
    c.clear_received();
    c.type("u");
    ASSERT_TRUE(c.wait_for("Enter Full Name Of File To UpLoad"));
    c.type(std::string(name) + "\r");
    ASSERT_TRUE(c.wait_for("bort"));
    c.type("y");
    if (dupe) {
      ASSERT_TRUE(c.wait_for("Sorry, But We Already Have Your File!")) << c.screen();
      back_to_menu(c);
    } else {
      ASSERT_TRUE(c.wait_for("Select Up Load Protocol")) << c.screen();
      back_to_menu(c, "a");
    }
  }
  c.type("q");
  EXPECT_EQ(c.wait_exit(), 12);
}

// The door's peak resident memory in kB (VmHWM), 0 when it cannot be read.
long peak_rss_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr long kPeakMostKb = 256 * 1024;  // the sanitizers' own bookkeeping
#else
constexpr long kPeakMostKb = 64 * 1024;
#endif

// Pages the browser to its end prompt, a page at a time; the pages shown.
int page_to_the_end(harness::caller& c) {
  int pages = 1;
  for (;;) {
    bool more = false;
    EXPECT_TRUE(c.wait_until([&] {
      more = c.received().find("Continue Listing") != std::string::npos;
      return more || c.received().find("[ENTER]") != std::string::npos;
    })) << c.screen();
    if (!more) return pages;
    ++pages;
    c.clear_received();
    c.type("y");
  }
}

// Binary junk (any byte but Ctrl-Z, then a Ctrl-Z and a line after it) and a megabyte
// without a line end: every reader gets through them, the junk ends at its Ctrl-Z, the
// long text comes in lines of 511, and the door's memory stays small.
TEST(BadListings, JunkAndAMegabyteWithoutALineEnd) {
  const std::string pattern = "NOLF.ZIP  no line end at all ";
  std::string no_lf;
  while (no_lf.size() < (1u << 20)) no_lf += pattern;
  no_lf.resize(1u << 20);
  int named = 0;  // pieces whose name holds NOLF, as the rules read them
  for (std::size_t at = 0; at < no_lf.size(); at += 511) {
    std::string piece = no_lf.substr(at, 511);
    if (piece[0] != ' ' && piece.substr(0, piece.find(' ')).find("NOLF") != std::string::npos) ++named;
  }
  door_bbs d;
  d.open_area(1, "Junk");
  d.open_area(2, "No Line End");
  set_text(d.rec.uploads[0], "Y");
  d.bbs.write("drive_c/L1/FILES.BBS", junk(256 * 1024, 1, "\x1a") + "\x1a" + "\r\nAFTER.ZIP  behind the Ctrl-Z\r\n");
  d.bbs.write("drive_c/L2/FILES.BBS", no_lf);
  harness::caller& c = d.start_in_area(1);

  c.clear_received();
  c.type("l");
  EXPECT_GT(page_to_the_end(c), 20);
  back_to_menu(c, "\r");
  search(c, "k", "Key Word To Search For:", "AFTER");
  EXPECT_NE(c.screen().find("AFTER Key Word Not Found On Tape File Listings!"), std::string::npos) << c.screen();
  back_to_menu(c);
  search(c, "f", "File Name To Search For:", "AFTER");
  EXPECT_NE(c.screen().find("AFTER File Name Was Not Found On Tape File List!"), std::string::npos) << c.screen();
  back_to_menu(c);
  c.type("u");
  ASSERT_TRUE(c.wait_for("Enter Full Name Of File To UpLoad"));
  c.type("after.zip\r");
  ASSERT_TRUE(c.wait_for("bort"));
  c.type("y");
  ASSERT_TRUE(c.wait_for("Select Up Load Protocol")) << c.screen();  // no duplicate
  back_to_menu(c, "a");

  c.type("c");
  ASSERT_TRUE(c.wait_for("CHOOSE AREA:"));
  c.type("2\r");
  ASSERT_TRUE(c.wait_for("CURRENT FILE AREA: No Line End"));
  c.clear_received();
  c.type("l");
  ASSERT_TRUE(c.wait_for("Continue Listing")) << c.screen();
  // Pieces that begin with a blank are comment lines, shown whole over several rows.
  EXPECT_NE(c.screen().find(kBar + "TAPE" + kBar + " no line end at all NOLF.ZIP"), std::string::npos) << c.screen();
  c.type("n");
  ASSERT_TRUE(c.wait_for("[ENTER]"));
  back_to_menu(c, "\r");
  c.type("f");
  ASSERT_TRUE(c.wait_for("File Name To Search For:"));
  c.type("nolf\r");
  ASSERT_TRUE(c.wait_for("[Y/n]"));
  c.clear_received();
  c.type("y");
  ASSERT_TRUE(c.wait_until([&] {
    if (c.received().find("Files Found Matching") != std::string::npos) return true;
    if (c.received().find("Any Key To Continue") != std::string::npos) {
      c.clear_received();
      c.type(" ");  // the next page of 18
    }
    return false;
  })) << c.screen();
  EXPECT_NE(c.screen().find(std::to_string(named) + " Files Found Matching NOLF"), std::string::npos) << c.screen();
  back_to_menu(c);

  long peak = peak_rss_kb(c.pid());
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, kPeakMostKb);
  c.type("q");
  EXPECT_EQ(c.wait_exit(), 12);
}

}  // namespace
