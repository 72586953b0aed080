// Callers who try to break the door: upload names that are no plain DOS names, ZMODEM
// senders that offer paths or never stop, descriptions full of control bytes, floods of
// input and callers who read nothing. After each, only the files the call may write have
// changed in the BBS tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "door_fixture.h"
#include "door_memory.h"
#include "tree_snapshot.h"

namespace {

using door_test::beyond;
using door_test::count_of;
using door_test::door_bbs;
using door_test::kPeakMostKb;
using door_test::peak_rss_kb;
using door_test::u;
using steady = std::chrono::steady_clock;

const std::string kMenu = "CURRENT FILE AREA:";
const std::string kNamePrompt = "Enter Full Name Of File To UpLoad";

// Files any call may change: the drop file (the time left written back) and the log.
const std::set<std::string> kCallFiles = {"node1/DOOR.SYS", "drive_c/LOGS/VELK1.LOG"};

// A ZMODEM upload cut short is kept for its caller to resume, out of the area, in the keep
// (KEPT in the log's folder): the files it may leave there.
std::set<std::string> kept_part(const door_bbs& d) {
  std::string folder = "drive_c/LOGS/KEPT";
  std::error_code ec;
  std::set<std::string> paths;
  for (const auto& e : std::filesystem::directory_iterator(d.bbs.path(folder), ec)) {
    std::string key = folder + "/" + e.path().filename().string();
    paths.insert({folder, key, key + "/part", key + "/offer"});
  }
  return paths;
}

// Area 1 takes uploads into drive_c/R1; the caller's own folder is home/ (outside what the
// snapshot looks at), and what dsz and lrzsz say goes to child.log.
struct upload_door {
  upload_door() {
    d.open_area(1, "Area One", {"GAME.ZIP  on tape"});
    set_text(d.rec.uploads[0], "Y");
    home = d.bbs.make_dir("home");
    d.env.push_back("VELK_CHILD_LOG=" + d.bbs.path("child.log"));
  }
  ~upload_door() {
    if (::testing::Test::HasFailure()) ADD_FAILURE() << "what dsz and lrzsz said:\n" << d.bbs.read("child.log");
  }

  // The tree is taken once DORIZAVU.DAT and the drop file lie in it.
  harness::caller& start() {
    write_velk_file(d.rec, d.bbs.path(kVelkFileName));
    d.bbs.write("node1/DOOR.SYS", harness::door_sys(d.who));
    before = door_test::snapshot(d.bbs.root(), {"home"});
    c = &d.start_without_config();
    door_test::enter_area(*c, 1);
    return *c;
  }
  // What changed in the tree since start(), less the caller's folder and dsz's talk.
  std::set<std::string> changed() {
    std::set<std::string> paths = door_test::changed(before, door_test::snapshot(d.bbs.root(), {"home"}));
    paths.erase("child.log");
    return paths;
  }
  // A key, and the menu drawn afresh.
  void key_to_menu_with(const std::string& key) {
    c->clear_received();
    ASSERT_TRUE(c->press(key));
    ASSERT_TRUE(c->wait_for_bytes(kMenu)) << c->screen();
  }
  void key_to_menu() { key_to_menu_with(" "); }
  // The caller drops the line: after a failed transfer, the bytes the caller's program
  // left on the line (its cancel) are keys for the door, so where it stands is not known.
  void hang_up() {
    c->hang_up();
    EXPECT_EQ(c->wait_exit(), 1);  // velkt200(1): hung up
  }
  void quit() {
    c->clear_received();
    ASSERT_TRUE(c->press("q"));
    EXPECT_EQ(c->wait_exit(), 12) << c->screen();
  }

  // U, the name, Y, and the protocol key; the line is handed to the sender (in folder,
  // else home/) once the door has said "Now.". The sender's id, -1 when no transfer began.
  pid_t begin_upload(const std::string& key, const std::vector<std::string>& sender, const std::string& folder = {}) {
    door_test::offer_upload(*c, "new.zip", "Select Up Load Protocol");
    c->clear_received();
    EXPECT_TRUE(c->press(key));
    if (!c->wait_for_bytes("Now.\n\r")) {
      ADD_FAILURE() << "no transfer began:\n" << c->screen();
      return -1;
    }
    return c->hand_over(sender, folder.empty() ? home : folder);
  }

  // Whether the upload was kept, once the sender has ended or dsz has said it failed. A
  // sender still running then (lrzsz's sender waits long for a receiver that has gone) is
  // ended, and what the door said meanwhile went to it.
  bool upload_kept(pid_t sender, int timeout_ms = harness::kRunMs) {
    auto failed = [&] { return c->stderr_text().find(": dsz ended with status ") != std::string::npos; };
    c->wait_until([&] { return failed() || ended(sender); }, timeout_ms);
    c->take_back(sender, failed() ? 0 : timeout_ms);
    auto kept = [&] { return c->screen().find("NEW.ZIP Was Transfered Without Error.") != std::string::npos; };
    EXPECT_TRUE(c->wait_until([&] { return failed() || kept(); })) << c->screen();
    return kept();
  }

  // A child of ours that has ended (and waits to be reaped) or is gone.
  static bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::size_t paren = text.rfind(')');
    return paren == std::string::npos || text.compare(paren + 2, 1, "Z") == 0;
  }

  door_bbs d;
  harness::caller* c = nullptr;
  std::string home;
  door_test::tree_snapshot before;
};

// Every name typed at the upload's name prompt either is refused (the prompt comes again,
// nothing is confirmed) or, where the input line itself drops what it does not take (keys
// outside blank to 0x7F, escape sequences, keys past the twelfth), is shown for
// confirmation as the plain name that is left.
TEST(HostileNames, UploadNamesThatAreNoPlainDosNamesAreAskedForAgain) {
  struct name_case {
    const char* kind;
    std::string typed;
    const char* confirmed;  // nullptr: refused
  };
  const name_case cases[] = {
      {"dots", "..", nullptr},
      {"dots", ".", nullptr},
      {"dots", "..\\X.ZIP", nullptr},
      {"dots", "../X.ZIP", nullptr},
      {"dots", ".ZIP", nullptr},
      {"dots", "X..ZIP", nullptr},
      {"drive", "C:X.ZIP", nullptr},
      {"drive", "C:\\X.ZIP", nullptr},
      {"drive", "D:", nullptr},
      {"separator", "A\\B.ZIP", nullptr},
      {"separator", "A/B.ZIP", nullptr},
      {"separator", "\\X.ZIP", nullptr},
      {"separator", "/ETC/PASSWD", nullptr},
      {"separator", "\\\\HOST\\X", nullptr},
      {"wild card", "*.*", nullptr},
      {"wild card", "*", nullptr},
      {"wild card", "X?.ZIP", nullptr},
      {"wild card", "???.???", nullptr},
      {"shell", "A;B.ZIP", nullptr},
      {"shell", "A|B.ZIP", nullptr},
      {"shell", "A&B.ZIP", nullptr},
      {"shell", "A$B.ZIP", nullptr},
      {"shell", "$(ID).ZIP", nullptr},
      {"shell", "`ID`.ZIP", nullptr},
      {"shell", "A<B.ZIP", nullptr},
      {"shell", "A>B.ZIP", nullptr},
      {"shell", "A\"B.ZIP", nullptr},
      {"blank", "A B.ZIP", nullptr},
      {"blank", " X.ZIP", nullptr},
      {"colour code", "A@B.ZIP", nullptr},
      {"13 or more", "ABCDEFGHIJKLMNOP", nullptr},  // ABCDEFGHIJKL: a stem of 12
      {"13 or more", "A.ZIP.EXE.BAT", nullptr},     // A.ZIP.EXE.BA: two dots
      {"13 or more", "GAMEGAME.ZIPX.EXE", "GAMEGAME.ZIP"},
      {"device", "CON", nullptr},
      {"device", "NUL", nullptr},
      {"device", "AUX", nullptr},
      {"device", "PRN", nullptr},
      {"device", "COM1", nullptr},
      {"device", "LPT1", nullptr},
      {"device", "con.txt", nullptr},
      {"device", "Nul.Zip", nullptr},
      {"device", "AUX.C", nullptr},
      {"device", "PRN.BBS", nullptr},
      {"device", "com1.zip", nullptr},
      {"device", "LPT1.X", nullptr},
      {"device", "COM9", nullptr},
      {"device", "lpt9.txt", nullptr},
      {"control", std::string("A\x01" "B.ZIP"), "AB.ZIP"},
      {"control", "\x1b[2J\x1b[31mC.ZIP", "C.ZIP"},
      {"control", "D\x07\x08" "E.ZIP", "E.ZIP"},  // a bell is no key; Backspace takes the D
      {"control", "F\tG.ZIP", "FG.ZIP"},
      {"control", "\x7fH.ZIP", "H.ZIP"},  // DEL is Backspace
      {"control", std::string("I\x00J.ZIP", 7), "IJ.ZIP"},
      {"control", "\x80\xfe\xffK.ZIP", "K.ZIP"},  // above 0x7F
  };
  upload_door t;
  harness::caller& c = t.start();
  ASSERT_TRUE(c.press("u"));
  ASSERT_TRUE(c.wait_for(kNamePrompt));
  for (const name_case& k : cases) {
    SCOPED_TRACE(std::string(k.kind) + ": " + k.typed);
    c.clear_received();
    ASSERT_TRUE(c.press(k.typed + "\r"));
    if (k.confirmed != nullptr) {
      ASSERT_TRUE(c.wait_for_bytes("bort")) << c.screen();
      std::string s = c.screen();
      std::size_t at = s.rfind("You Will Be Up Loading ");
      ASSERT_NE(at, std::string::npos) << s;
      EXPECT_EQ(s.substr(at, s.find('\n', at) - at), std::string("You Will Be Up Loading ") + k.confirmed);
      ASSERT_TRUE(c.press("n"));  // asked again
    }
    ASSERT_TRUE(c.wait_until([&] { return count_of(c.received(), kNamePrompt) == 1; })) << c.screen();
    if (k.confirmed == nullptr) {
      EXPECT_EQ(c.received().find("You Will Be Up Loading"), std::string::npos);
    }
  }
  ASSERT_TRUE(c.press("x.zip\r"));
  ASSERT_TRUE(c.wait_for("bort"));
  ASSERT_TRUE(c.press("a"));
  ASSERT_TRUE(c.wait_for(kMenu));
  EXPECT_EQ(c.stderr_text().find("dsz port"), std::string::npos) << c.stderr_text();
  t.quit();
  EXPECT_EQ(beyond(t.changed(), kCallFiles), std::set<std::string>{});
}

// A sender that offers a name with a folder in it: the file lands under the name the caller
// gave, in the area's restore folder, or nowhere; nothing else in the tree is written.
TEST(HostileSenders, OfferedPathsLandOnlyUnderTheRequestedName) {
  struct sender_case {
    const char* kind;
    const char* key;
    std::vector<std::string> argv;  // "@" stands for the tree's root; "%" for a file whose
                                    // name, dots made slashes, is the root's outside/FRESHZIP
  };
  const sender_case cases[] = {
      {"ZMODEM ../", "z", {"sz", "-q", "-f", "../EVIL.ZIP"}},
      {"ZMODEM ../../", "z", {"sz", "-q", "-f", "../../outside/EVIL.ZIP"}},
      {"ZMODEM absolute", "z", {"sz", "-q", "-f", "@/outside/EVIL.ZIP"}},
      {"ZMODEM absolute, no file there", "z", {"sz", "-q", "-d", "%"}},
      {"YMODEM ../", "y", {"sb", "-q", "-f", "../EVIL.ZIP"}},
      {"YMODEM absolute", "y", {"sb", "-q", "-f", "@/outside/EVIL.ZIP"}},
  };
  const std::string content(30000, 'e');
  for (const sender_case& k : cases) {
    SCOPED_TRACE(k.kind);
    upload_door t;
    t.d.bbs.write("home/EVIL.ZIP", content);
    t.d.bbs.write("outside/EVIL.ZIP", content);
    std::string folder = t.d.bbs.make_dir("home/sub");
    std::vector<std::string> argv = k.argv;
    if (argv.back()[0] == '@') argv.back() = t.d.bbs.root() + argv.back().substr(1);
    if (argv.back() == "%") {
      argv.back() = t.d.bbs.root() + "/outside/FRESHZIP";
      std::replace(argv.back().begin(), argv.back().end(), '/', '.');
      t.d.bbs.write("home/sub/" + argv.back(), content);
    }
    harness::caller& c = t.start();
    bool kept = t.upload_kept(t.begin_upload(k.key, argv, folder));
    if (kept) {
      ASSERT_TRUE(c.press(" "));
      ASSERT_TRUE(c.wait_for("Desciption For")) << c.screen();
      ASSERT_TRUE(c.press("offered a path\r"));
      ASSERT_TRUE(c.wait_for("Thank You For The Upload !"));
      EXPECT_TRUE(t.d.bbs.read("drive_c/R1/NEW.ZIP") == content);
      t.key_to_menu();
      t.quit();
    } else {
      t.hang_up();
      EXPECT_EQ(t.d.log().find("UPLOADED"), std::string::npos);
    }
    std::set<std::string> allowed = kept ? std::set<std::string>{"drive_c/R1/NEW.ZIP", "drive_c/R1/DISK1.BBS"}
                                          : std::set<std::string>{};
    EXPECT_EQ(beyond(t.changed(), kCallFiles, allowed), std::set<std::string>{});
    std::string offered = argv.back()[0] == '.' && argv.back()[1] != '.' ? t.d.bbs.root() + "/outside/FRESHZIP" : argv.back();
    EXPECT_NE(t.d.bbs.read("child.log").find(offered), std::string::npos) << "the sender offered " << offered;
  }
}

// An upload larger than the disk takes (here a file size limit of 1 MB for the door and
// what it runs) is incomplete, and nothing of it is kept in the area, under its name or any
// other: only what arrived, out of sight in the keep, for a resume.
// (lrzsz's receiver dies on the full disk without telling the sender, so the door's next
// words may go to the caller's sender, still waiting: the test goes by what dsz said.)
TEST(HostileSenders, AFileLargerThanTheDiskTakesIsIncompleteAndNothingIsKept) {
  upload_door t;
  t.d.file_size_limit = 1000000;
  t.d.bbs.write("home/BIG.BIN", std::string(3000000, 'b'));
  t.start();
  EXPECT_FALSE(t.upload_kept(t.begin_upload("z", {"sz", "-q", "BIG.BIN"})));
  t.hang_up();
  EXPECT_EQ(beyond(t.changed(), kCallFiles, kept_part(t.d)), std::set<std::string>{});
  EXPECT_EQ(t.d.log().find("UPLOADED"), std::string::npos) << t.d.log();
  EXPECT_TRUE(std::filesystem::is_empty(t.d.bbs.path("drive_c/R1")));
}

// The column (1-based) where an ASCII text begins on a row, 0 when it is not there.
int column_of(const harness::caller& c, int row, const std::string& text) {
  for (int x = 1; x + static_cast<int>(text.size()) - 1 <= 80; ++x) {
    std::size_t k = 0;
    while (k < text.size() && c.at(row, x + static_cast<int>(k)).text == std::string(1, text[k])) ++k;
    if (k == text.size()) return x;
  }
  return 0;
}

// A description typed with escape sequences, control keys, bytes above 0x7F and an "@"
// code: the line input takes blank to 0x7E only (DEL is Backspace, sequences are swallowed
// whole), so nothing else reaches the disk listing, which holds the text as typed. Shown
// through a listing later, "@L" sets colour 0x4C, as every screen text of the door reads
// "@". A file name with "@" in the tape listing does the same wherever it is shown.
TEST(HostileDescriptions, OnlyPrintableTextIsStoredAndAtSwitchesTheColourOnScreen) {
  upload_door t;
  t.d.write_listing(1, {"A@LB.ZIP  named with a colour code"});
  t.d.open_area(2, "Uploads Seen");  // its tape listing is area 1's disk listing
  set_text(t.d.rec.area_path[1], "C:\\R1\\");
  set_text(t.d.rec.odd_bbs[1], "DISK1.BBS");
  t.d.bbs.write("home/up.bin", std::string(5000, 'u'));
  harness::caller& c = t.start();

  ASSERT_TRUE(c.press("l"));
  ASSERT_TRUE(c.wait_for("[ENTER]")) << c.screen();
  int name = column_of(c, 2, "AB.ZIP");
  ASSERT_EQ(name, 3) << c.row(2);
  EXPECT_EQ(c.at(2, name).attribute, 0x0E);
  EXPECT_EQ(c.at(2, name + 1).attribute, 0x4C);
  t.key_to_menu_with("\r");
  door_test::queue_by_name(c, "a", "Add To Que: ", {"a@lb.zip"});
  ASSERT_TRUE(c.press("s"));
  ASSERT_TRUE(c.wait_for("Any Key To Continue")) << c.screen();
  EXPECT_NE(c.screen().find("File Name: AB.ZIP"), std::string::npos) << c.screen();
  t.key_to_menu();

  ASSERT_TRUE(t.upload_kept(t.begin_upload("z", {"sz", "-q", "up.bin"})));
  ASSERT_TRUE(c.press(" "));
  ASSERT_TRUE(c.wait_for("Desciption For")) << c.screen();
  c.clear_received();
  ASSERT_TRUE(c.press("\x1b[31mred\x1b[0m \x07" "bell\x01 x\x7fy \xff\xfe hi \x1b]0;osc\x07 @Lcolour\r"));
  ASSERT_TRUE(c.wait_for("Thank You For The Upload !"));
  const std::string stored = "Red Bell Y  Hi ]0;osc @Lcolour";
  EXPECT_EQ(t.d.bbs.read("drive_c/R1/DISK1.BBS"), "NEW.ZIP      [   0] " + stored + "\r\n");
  for (unsigned char b : c.received().substr(0, c.received().find("Thank You")))
    EXPECT_TRUE(b >= 0x20 || b == '\r' || b == '\n' || b == 0x1b || b == '\b') << "echoed " << int{b};
  t.key_to_menu();

  door_test::change_area(c, 2, "Uploads Seen");
  ASSERT_TRUE(c.press("l"));
  ASSERT_TRUE(c.wait_for("[ENTER]")) << c.screen();
  int colour = column_of(c, 2, "[   0] Red Bell Y  Hi ]0;osc colour");
  ASSERT_GT(colour, 0) << c.row(2);
  colour += static_cast<int>(std::string("[   0] Red Bell Y  Hi ]0;osc ").size());
  EXPECT_EQ(c.at(2, colour - 1).attribute, 0x0B);
  EXPECT_EQ(c.at(2, colour).attribute, 0x4C);
  t.key_to_menu_with("\r");
  t.quit();
  EXPECT_EQ(beyond(t.changed(), kCallFiles, {"drive_c/R1/NEW.ZIP", "drive_c/R1/DISK1.BBS"}), std::set<std::string>{});
}

long long ms_since(steady::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - t).count();
}

// 10 MB at the menu and at every line input of the door, each followed by the key or the
// Enter that ends it: the door answers at once, an input holds only its first characters,
// and the door's memory stays small.
TEST(HostileFloods, TenMegabytesAtTheMenuAndAtEveryLineInput) {
  // Under the sanitizers (unoptimised, every key many times slower) 1 MB shows the same.
  const std::size_t kFlood = (door_test::kSanitized ? 1 : 10) << 20;
  upload_door t;
  t.d.env.push_back(door_test::small_quarantine());
  t.d.bbs.write("home/up.bin", "an upload");
  harness::caller& c = t.start();
  auto flood = [&](char key, const std::string& end) {
    c.type(std::string(kFlood, key));
    c.clear_received();
    ASSERT_TRUE(c.press(end));
  };
  // The menu: a key the menu ignores, then S. The menu throws away keys typed ahead each
  // time it waits, so S goes once the door has read the flood and waits at the menu.
  c.type(std::string(kFlood, 'x'));
  c.clear_received();
  ASSERT_TRUE(c.press("s")) << c.screen();
  ASSERT_TRUE(c.wait_for("Que Contains The Following File(s).")) << c.screen();
  t.key_to_menu();

  struct input_case {
    const char* prompt;
    const char* key;        // from the menu
    const char* shown;      // once the flood is on the prompt
    char flood;
    const char* answer;     // after the Enter
    const char* leave;      // back to the menu
  };
  const input_case cases[] = {
      {"area", "c", "CHOOSE AREA:", '9', "File Area Does Not Exist!", " "},
      {"restore queue name", "a", "Add To Que: ", 'a', "AAAAAAAAAAAA Was Not Found On Tape File List", "n"},
      {"download queue name", "i", "Add To Down Load Que: ", 'i', "IIIIIIIIIIII Was Not Found On Tape File List", "n"},
      {"keyword", "k", "Key Word To Search For:", 'k', "Do You Want To Search For KKKKKKKKKKKKKKK [Y/n]", "n"},
      {"mask", "f", "File Name To Search For:", 'm', "Do You Want To Search For MMMMMMMMMMMM [Y/n]", "n"},
  };
  for (const input_case& k : cases) {
    SCOPED_TRACE(k.prompt);
    c.clear_received();
    ASSERT_TRUE(c.press(k.key));
    ASSERT_TRUE(c.wait_for_bytes(k.shown)) << c.screen();
    flood(k.flood, "\r");
    ASSERT_TRUE(c.wait_for(k.answer)) << c.screen();
    EXPECT_EQ(c.screen().find(std::string(16, k.flood)), std::string::npos) << c.screen();
    t.key_to_menu_with(k.leave);
  }

  // The upload's name (twelve Us are no name: asked again), then its description.
  ASSERT_TRUE(c.press("u"));
  ASSERT_TRUE(c.wait_for(kNamePrompt));
  flood('u', "\r");
  ASSERT_TRUE(c.wait_until([&] { return count_of(c.received(), kNamePrompt) == 1; })) << c.screen();
  EXPECT_EQ(c.received().find("You Will Be Up Loading"), std::string::npos);
  ASSERT_TRUE(c.press("new.zip\r"));
  ASSERT_TRUE(c.wait_for("bort"));
  ASSERT_TRUE(c.press("y"));
  ASSERT_TRUE(c.wait_for("Select Up Load Protocol")) << c.screen();
  c.clear_received();
  ASSERT_TRUE(c.press("z"));
  ASSERT_TRUE(c.wait_for_bytes("Now.\n\r"));
  ASSERT_EQ(c.take_back(c.hand_over({"sz", "-q", "up.bin"}, t.home), harness::kRunMs), 0);
  ASSERT_TRUE(c.wait_for("NEW.ZIP Was Transfered Without Error.")) << c.screen();
  ASSERT_TRUE(c.press(" "));
  ASSERT_TRUE(c.wait_for("Desciption For")) << c.screen();
  flood('d', "\r");
  ASSERT_TRUE(c.wait_for("Thank You For The Upload !")) << c.screen();
  EXPECT_EQ(t.d.bbs.read("drive_c/R1/DISK1.BBS"), "NEW.ZIP      [   0] D" + std::string(76, 'd') + "\r\n");
  t.key_to_menu();

  long peak = peak_rss_kb(c.pid());
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, kPeakMostKb);
  t.quit();
  EXPECT_EQ(beyond(t.changed(), kCallFiles, {"drive_c/R1/NEW.ZIP", "drive_c/R1/DISK1.BBS"}), std::set<std::string>{});
}

// A caller who reads nothing while the door writes pages and types without end: the door's
// output waits on the full line, and what the caller types meanwhile is not all kept.
TEST(HostileFloods, ACallerWhoReadsNothingButTypesOnCostsTheDoorNoMemory) {
  upload_door t;
  t.d.env.push_back(door_test::small_quarantine());
  t.d.write_listing(1, std::vector<std::string>(5000, " " + std::string(510, 'c')));
  harness::caller& c = t.start();
  ASSERT_TRUE(c.press("l"));
  ASSERT_TRUE(c.wait_for("Continue Listing")) << c.screen();
  c.stop_reading();
  const std::string chunk(1 << 20, 'y');
  for (int i = 0; i < 256 && c.running(); ++i) c.type(chunk);
  long peak = peak_rss_kb(c.pid());
  EXPECT_LT(peak, kPeakMostKb);
  c.hang_up();
  EXPECT_EQ(c.wait_exit(), 1);  // velkt200(1): hung up
}

// Floods that never stop, at the menu, at a line input and at the pages of a long listing,
// from callers who read what the door sends and from callers who read nothing (so the door's
// output waits on a full line while the input keeps coming): each door still ends the call
// when the caller's time is up (one minute of 1.2 s), within the 2 s its last words may
// wait, and its memory stays small. The doors run at once.
TEST(HostileFloods, FloodsThatNeverStopAreEndedByTheTimeLimit) {
  struct flood_case {
    const char* prompt;
    const char* key;     // from the menu to the prompt
    const char* shown;   // what the prompt shows
    char flood;
    bool reads;          // the caller reads what the door sends
  };
  const flood_case cases[] = {
      {"menu", "", "CURRENT FILE AREA:", 'x', true},
      {"menu", "", "CURRENT FILE AREA:", 'x', false},
      {"keyword", "k", "Key Word To Search For:", 'k', true},
      {"upload name", "u", "Enter Full Name Of File To UpLoad", 'u', false},
      {"listing pages", "l", "Continue Listing", 'y', false},
  };
  constexpr long long kLimitMs = 1200, kBoundMs = 2000, kSlackMs = door_test::kSanitized ? 5000 : 2500;
  // Listing lines of 511 characters: a page is 10 KB.
  std::vector<std::string> listing(5000, " " + std::string(510, 'c'));
  std::vector<std::unique_ptr<upload_door>> doors;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    doors.push_back(std::make_unique<upload_door>());
    upload_door& t = *doors.back();
    if (cases[i].key == std::string("l")) t.d.write_listing(1, listing);
    t.d.who.minutes = 1;
    t.d.env.push_back("VELK_LIMIT_SCALE=0.02");
    t.d.env.push_back(door_test::small_quarantine());
  }
  std::vector<steady::time_point> started(doors.size());
  for (std::size_t i = 0; i < doors.size(); ++i) {
    started[i] = steady::now();
    harness::caller& c = doors[i]->start();
    ASSERT_TRUE(c.press(cases[i].key));
    ASSERT_TRUE(c.wait_for(cases[i].shown)) << c.screen();
    if (!cases[i].reads) c.stop_reading();
  }
  const std::size_t kChunk = 64 * 1024;
  std::vector<std::optional<int>> status(doors.size());
  std::vector<long> peak(doors.size());
  std::vector<long long> ended_ms(doors.size());
  for (bool any = true; any && ms_since(started.back()) < kLimitMs + kBoundMs + kSlackMs;) {
    any = false;
    for (std::size_t i = 0; i < doors.size(); ++i) {
      harness::caller& c = *doors[i]->c;
      if (status[i]) continue;
      if (!c.running()) {
        status[i] = c.wait_exit(0);
        ended_ms[i] = ms_since(started[i]);
        continue;
      }
      any = true;
      peak[i] = std::max(peak[i], peak_rss_kb(c.pid()));
      c.clear_received();
      c.type(std::string(kChunk, cases[i].flood));
    }
  }
  for (std::size_t i = 0; i < doors.size(); ++i) {
    SCOPED_TRACE(std::string(cases[i].prompt) + (cases[i].reads ? "" : ", not read"));
    if (!status[i]) status[i] = doors[i]->c->wait_exit(0);
    EXPECT_EQ(status[i], 3);  // velkt200(1): time used up
    EXPECT_LT(ended_ms[i], kLimitMs + kBoundMs + kSlackMs);
    EXPECT_LT(peak[i], kPeakMostKb);
    EXPECT_EQ(beyond(doors[i]->changed(), kCallFiles), std::set<std::string>{});
  }
}

// Whether a file that is not empty lies anywhere under folder (a receive under way).
bool receiving_into(const std::string& folder) {
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec))
    if (e.is_regular_file(ec) && e.file_size(ec) > 0) return true;
  return false;
}

// A sender that stops in the middle of the file and never goes on: the caller's time ends
// the transfer and then the call. dsz ends lrzsz at most 5 s after the time it was given,
// and the kit's last words wait up to 2 s for a caller who reads nothing. dsz takes no
// transfer with less than 10 s left, so the caller has 2 minutes of 6 s each.
TEST(HostileSenders, ASenderThatNeverEndsIsEndedByTheCallersTime) {
  constexpr long long kMinuteMs = 6000, kLimitMs = 2 * kMinuteMs + 5000 + 2000, kSlackMs = 3000;
  upload_door t;
  t.d.who.minutes = 2;
  t.d.env.push_back("VELK_LIMIT_SCALE=0.1");
  t.d.env.push_back("VELK_UPLOAD_IDLE_SECONDS=0");  // dsz waits on the silent sender for ever
  std::filesystem::resize_file(t.d.bbs.write("home/HUGE.BIN", ""), 2LL << 30);  // sparse
  steady::time_point start = steady::now();
  harness::caller& c = t.start();
  pid_t sender = t.begin_upload("z", {"sz", "-q", "HUGE.BIN"});
  ASSERT_TRUE(c.wait_until([&] { return receiving_into(t.d.bbs.path("drive_c/R1")); }));
  ::kill(sender, SIGSTOP);
  EXPECT_EQ(c.wait_exit(kLimitMs + kSlackMs), 3);  // velkt200(1): time used up
  EXPECT_LT(ms_since(start), kLimitMs + kSlackMs);
  c.take_back(sender, 0);
  EXPECT_NE(c.stderr_text().find(": the caller's time ran out while "), std::string::npos) << c.stderr_text();
  EXPECT_TRUE(std::filesystem::is_empty(t.d.bbs.path("drive_c/R1")));
  EXPECT_EQ(beyond(t.changed(), kCallFiles, kept_part(t.d)), std::set<std::string>{});
  EXPECT_EQ(t.d.log().find("UPLOADED"), std::string::npos) << t.d.log();
}

}  // namespace
