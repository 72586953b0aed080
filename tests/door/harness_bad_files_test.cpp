// Bad files: listings of every kind of damage, a DORIZAVU.DAT of the wrong size or of
// random bytes, paths in it that lead nowhere (or try to climb out of their drive), and a
// disk that fills. The door goes on where it should, says what it should, and loses nothing
// it had.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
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

// Every size but 30108 is refused with the damage message, before anything is logged or
// any area is offered, and the call goes back to the BBS with 12. The file is left as it was.
TEST(BadConfiguration, EveryWrongSizeIsRefused) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{30107}, std::size_t{30109}, std::size_t{60216}}) {
    SCOPED_TRACE(size);
    door_bbs d;
    config_record rec;
    set_defaults(rec);
    std::string image(reinterpret_cast<const char*>(&rec), sizeof rec);
    while (image.size() < size) image += image;
    image.resize(size);
    d.bbs.write(kVelkFileName, image);
    harness::caller& c = d.start_without_config();
    ASSERT_TRUE(c.wait_for("Fatal Error!")) << c.screen();
    EXPECT_EQ(c.row(3), "DORIZAVU.DAT File Is Damaged! It Holds " + std::to_string(size) + " Bytes, Not 30108.");
    EXPECT_EQ(c.row(4), "Restore It From A Backup Or Remove It And Run VELKCFG.EXE!");
    EXPECT_EQ(c.wait_exit(), 12);
    EXPECT_EQ(c.received().find("CHOOSE AREA"), std::string::npos);
    EXPECT_FALSE(d.log_exists());
    EXPECT_TRUE(d.bbs.read(kVelkFileName) == image);
  }
}

// A text field as a C string reads it, within its width less one (the door's cut).
std::string field_text(const char* field, std::size_t width) {
  std::size_t n = 0;
  while (n + 1 < width && field[n] != '\0') ++n;
  return std::string(field, n);
}

bool same_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// What a caller receives of a text between its "@" codes: the runs of other bytes, in order
// (each "@" and the byte after it become a colour).
std::vector<std::string> shown_runs(const std::string& text) {
  std::vector<std::string> runs(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '@') {
      ++i;
      runs.emplace_back();
    } else {
      runs.back() += text[i];
    }
  }
  std::vector<std::string> out;
  for (const std::string& r : runs)
    if (!r.empty()) out.push_back(r);
  return out;
}

// Whether the runs stand in the bytes in their order, from `from` on; where the last ended.
bool runs_in_order(const std::string& bytes, const std::vector<std::string>& runs, std::size_t& from) {
  for (const std::string& r : runs) {
    std::size_t at = bytes.find(r, from);
    if (at == std::string::npos) return false;
    from = at + r.size();
  }
  return true;
}

// DORIZAVU.DAT of random bytes at the right size: the door runs with it. Every text field is
// taken only up to its width less one, so a title never runs into the next field; the area
// list shows what each title holds (its "@" codes turned into colours, cut to 34), the menu
// the whole title; the features that read the random paths find nothing there. Nothing in
// the tree but the drop file changes.
TEST(BadConfiguration, RandomBytesAtTheRightSizeRunTheDoor) {
  for (std::uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    door_bbs d;
    std::string image = junk(kConfigRecordSize, seed);
    std::memcpy(&d.rec, image.data(), sizeof d.rec);
    ASSERT_FALSE(flag_on(d.rec.write_log));  // these seeds write no log anywhere
    d.bbs.write(kVelkFileName, image);
    d.who.security = 65535;  // every area in use is open to this caller
    d.bbs.write("node1/DOOR.SYS", harness::door_sys(d.who));
    door_test::tree_snapshot before = door_test::snapshot(d.bbs.root());
    std::vector<int> open;
    for (int i = 0; i < kAreaCount; ++i)
      if (!same_ignoring_case(field_text(d.rec.area_name[i], 40), "AREA NOT IN USE")) open.push_back(i);
    ASSERT_FALSE(open.empty());

    harness::caller& c = d.start_without_config();
    ASSERT_TRUE(c.wait_for("Any Key To Continue")) << c.screen();
    c.clear_received();
    c.type(" ");
    std::string list;  // the area list as sent, across its pauses after every 34 areas
    for (std::size_t pause = 0; pause < open.size() / 34; ++pause) {
      ASSERT_TRUE(c.wait_for_bytes("Any Key To Continue [")) << c.screen();
      list += c.received();
      c.clear_received();
      c.type(" ");
    }
    ASSERT_TRUE(c.wait_for_bytes("CHOOSE AREA: ")) << c.screen();
    list += c.received();
    std::size_t from = 0;
    for (int i : open) {
      SCOPED_TRACE("area " + std::to_string(i + 1));
      char number[16];
      std::snprintf(number, sizeof number, "%3d ", i + 1);
      std::vector<std::string> runs = shown_runs(field_text(d.rec.area_name[i], 40).substr(0, 34));
      runs.insert(runs.begin(), number);
      ASSERT_TRUE(runs_in_order(list, runs, from));
    }

    int area = open.front();
    c.clear_received();
    c.type(std::to_string(area + 1) + "\r");
    ASSERT_TRUE(c.wait_for_bytes(kMenu)) << c.screen();
    ASSERT_TRUE(c.wait_until([&] {
      std::vector<std::string> runs = shown_runs(field_text(d.rec.area_name[area], 40));
      const std::string& got = c.received();
      return runs.empty() || (got.size() >= runs.back().size() &&
                              got.compare(got.size() - runs.back().size(), std::string::npos, runs.back()) == 0);
    })) << "the menu ends with the whole title, and nothing after it";

    c.clear_received();
    c.type("l");  // the listing is nowhere: straight back to the menu
    ASSERT_TRUE(c.wait_for_bytes(kMenu)) << c.screen();
    search(c, "k", "Key Word To Search For:", "Q");
    EXPECT_NE(c.received().find("Key Word Not Found On Tape File Listings!"), std::string::npos);
    back_to_menu(c);
    search(c, "f", "File Name To Search For:", "Q");
    EXPECT_NE(c.received().find("File Name Was Not Found On Tape File List!"), std::string::npos);
    back_to_menu(c);
    c.type("s");
    ASSERT_TRUE(c.wait_for_bytes("Any Key To Continue")) << c.screen();
    back_to_menu(c);
    c.type("q");
    EXPECT_EQ(c.wait_exit(), 12);
    std::set<std::string> changed = door_test::changed(before, door_test::snapshot(d.bbs.root()));
    changed.erase("node1/DOOR.SYS");
    EXPECT_EQ(changed, std::set<std::string>{});
  }
}

}  // namespace
