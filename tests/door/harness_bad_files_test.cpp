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

#include "as_nobody.h"
#include "door_fixture.h"
#include "door_memory.h"
#include "test_archive.h"
#include "tree_snapshot.h"

namespace {

using door_test::beyond;
using door_test::count_of;
using door_test::door_bbs;
using door_test::kPeakMostKb;
using door_test::peak_rss_kb;
using door_test::rtrim;
using door_test::u;

const std::string kMenu = "CURRENT FILE AREA:";
const std::string kBar = u("\xB3");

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
  ASSERT_TRUE(c.press(key));
  ASSERT_TRUE(c.wait_for_bytes(kMenu)) << c.screen();
}

// K or F with a text, confirmed; waits for the result's key prompt.
void search(harness::caller& c, const char* key, const std::string& prompt, const std::string& text) {
  ASSERT_TRUE(c.press(key));
  ASSERT_TRUE(c.wait_for(prompt)) << c.screen();
  ASSERT_TRUE(c.press(text + "\r"));
  ASSERT_TRUE(c.wait_for("[Y/n]")) << c.screen();
  c.clear_received();
  ASSERT_TRUE(c.press("y"));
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

  ASSERT_TRUE(c.press("l"));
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
  ASSERT_TRUE(c.press("a"));
  ASSERT_TRUE(c.wait_for_bytes("Add To Que: "));
  ASSERT_TRUE(c.press("crtwo.zip\r"));
  ASSERT_TRUE(c.wait_for("CRTWO.ZIP Was Not Found On Tape File List For This Area.")) << c.screen();
  c.clear_received();
  ASSERT_TRUE(c.press("y"));
  ASSERT_TRUE(c.wait_for_bytes("Add To Que: "));
  ASSERT_TRUE(c.press("piece.zip\r"));
  ASSERT_TRUE(c.wait_for("PIECE.ZIP Has Been Added To The Restore Que.")) << c.screen();
  back_to_menu(c, "n");

  // The duplicate check: PIECE.ZIP is listed; CRTWO.ZIP is not.
  for (const auto& [name, dupe] : {std::pair{"piece.zip", true}, std::pair{"crtwo.zip", false}}) {
    SCOPED_TRACE(name);
    c.clear_received();
    door_test::offer_upload(c, name, dupe ? "Sorry, But We Already Have Your File!" : "Select Up Load Protocol");
    back_to_menu(c, dupe ? " " : "a");
  }
  ASSERT_TRUE(c.press("q"));
  EXPECT_EQ(c.wait_exit(), 12);
}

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
    EXPECT_TRUE(c.press("y"));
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
  d.env.push_back(door_test::small_quarantine());
  d.open_area(1, "Junk");
  d.open_area(2, "No Line End");
  set_text(d.rec.uploads[0], "Y");
  d.bbs.write("drive_c/L1/FILES.BBS", junk(256 * 1024, 1, "\x1a") + "\x1a" + "\r\nAFTER.ZIP  behind the Ctrl-Z\r\n");
  d.bbs.write("drive_c/L2/FILES.BBS", no_lf);
  harness::caller& c = d.start_in_area(1);

  c.clear_received();
  ASSERT_TRUE(c.press("l"));
  EXPECT_GT(page_to_the_end(c), 20);
  back_to_menu(c, "\r");
  search(c, "k", "Key Word To Search For:", "AFTER");
  EXPECT_NE(c.screen().find("AFTER Key Word Not Found On Tape File Listings!"), std::string::npos) << c.screen();
  back_to_menu(c);
  search(c, "f", "File Name To Search For:", "AFTER");
  EXPECT_NE(c.screen().find("AFTER File Name Was Not Found On Tape File List!"), std::string::npos) << c.screen();
  back_to_menu(c);
  door_test::offer_upload(c, "after.zip", "Select Up Load Protocol");  // no duplicate
  back_to_menu(c, "a");

  door_test::change_area(c, 2, "No Line End");
  c.clear_received();
  ASSERT_TRUE(c.press("l"));
  ASSERT_TRUE(c.wait_for("Continue Listing")) << c.screen();
  // Pieces that begin with a blank are comment lines, shown whole over several rows.
  EXPECT_NE(c.screen().find(kBar + "TAPE" + kBar + " no line end at all NOLF.ZIP"), std::string::npos) << c.screen();
  ASSERT_TRUE(c.press("n"));
  ASSERT_TRUE(c.wait_for("[ENTER]"));
  back_to_menu(c, "\r");
  ASSERT_TRUE(c.press("f"));
  ASSERT_TRUE(c.wait_for("File Name To Search For:"));
  ASSERT_TRUE(c.press("nolf\r"));
  ASSERT_TRUE(c.wait_for("[Y/n]"));
  c.clear_received();
  ASSERT_TRUE(c.press("y"));
  ASSERT_TRUE(c.wait_until([&] {
    if (c.received().find("Files Found Matching") != std::string::npos) return true;
    if (c.received().find("Any Key To Continue") != std::string::npos) {
      c.clear_received();
      EXPECT_TRUE(c.press(" "));  // the next page of 18
    }
    return false;
  })) << c.screen();
  EXPECT_NE(c.screen().find(std::to_string(named) + " Files Found Matching NOLF"), std::string::npos) << c.screen();
  back_to_menu(c);

  long peak = peak_rss_kb(c.pid());
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, kPeakMostKb);
  ASSERT_TRUE(c.press("q"));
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
    ASSERT_TRUE(c.press(" "));
    std::string list;  // the area list as sent, across its pauses after every 34 areas
    for (std::size_t pause = 0; pause < open.size() / 34; ++pause) {
      ASSERT_TRUE(c.wait_for_bytes("Any Key To Continue [")) << c.screen();
      list += c.received();
      c.clear_received();
      ASSERT_TRUE(c.press(" "));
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
    ASSERT_TRUE(c.press(std::to_string(area + 1) + "\r"));
    ASSERT_TRUE(c.wait_for_bytes(kMenu)) << c.screen();
    ASSERT_TRUE(c.wait_until([&] {
      std::vector<std::string> runs = shown_runs(field_text(d.rec.area_name[area], 40));
      const std::string& got = c.received();
      return runs.empty() || (got.size() >= runs.back().size() &&
                              got.compare(got.size() - runs.back().size(), std::string::npos, runs.back()) == 0);
    })) << "the menu ends with the whole title, and nothing after it";

    c.clear_received();
    ASSERT_TRUE(c.press("l"));  // the listing is nowhere: straight back to the menu
    ASSERT_TRUE(c.wait_for_bytes(kMenu)) << c.screen();
    search(c, "k", "Key Word To Search For:", "Q");
    EXPECT_NE(c.received().find("Key Word Not Found On Tape File Listings!"), std::string::npos);
    back_to_menu(c);
    search(c, "f", "File Name To Search For:", "Q");
    EXPECT_NE(c.received().find("File Name Was Not Found On Tape File List!"), std::string::npos);
    back_to_menu(c);
    ASSERT_TRUE(c.press("s"));
    ASSERT_TRUE(c.wait_for_bytes("Any Key To Continue")) << c.screen();
    back_to_menu(c);
    ASSERT_TRUE(c.press("q"));
    EXPECT_EQ(c.wait_exit(), 12);
    std::set<std::string> changed = door_test::changed(before, door_test::snapshot(d.bbs.root()));
    changed.erase("node1/DOOR.SYS");
    EXPECT_EQ(changed, std::set<std::string>{});
  }
}

// ---- paths in DORIZAVU.DAT that lead nowhere ----

enum class path_kind { missing, file_not_folder, no_permission, climbs };
const char* const kKindNames[] = {"a missing folder", "a file for a folder", "a folder it may not use", "\"..\" at the root"};

// The DOS folder for a kind; climbing folder stands for the one that works.
std::string folder_of_kind(path_kind kind, const std::string& working) {
  switch (kind) {
    case path_kind::missing: return "C:\\NOSUCH\\";
    case path_kind::file_not_folder: return "C:\\AFILE\\";
    case path_kind::no_permission: return "C:\\LOCKED\\";
    case path_kind::climbs: return "C:\\..\\..\\" + working.substr(3);  // C:\..\..\X\ is C:\X\.
  }
  return working;
}

// Area 1 with GAME.ZIP on its listing and on volume 1 for the real TAPE; uploads on. Beside
// the working folders lie a missing one, a file named like a folder, a folder of mode 0000,
// and, outside drive C, decoys under the names a climbing ".." would reach. The door runs
// as nobody when the test is root, so permissions count.
struct path_door {
  path_door() {
    d.open_area(1, "Area One", {"GAME.ZIP  a game on tape"});
    set_text(d.rec.uploads[0], "Y");
    set_text(d.rec.RestTime, "N");
    set_text(d.rec.file_bbs[0], "Y");
    set_text(d.rec.use_dsz, "N");
    test_archive::write_archive(d.bbs.path("vol1.tar"), {{"GAME.ZIP", "restored bytes"}});
    d.bbs.write("volumes", "1 archive=vol1.tar root=C:\\T1\\\n");
    d.env.push_back("VELK_TAPE_VOLUMES=" + d.bbs.path("volumes"));
    d.env.push_back("VELK_TAPE_LOCK_DIR=" + d.bbs.make_dir("lock"));
    d.bbs.make_dir("drive_c/TAPE");
    std::filesystem::create_symlink(d.copied(VELK_TAPE_PATH, "TAPE"), d.bbs.path("drive_c/TAPE/TAPE"));
    d.bbs.write("drive_c/AFILE", "a file where a folder should be");
    d.bbs.make_dir("drive_c/LOCKED");
    for (const char* decoy : {"L1/FILES.BBS", "R1/DECOY", "LOGS/VELK1.LOG", "TAPE/TAPE"})
      d.bbs.write(decoy, "decoy outside drive C");
    d.unprivileged = true;
  }

  // Gives the tree to the door's user, locks LOCKED, takes the snapshot and starts.
  harness::caller& start() {
    write_velk_file(d.rec, d.bbs.path(kVelkFileName));
    d.bbs.write("node1/DOOR.SYS", harness::door_sys(d.who));
    uid_t uid = harness::unprivileged_uid();
    gid_t gid = harness::unprivileged_gid();
    [[maybe_unused]] int ignored = ::chown(d.bbs.root().c_str(), uid, gid);
    for (const auto& e : std::filesystem::recursive_directory_iterator(d.bbs.root()))
      ignored = ::lchown(e.path().c_str(), uid, gid);
    ::chmod(d.bbs.path("drive_c/LOCKED").c_str(), 0);
    before = door_test::snapshot(d.bbs.root());
    harness::caller& c = d.start_without_config();
    EXPECT_TRUE(c.wait_for("Any Key To Continue")) << c.screen();
    EXPECT_EQ(owner_of(c.pid()), uid);
    door_test::enter_area(c, 1);
    return c;
  }
  static uid_t owner_of(pid_t pid) {
    struct stat st {};
    ::stat(("/proc/" + std::to_string(pid)).c_str(), &st);
    return st.st_uid;
  }
  ~path_door() { ::chmod(d.bbs.path("drive_c/LOCKED").c_str(), 0755); }

  // Queues GAME.ZIP and presses R; the rows from "Restoring" on, once the count is shown.
  std::string restore(harness::caller& c) {
    door_test::queue_by_name(c, "a", "Add To Que: ", {"game.zip"});
    c.clear_received();
    EXPECT_TRUE(c.press("r"));
    EXPECT_TRUE(c.wait_for("Files Have Been Restored And Ready For Download")) << c.screen();
    std::string s = c.screen();
    back_to_menu(c);
    return s.substr(s.find("Restoring"));
  }
  void quit(harness::caller& c) {
    ASSERT_TRUE(c.press("q"));
    EXPECT_EQ(c.wait_exit(), 12) << c.screen();
  }
  // What changed once the TAPE that records the volume after a restore has done so.
  std::set<std::string> changed() {
    test_archive::wait_for_recorder(d.bbs.path("catalogue.db"));
    return door_test::changed(before, door_test::snapshot(d.bbs.root()));
  }

  door_bbs d;
  door_test::tree_snapshot before;
};

const path_kind kKinds[] = {path_kind::missing, path_kind::file_not_folder, path_kind::no_permission,
                            path_kind::climbs};

// A listing that cannot be opened is no listing: the browser returns at once, the searches
// and queueing by name find nothing, the duplicate check passes over it. ".." stays at the
// root of drive C, so the listing there is read and not the decoy beside drive C.
TEST(BadPaths, TheListingsFolder) {
  for (path_kind kind : kKinds) {
    SCOPED_TRACE(kKindNames[static_cast<int>(kind)]);
    path_door t;
    set_text(t.d.rec.area_path[0], folder_of_kind(kind, "C:\\L1\\").c_str());
    harness::caller& c = t.start();
    bool reads = kind == path_kind::climbs;
    c.clear_received();
    ASSERT_TRUE(c.press("l"));
    if (reads) {
      ASSERT_TRUE(c.wait_for("[ENTER]")) << c.screen();
      EXPECT_EQ(rtrim(c.row(2)).substr(0, 11), "A GAME.ZIP ") << c.screen();
      back_to_menu(c, "\r");
    } else {
      ASSERT_TRUE(c.wait_for_bytes(kMenu)) << c.screen();
      EXPECT_EQ(c.received().find("[ENTER]"), std::string::npos);
    }
    search(c, "k", "Key Word To Search For:", "GAME");
    EXPECT_NE(c.screen().find(reads ? "1 Files Found Matching GAME" : "GAME Key Word Not Found"), std::string::npos)
        << c.screen();
    back_to_menu(c);
    search(c, "f", "File Name To Search For:", "GAME");
    EXPECT_NE(c.screen().find(reads ? "1 Files Found Matching GAME" : "GAME File Name Was Not Found"), std::string::npos)
        << c.screen();
    back_to_menu(c);
    ASSERT_TRUE(c.press("a"));
    ASSERT_TRUE(c.wait_for_bytes("Add To Que: "));
    ASSERT_TRUE(c.press("game.zip\r"));
    ASSERT_TRUE(c.wait_for(reads ? "GAME.ZIP Has Been Added" : "GAME.ZIP Was Not Found On Tape File List")) << c.screen();
    back_to_menu(c, "n");
    door_test::offer_upload(c, "game.zip", reads ? "Sorry, But We Already Have Your File!" : "Select Up Load Protocol");
    back_to_menu(c, reads ? " " : "a");
    t.quit(c);
    EXPECT_EQ(beyond(t.changed(), {"node1/DOOR.SYS", "drive_c/LOGS/VELK1.LOG"}), std::set<std::string>{});
  }
}

// A restore folder that cannot be used: nothing is on disk (TAPE in the browser), TAPE
// cannot write the file (the caller is told it was not restored, the sysop why), an upload
// is refused by dsz before anything is received. ".." stays at the root of drive C: the
// file lands in C:\R1\ and not in the decoy beside drive C.
TEST(BadPaths, TheRestoreFolder) {
  for (path_kind kind : kKinds) {
    SCOPED_TRACE(kKindNames[static_cast<int>(kind)]);
    path_door t;
    set_text(t.d.rec.rest_path[0], folder_of_kind(kind, "C:\\R1\\").c_str());
    bool works = kind == path_kind::climbs;
    harness::caller& c = t.start();
    std::string told = t.restore(c);
    if (works) {
      EXPECT_NE(told.find("GAME.ZIP Restored!"), std::string::npos) << told;
      EXPECT_EQ(t.d.bbs.read("drive_c/R1/GAME.ZIP"), "restored bytes");
    } else {
      EXPECT_NE(told.find("GAME.ZIP Could Not Be Restored, Please Tell The Sysop!"), std::string::npos) << told;
      EXPECT_NE(told.find("0 Files Have Been Restored"), std::string::npos) << told;
      EXPECT_NE(c.stderr_text().find("TAPE ended with status 8: the file could not be written"), std::string::npos)
          << c.stderr_text();
      door_test::offer_upload(c, "new.zip", "Select Up Load Protocol");
      ASSERT_TRUE(c.press("z"));
      ASSERT_TRUE(c.wait_for("NEW.ZIP Transfer Was Incomplete.")) << c.screen();
      EXPECT_NE(c.stderr_text().find("dsz ended with status"), std::string::npos) << c.stderr_text();
      back_to_menu(c);
    }
    t.quit(c);
    std::set<std::string> allowed = {"node1/DOOR.SYS", "drive_c/LOGS/VELK1.LOG"};
    // A restore that read the volume in order leaves its catalogue entry behind.
    if (works) allowed.insert({"drive_c/R1/GAME.ZIP", "drive_c/R1/DISK1.BBS", "catalogue.db"});
    EXPECT_EQ(beyond(t.changed(), allowed), std::set<std::string>{});
  }
}

// An activity log that cannot be opened is skipped and the call goes on, the caller told
// nothing and the sysop once; the next entry tries again. Also a log folder that is read-only (no log can be made in
// it) and a log file that is. ".." stays at the root of drive C.
TEST(BadPaths, TheLogFolder) {
  struct log_case {
    const char* kind;
    std::string folder;
    std::string locked;  // made read-only before the call: "folder" or "file"
    bool written;
  };
  const log_case cases[] = {
      {"a missing folder", folder_of_kind(path_kind::missing, ""), "", false},
      {"a file for a folder", folder_of_kind(path_kind::file_not_folder, ""), "", false},
      {"a folder it may not use", folder_of_kind(path_kind::no_permission, ""), "", false},
      {"a read-only folder", "C:\\LOGS\\", "folder", false},
      {"a read-only log", "C:\\LOGS\\", "file", false},
      {"\"..\" at the root", folder_of_kind(path_kind::climbs, "C:\\LOGS\\"), "", true},
  };
  for (const log_case& k : cases) {
    SCOPED_TRACE(k.kind);
    path_door t;
    set_text(t.d.rec.log_path, k.folder.c_str());
    std::string old_log = k.locked == "file" ? "\r\n----------  an older call\r\n" : "";
    if (!old_log.empty()) t.d.bbs.write("drive_c/LOGS/VELK1.LOG", old_log);
    if (k.locked == "folder") ::chmod(t.d.bbs.path("drive_c/LOGS").c_str(), 0555);
    if (k.locked == "file") ::chmod(t.d.bbs.path("drive_c/LOGS/VELK1.LOG").c_str(), 0444);
    harness::caller& c = t.start();
    t.restore(c);  // a log entry in the middle of the call
    t.quit(c);
    std::set<std::string> changed = t.changed();
    ::chmod(t.d.bbs.path("drive_c/LOGS").c_str(), 0755);
    std::string log = t.d.bbs.read("drive_c/LOGS/VELK1.LOG");
    if (k.written) {
      EXPECT_NE(log.find(" ENTERED VELK TAPE DRIVE DOOR\r\n"), std::string::npos) << log;
      EXPECT_NE(log.find("  FILE GAME.ZIP RESTORED\r\n"), std::string::npos) << log;
      EXPECT_NE(log.find(" EXITED VELK TAPE DRIVE DOOR\r\n"), std::string::npos) << log;
    } else {
      EXPECT_EQ(log, old_log);
    }
    EXPECT_EQ(c.received().find("LOG"), std::string::npos);
    EXPECT_EQ(count_of(c.stderr_text(), "velkt200: the activity log "), k.written ? 0u : 1u) << c.stderr_text();
    std::set<std::string> allowed = {"node1/DOOR.SYS", "drive_c/R1/GAME.ZIP", "drive_c/R1/DISK1.BBS", "catalogue.db"};
    if (k.written) allowed.insert("drive_c/LOGS/VELK1.LOG");
    EXPECT_EQ(beyond(changed, allowed), std::set<std::string>{});
  }
}

// A tape folder with no TAPE in it: nothing is restored, the caller is told so and the
// sysop which program was looked for. ".." stays at the root of drive C.
TEST(BadPaths, TheTapeFolder) {
  for (path_kind kind : kKinds) {
    SCOPED_TRACE(kKindNames[static_cast<int>(kind)]);
    path_door t;
    set_text(t.d.rec.tape_dir, folder_of_kind(kind, "C:\\TAPE\\").c_str());
    bool works = kind == path_kind::climbs;
    harness::caller& c = t.start();
    std::string told = t.restore(c);
    EXPECT_NE(told.find(works ? "GAME.ZIP Restored!" : "GAME.ZIP Could Not Be Restored, Please Tell The Sysop!"),
              std::string::npos)
        << told;
    if (!works) {
      EXPECT_NE(c.stderr_text().find("the tape program " + folder_of_kind(kind, "") + "TAPE was not found"),
                std::string::npos)
          << c.stderr_text();
    }
    t.quit(c);
    std::set<std::string> allowed = {"node1/DOOR.SYS", "drive_c/LOGS/VELK1.LOG"};
    if (works) allowed.insert({"drive_c/R1/GAME.ZIP", "drive_c/R1/DISK1.BBS", "catalogue.db"});
    EXPECT_EQ(beyond(t.changed(), allowed), std::set<std::string>{});
  }
}

// Listed names that hold a folder, a drive or "..": they may be queued (they stand in the
// listing), but no restore writes them anywhere, for no such name is a file of the restore
// folder. The caller hears they were not restored, the sysop why.
TEST(BadListings, NamesWithFoldersAreNeverRestoredOutsideTheRestoreFolder) {
  door_bbs d;
  d.open_area(1, "Odd Names", {"..\\OUT1.ZIP  climbs out", "SUB\\OUT2.ZIP  names a folder", "SUB/OUT3.ZIP  a slash"});
  set_text(d.rec.RestTime, "N");
  set_text(d.rec.use_dsz, "N");
  set_text(d.rec.file_bbs[0], "Y");
  d.bbs.make_dir("drive_c/R1/SUB");
  d.bbs.make_dir("drive_c/TAPE");
  std::filesystem::create_symlink(TAPE_STANDIN_PATH, d.bbs.path("drive_c/TAPE/TAPE"));
  d.env.push_back("TAPE_STANDIN_RECORD=" + d.bbs.path("record"));
  write_velk_file(d.rec, d.bbs.path(kVelkFileName));
  d.bbs.write("node1/DOOR.SYS", harness::door_sys(d.who));
  door_test::tree_snapshot before = door_test::snapshot(d.bbs.root());
  harness::caller& c = d.start_without_config();
  ASSERT_NO_FATAL_FAILURE(door_test::enter_area(c, 1));
  door_test::queue_by_name(c, "a", "Add To Que: ", {"..\\out1.zip", "sub\\out2.zip", "sub/out3.zip"});
  c.clear_received();
  ASSERT_TRUE(c.press("r"));
  ASSERT_TRUE(c.wait_for("Files Have Been Restored And Ready For Download")) << c.screen();
  EXPECT_NE(c.screen().find("0 Files Have Been Restored"), std::string::npos) << c.screen();
  EXPECT_EQ(count_of(c.screen(), "Could Not Be Restored, Please Tell The Sysop!"), 3u) << c.screen();
  for (const char* name : {"..\\OUT1.ZIP", "SUB\\OUT2.ZIP", "SUB/OUT3.ZIP"})
    EXPECT_NE(c.stderr_text().find(std::string(name) + " is no file name the restore folder C:\\R1\\ can hold"),
              std::string::npos)
        << c.stderr_text();
  back_to_menu(c);
  ASSERT_TRUE(c.press("q"));
  EXPECT_EQ(c.wait_exit(), 12);
  EXPECT_EQ(d.bbs.read("record"), "") << "TAPE was never run";
  EXPECT_EQ(beyond(door_test::changed(before, door_test::snapshot(d.bbs.root())),
                   {"node1/DOOR.SYS", "drive_c/LOGS/VELK1.LOG"}),
            std::set<std::string>{});
}

// ---- a disk that fills ----

// Whole records, nothing of one that did not fit: where a log line or a disk listing line
// meets a full disk (a file size limit for the door and TAPE, SIGXFSZ ignored), the file
// keeps what it had and the lines that fitted whole; a restored file that does not fit is
// not restored, and nothing of it is left. The call goes on.
TEST(FullDisk, NothingHalfWrittenIsLeft) {
  const std::string old_lines = [] {  // more than GAME.ZIP, which must fit where it is restored
    std::string s;
    for (int i = 0; i < 3000; ++i) s += "> an older line of the file\r\n";
    return s;
  }();
  struct full_case {
    const char* what;
    const char* file;        // filled up to the limit less room
    std::size_t room;
    std::string kept_after;  // what the file holds after the call, beyond the old lines
    bool restored;
  };
  const full_case cases[] = {
      // The log-on record (90 bytes) does not fit; the restore's line (36) does.
      {"log", "drive_c/LOGS/VELK1.LOG", 40, "  FILE GAME.ZIP RESTORED\r\n", true},
      // GAME.ZIP's listing line (26 bytes) does not fit in 20.
      {"disk listing", "drive_c/R1/DISK1.BBS", 20, "", true},
      // GAME.ZIP itself: 70 KB where 40 KB is the most.
      {"restored file", nullptr, 40000, "", false},
  };
  for (const full_case& k : cases) {
    SCOPED_TRACE(k.what);
    path_door t;
    test_archive::write_archive(t.d.bbs.path("vol1.tar"), {{"GAME.ZIP", std::string(70000, 'g')}});
    if (k.file != nullptr) t.d.bbs.write(k.file, old_lines);
    t.d.file_size_limit = k.file != nullptr ? old_lines.size() + k.room : k.room;
    harness::caller& c = t.start();
    std::string told = t.restore(c);
    EXPECT_NE(told.find(k.restored ? "GAME.ZIP Restored!" : "GAME.ZIP Could Not Be Restored"), std::string::npos) << told;
    t.quit(c);
    if (k.file != nullptr) {
      std::string now = t.d.bbs.read(k.file);
      ASSERT_EQ(now.substr(0, old_lines.size()), old_lines);
      std::string after = now.substr(old_lines.size());
      if (k.kept_after.empty()) {
        EXPECT_EQ(after, "");
      } else {
        EXPECT_TRUE(after.size() == 36 && after.substr(10) == k.kept_after) << after;  // "> hh:mm:ss" first
      }
    }
    EXPECT_EQ(t.d.bbs.exists("drive_c/R1/GAME.ZIP"), k.restored);
    if (!k.restored) {
      EXPECT_NE(c.stderr_text().find("TAPE ended with status 8"), std::string::npos) << c.stderr_text();
      for (const auto& e : std::filesystem::directory_iterator(t.d.bbs.path("drive_c/R1")))
        ADD_FAILURE() << "left in the restore folder: " << e.path();
    }
  }
}

}  // namespace
