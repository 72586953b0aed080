// The sysop's lines about settings that do not work, as a new sysop meets them: each row
// breaks one setting, plays a call through the caller harness, and finds the sysop's line
// (or lines) in the door's standard error exactly once, each naming the velkcfg field with
// its field name in brackets, the DOS path, the host path and the reason; the caller's
// screens are those the door showed before it said anything to the sysop. Text from a
// listing or a caller shows its control bytes written out.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "as_nobody.h"
#include "door_fixture.h"

namespace {

namespace fs = std::filesystem;
using door_test::count_of;
using door_test::door_bbs;

const std::string kMenu = "CURRENT FILE AREA:";

// A key, then the menu drawn afresh.
void to_menu(harness::caller& c, const std::string& key) {
  c.clear_received();
  ASSERT_TRUE(c.press(key));
  ASSERT_TRUE(c.wait_for_bytes(kMenu)) << c.screen();
}

// K or F with a text, confirmed; the screen once the result's key prompt is there.
std::string search(harness::caller& c, const char* key, const std::string& prompt, const std::string& text) {
  EXPECT_TRUE(c.press(key));
  EXPECT_TRUE(c.wait_for(prompt)) << c.screen();
  EXPECT_TRUE(c.press(text + "\r"));
  EXPECT_TRUE(c.wait_for("[Y/n]")) << c.screen();
  c.clear_received();
  EXPECT_TRUE(c.press("y"));
  EXPECT_TRUE(c.wait_for_bytes("Any Key To Continue")) << c.screen();
  return c.screen();
}

void quit(harness::caller& c) {
  ASSERT_TRUE(c.press("q"));
  EXPECT_EQ(c.wait_exit(), 12) << c.screen();
}

// ---- what the caller does, and sees as before ----

// Every reader of area 1's listing, which cannot be opened: L and B go straight back to the
// menu, the searches and queueing by name find nothing, the upload's duplicate check passes.
void read_a_listing_that_is_not_there(harness::caller& c) {
  door_test::enter_area(c, 1);
  for (const char* browse : {"l", "b"}) {
    SCOPED_TRACE(browse);
    to_menu(c, browse);
    EXPECT_EQ(c.received().find("[ENTER]"), std::string::npos) << c.screen();
  }
  EXPECT_NE(search(c, "k", "Key Word To Search For:", "GAME").find("GAME Key Word Not Found On Tape File Listings!"),
            std::string::npos)
      << c.screen();
  to_menu(c, " ");
  EXPECT_NE(search(c, "f", "File Name To Search For:", "GAME").find("GAME File Name Was Not Found On Tape File List!"),
            std::string::npos)
      << c.screen();
  to_menu(c, " ");
  for (const char* key : {"a", "i"}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(c.press(key));
    ASSERT_TRUE(c.wait_for_bytes("Que: ")) << c.screen();
    ASSERT_TRUE(c.press("game.zip\r"));
    ASSERT_TRUE(c.wait_for("GAME.ZIP Was Not Found On Tape File List For This Area.")) << c.screen();
    to_menu(c, "n");
  }
  door_test::offer_upload(c, "game.zip", "Select Up Load Protocol");
  to_menu(c, "a");
  quit(c);
}

// The listing as it stands, then Q: a call that logs its start and its end.
void browse_and_quit(harness::caller& c) {
  door_test::enter_area(c, 1);
  ASSERT_TRUE(c.press("l"));
  ASSERT_TRUE(c.wait_for("[ENTER]")) << c.screen();
  EXPECT_EQ(door_test::rtrim(c.row(2)).substr(0, 11), "A GAME.ZIP ") << c.screen();
  to_menu(c, "\r");
  quit(c);
}

// GAME.ZIP queued and restored by the stand-in TAPE (no download offered).
void restore_game(harness::caller& c) {
  door_test::enter_area(c, 1);
  door_test::queue_by_name(c, "a", "Add To Que: ", {"game.zip"});
  c.clear_received();
  ASSERT_TRUE(c.press("r"));
  ASSERT_TRUE(c.wait_for("Files Have Been Restored And Ready For Download")) << c.screen();
  EXPECT_NE(c.screen().find("GAME.ZIP Restored!"), std::string::npos) << c.screen();
  EXPECT_NE(c.screen().find("1 Files Have Been Restored"), std::string::npos) << c.screen();
  to_menu(c, " ");
  quit(c);
}

// home/up.bin uploaded by the caller's sz as NEW.ZIP, with its description.
void upload_new_zip(harness::caller& c, const std::string& home) {
  door_test::enter_area(c, 1);
  door_test::offer_upload(c, "new.zip", "Select Up Load Protocol");
  c.clear_received();
  ASSERT_TRUE(c.press("z"));
  ASSERT_TRUE(c.wait_for_bytes("Now.\n\r")) << c.screen();
  pid_t sz = c.hand_over({"sz", "-q", "up.bin"}, home);
  EXPECT_EQ(c.take_back(sz, harness::kRunMs), 0) << c.handed_stderr();
  ASSERT_TRUE(c.wait_for("NEW.ZIP Was Transfered Without Error.")) << c.screen();
  ASSERT_TRUE(c.press(" "));
  ASSERT_TRUE(c.wait_for("Now Enter A One Line Desciption For NEW.ZIP")) << c.screen();
  ASSERT_TRUE(c.press("a new game\r"));
  ASSERT_TRUE(c.wait_for("Thank You For The Upload !")) << c.screen();
  to_menu(c, " ");
  quit(c);
}

// A caller whom no area admits: the empty area list, then the caller hangs up.
void find_no_area(harness::caller& c) {
  ASSERT_TRUE(c.wait_for("Any Key To Continue")) << c.screen();
  ASSERT_TRUE(c.press(" "));
  ASSERT_TRUE(c.wait_for("CHOOSE AREA:")) << c.screen();
  EXPECT_NE(c.screen().find("AVAILABLE FILE AREAS :"), std::string::npos) << c.screen();
  EXPECT_EQ(c.screen().find("Area One"), std::string::npos) << c.screen();
  c.hang_up();
  EXPECT_TRUE(c.wait_exit().has_value());
}

// ---- the lines ----

const char* const kListingFix = ": fix Path To FILES.BBS [area_path] or Name Of FILES.BBS [odd_bbs] in velkcfg";
const char* const kLogFix =
    ": no entry is logged while it cannot; make the folder and let the door's user write it, or fix Path To Log File "
    "[log_path] or Name Of Log File [log_name] in velkcfg";

std::string listing_line(const std::string& area, const std::string& dos, const std::string& host, const char* why) {
  return area + ": the listing " + dos + " (" + host + ") cannot be opened: " + why + kListingFix;
}
std::string log_line(const std::string& dos, const std::string& host, const char* why) {
  return "the activity log " + dos + " (" + host + ") cannot be written: " + why + kLogFix;
}
std::string disk_listing_line(const std::string& host, const char* why, const char* name) {
  return "area 1 (Area One): the disk listing C:\\R1\\DISK1.BBS (" + host + ") cannot be appended to: " + why +
         ", so the line of " + name +
         " was not added: fix File Name To Update [write_bbs] or Restore Files To Path [rest_path] in velkcfg, or let "
         "the door's user write there";
}
std::string drive_line(char drive, const std::string& host, const char* is) {
  std::string d(1, drive);
  return "drive " + d + ": is not mapped: set VELK_DRIVE_" + d + " to the host folder of drive " + d + " (now " + d +
         ":\\ means " + host + ", which " + is + ")";
}

struct sysop_row {
  const char* what;
  std::function<void(door_bbs&)> breaks;  // the one setting broken, before the call
  std::function<void(harness::caller&, const std::string& home)> plays;
  // The lines the sysop gets, each exactly once, given the tree's root as the door sees it.
  std::function<std::vector<std::string>(const std::string& root)> says;
  std::string locked = {};  // a path of the tree the door's user may not use (the door then runs as nobody)
  fs::perms locked_to = fs::perms::none;
};

TEST(SysopLines, EachBrokenSettingIsNamedOnceWhileTheCallerSeesWhatItDid) {
  auto readers = [](harness::caller& c, const std::string&) { read_a_listing_that_is_not_there(c); };
  auto browse = [](harness::caller& c, const std::string&) { browse_and_quit(c); };
  auto restore = [](harness::caller& c, const std::string&) { restore_game(c); };
  auto no_downloads = [](door_bbs& d) { set_text(d.rec.use_dsz, "N"); };  // R offers none after the restore
  const sysop_row rows[] = {
      // 1. A listing that cannot be opened, whichever reader meets it, once a call.
      {"Path To FILES.BBS names no folder", [](door_bbs& d) { set_text(d.rec.area_path[0], "C:\\NOSUCH\\"); }, readers,
       [](const std::string& root) {
         return std::vector<std::string>{listing_line("area 1 (Area One)", "C:\\NOSUCH\\FILES.BBS",
                                                      root + "/drive_c/NOSUCH/FILES.BBS", "No such file or directory")};
       }},
      {"Name Of FILES.BBS names no file", [](door_bbs& d) { set_text(d.rec.odd_bbs[0], "NOSUCH.BBS"); }, readers,
       [](const std::string& root) {
         return std::vector<std::string>{listing_line("area 1 (Area One)", "C:\\L1\\NOSUCH.BBS",
                                                      root + "/drive_c/L1/NOSUCH.BBS", "No such file or directory")};
       }},
      {"Name Of FILES.BBS empty, so the listing is its folder", [](door_bbs& d) { set_text(d.rec.odd_bbs[0], ""); },
       readers,
       [](const std::string& root) {
         return std::vector<std::string>{
             listing_line("area 1 (Area One)", "C:\\L1\\", root + "/drive_c/L1/", "Is a directory")};
       }},
      {"a listing the door's user may not read", nullptr, readers,
       [](const std::string& root) {
         return std::vector<std::string>{listing_line("area 1 (Area One)", "C:\\L1\\FILES.BBS",
                                                      root + "/drive_c/L1/FILES.BBS", "Permission denied")};
       },
       "drive_c/L1/FILES.BBS", fs::perms::none},
      {"two areas whose listings moved, each named once",
       [](door_bbs& d) {
         d.open_area(2, "Area Two");
         fs::remove_all(d.bbs.path("drive_c/L1"));
         fs::remove_all(d.bbs.path("drive_c/L2"));
       },
       readers,
       [](const std::string& root) {
         return std::vector<std::string>{
             listing_line("area 1 (Area One)", "C:\\L1\\FILES.BBS", root + "/drive_c/L1/FILES.BBS",
                          "No such file or directory"),
             listing_line("area 2 (Area Two)", "C:\\L2\\FILES.BBS", root + "/drive_c/L2/FILES.BBS",
                          "No such file or directory")};
       }},
      // 2. A drive that nothing maps, once a call and drive, with what it leads to.
      {"the door started without VELK_DRIVE_C",
       [](door_bbs& d) { fs::rename(d.bbs.path("drive_c"), d.bbs.path("files")); }, readers,
       [](const std::string& root) {
         return std::vector<std::string>{
             drive_line('C', root + "/drive_c", "does not exist"),
             listing_line("area 1 (Area One)", "C:\\L1\\FILES.BBS", root + "/drive_c/L1/FILES.BBS",
                          "No such file or directory"),
             log_line("C:\\LOGS\\VELK1.LOG", root + "/drive_c/LOGS/VELK1.LOG", "No such file or directory")};
       }},
      {"an area on drive D, which nothing maps", [](door_bbs& d) { set_text(d.rec.area_path[0], "D:\\L1\\"); }, readers,
       [](const std::string& root) {
         return std::vector<std::string>{drive_line('D', root + "/drive_d", "does not exist"),
                                         listing_line("area 1 (Area One)", "D:\\L1\\FILES.BBS",
                                                      root + "/drive_d/L1/FILES.BBS", "No such file or directory")};
       }},
      {"an area on drive D, whose stand-in drive_d is a file",
       [](door_bbs& d) {
         set_text(d.rec.area_path[0], "D:\\L1\\");
         d.bbs.write("drive_d", "");
       },
       readers,
       [](const std::string& root) {
         return std::vector<std::string>{drive_line('D', root + "/drive_d", "is not a folder"),
                                         listing_line("area 1 (Area One)", "D:\\L1\\FILES.BBS",
                                                      root + "/drive_d/L1/FILES.BBS", "Not a directory")};
       }},
      // 3. The activity log, once a call however many entries are lost.
      {"Path To Log File names no folder", [](door_bbs& d) { set_text(d.rec.log_path, "C:\\NOLOGS\\"); }, browse,
       [](const std::string& root) {
         return std::vector<std::string>{
             log_line("C:\\NOLOGS\\VELK1.LOG", root + "/drive_c/NOLOGS/VELK1.LOG", "No such file or directory")};
       }},
      {"Name Of Log File empty, so the log is its folder", [](door_bbs& d) { set_text(d.rec.log_name, ""); }, browse,
       [](const std::string& root) {
         return std::vector<std::string>{log_line("C:\\LOGS\\", root + "/drive_c/LOGS/", "Is a directory")};
       }},
      {"a log folder the door's user may not write", nullptr, browse,
       [](const std::string& root) {
         return std::vector<std::string>{
             log_line("C:\\LOGS\\VELK1.LOG", root + "/drive_c/LOGS/VELK1.LOG", "Permission denied")};
       },
       "drive_c/LOGS", fs::perms(0555)},
      // 4. The disk listing after a restore or an upload, each time a line is lost.
      {"after a restore, File Name To Update names a folder",
       [&](door_bbs& d) {
         no_downloads(d);
         d.bbs.make_dir("drive_c/R1/DISK1.BBS");
       },
       restore,
       [](const std::string& root) {
         return std::vector<std::string>{disk_listing_line(root + "/drive_c/R1/DISK1.BBS", "Is a directory", "GAME.ZIP")};
       }},
      {"after a restore, a disk listing the door's user may not write",
       [&](door_bbs& d) {
         no_downloads(d);
         d.bbs.write("drive_c/R1/DISK1.BBS", "OLD.ZIP  an older file\r\n");
       },
       restore,
       [](const std::string& root) {
         return std::vector<std::string>{
             disk_listing_line(root + "/drive_c/R1/DISK1.BBS", "Permission denied", "GAME.ZIP")};
       },
       "drive_c/R1/DISK1.BBS", fs::perms(0444)},
      {"after an upload, a disk listing the door's user may not write",
       [](door_bbs& d) {
         d.env[0] = "VELK_PAUSE_SCALE=0.4";  // the caller's sz gets the door's pause after dsz
         d.bbs.write("drive_c/R1/DISK1.BBS", "OLD.ZIP  an older file\r\n");
         d.bbs.write("home/up.bin", std::string(5000, 'u'));
       },
       [](harness::caller& c, const std::string& home) { upload_new_zip(c, home); },
       [](const std::string& root) {
         return std::vector<std::string>{
             disk_listing_line(root + "/drive_c/R1/DISK1.BBS", "Permission denied", "NEW.ZIP")};
       },
       "drive_c/R1/DISK1.BBS", fs::perms(0444)},
      // 6. Text from a listing or a caller, its control bytes written out.
      {"an area title with an ESC in it, and its listing gone",
       [](door_bbs& d) {
         set_text(d.rec.area_name[0], "Area\x1b" "7One");  // ESC 7 only saves the caller's cursor
         fs::remove(d.bbs.path("drive_c/L1/FILES.BBS"));
       },
       readers,
       [](const std::string& root) {
         return std::vector<std::string>{listing_line("area 1 (Area\\x1B7One)", "C:\\L1\\FILES.BBS",
                                                      root + "/drive_c/L1/FILES.BBS", "No such file or directory")};
       }},
      {"a caller's name with an ESC in it, whom no area admits",
       [](door_bbs& d) {
         d.who.name = "John\x1b" "7Caller";
         d.rec.area_sec[0] = 100;
       },
       [](harness::caller& c, const std::string&) { find_no_area(c); },
       [](const std::string&) {
         return std::vector<std::string>{"the caller JOHN\\x1B7CALLER has security level 50, and no area in "};
       }},
  };

  for (const sysop_row& r : rows) {
    SCOPED_TRACE(r.what);
    door_bbs d;
    d.open_area(1, "Area One", {"GAME.ZIP  a game on tape"});
    set_text(d.rec.uploads[0], "Y");
    set_text(d.rec.RestTime, "N");
    set_text(d.rec.file_bbs[0], "Y");
    d.bbs.make_dir("drive_c/TAPE");
    fs::create_symlink(d.copied(TAPE_STANDIN_PATH, "TAPE"), d.bbs.path("drive_c/TAPE/TAPE"));  // some rows run as nobody
    std::string home = d.bbs.make_dir("home");
    if (r.breaks) r.breaks(d);

    write_velk_file(d.rec, d.bbs.path(kVelkFileName));
    d.bbs.write("node1/DOOR.SYS", harness::door_sys(d.who));
    if (!r.locked.empty()) {
      // The tree is the door's user's; the one path locked is not, for its mode.
      uid_t uid = harness::unprivileged_uid();
      gid_t gid = harness::unprivileged_gid();
      [[maybe_unused]] int ignored = ::chown(d.bbs.root().c_str(), uid, gid);
      for (const auto& e : fs::recursive_directory_iterator(d.bbs.root())) ignored = ::lchown(e.path().c_str(), uid, gid);
      fs::permissions(d.bbs.path(r.locked), r.locked_to);
      d.unprivileged = true;
    }
    harness::caller& c = d.start_without_config();
    r.plays(c, home);
    if (!r.locked.empty()) fs::permissions(d.bbs.path(r.locked), fs::perms(0755));

    std::string root = fs::canonical(d.bbs.root()).string();
    std::string said = c.stderr_text();
    for (const std::string& line : r.says(root))
      EXPECT_EQ(count_of(said, "velkt200: " + line), 1u) << "the line\n" << line << "\nin\n" << said;
    EXPECT_EQ(said.find('\x1b'), std::string::npos) << said;
    EXPECT_EQ(c.received().find("velkcfg"), std::string::npos);
  }
}

}  // namespace
