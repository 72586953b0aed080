// Start-up, the configuration check, the title, the main menu, the exit and the activity
// log, played through the caller harness against the real door.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door_fixture.h"

namespace {

using door_test::door_bbs;
using door_test::rtrim;
using door_test::u;


// Runs the real door from its start to its exit and checks what the caller sees, the exit status
// and the activity log. A test prepares a door_bbs, changes its record or environment before the
// start, and reads the log once the door has ended. Status 12 ends both a refused configuration
// and a normal quit, so the screen or the log has to tell the two apart. The configuration tests
// put their own file, or none, in place and use start_without_config; most others go through
// start_in_area, which leaves them at the main menu.
TEST(DoorConfiguration, MissingFileEndsTheCallWithCode12AndNothingLogged) {
  door_bbs d;
  harness::caller& c = d.start_without_config();
  ASSERT_TRUE(c.wait_for("You Must Run VELKCFG.EXE First!"));
  EXPECT_EQ(c.row(2), "Fatal Error!");
  EXPECT_EQ(c.row(3), "DORIZAVU.DAT File Not Found!");
  EXPECT_EQ(c.row(4), "You Must Run VELKCFG.EXE First!");
  EXPECT_EQ(c.at(2, 1).attribute, 0x0C);
  EXPECT_EQ(c.at(3, 1).attribute, 0x0F);
  EXPECT_EQ(c.at(4, 1).attribute, 0x0E);
  EXPECT_EQ(c.wait_exit(), 12);
  EXPECT_FALSE(d.log_exists());
}

// The message must name the size found, 1000 bytes here, beside the size expected, and the door
// must stop before it logs anything.
TEST(DoorConfiguration, DamagedFileIsRefusedNamingItsSize) {
  door_bbs d;
  d.bbs.write(kVelkFileName, std::string(1000, 'x'));
  harness::caller& c = d.start_without_config();
  ASSERT_TRUE(c.wait_for("Fatal Error!"));
  EXPECT_EQ(c.row(3), "DORIZAVU.DAT File Is Damaged! It Holds 1000 Bytes, Not 30108.");
  EXPECT_EQ(c.row(4), "Restore It From A Backup Or Remove It And Run VELKCFG.EXE!");
  EXPECT_EQ(c.wait_exit(), 12);
  EXPECT_FALSE(d.log_exists());
}

TEST(DoorConfiguration, UnreadableFileIsRefusedNamingTheReason) {
  door_bbs d;
  // A folder under the file's name exists but cannot be read as a file, which must give a reason
  // of its own rather than "Not Found".
  d.bbs.make_dir(kVelkFileName);
  harness::caller& c = d.start_without_config();
  ASSERT_TRUE(c.wait_for("Fatal Error!"));
  EXPECT_EQ(c.row(3), "DORIZAVU.DAT File Cannot Be Read! (it is a folder or a device, not a file)");
  EXPECT_EQ(c.wait_exit(), 12);
}

// velkcfg finds the file whatever the case of its name, and so must the door: a file the
// utility has just written was once "Not Found" by the door.
TEST(DoorConfiguration, FileIsFoundWhateverTheCaseOfItsName) {
  door_bbs d;
  d.open_area(4, "Area Four In Lower Case File");
  // Written under the lower-case name only; the area's title on the screen then proves that this
  // very file was read.
  write_velk_file(d.rec, d.bbs.path("dorizavu.dat"));
  harness::caller& c = d.start_without_config();
  ASSERT_TRUE(c.wait_for("Any Key To Continue")) << c.screen();
  ASSERT_TRUE(c.press(" "));
  ASSERT_TRUE(c.wait_for("CHOOSE AREA:"));
  EXPECT_NE(c.screen().find("Area Four In Lower Case File"), std::string::npos) << c.screen();
  ASSERT_TRUE(c.press("4\r"));
  ASSERT_TRUE(c.wait_for("CURRENT FILE AREA: Area Four In Lower Case File"));
  // The door must not have left a second file under the capital name, or later changes to one
  // would miss the other.
  EXPECT_FALSE(d.bbs.exists(kVelkFileName));
}

TEST(DoorStartUp, OnlyTheFirst59CharactersOfTheArgumentAreTaken) {
  door_bbs d;
  d.open_area(1, "Area One");
  write_velk_file(d.rec, d.bbs.path(kVelkFileName));
  std::string folder = d.bbs.path("n");
  // The tree's own path has to be shorter than 59 characters, or there would be no room to fill up
  // the name.
  ASSERT_LT(folder.size(), 59u);
  // Fills the folder's path to exactly 59 characters, so that the cut falls right at its end.
  folder += std::string(59 - folder.size(), 'x');
  // Takes off the root and the slash behind it, because the file is written by its path within the
  // tree.
  std::string relative = folder.substr(d.bbs.root().size() + 1);
  d.bbs.write(relative + "/DOOR.SYS", harness::door_sys(d.who));
  harness::launch how;
  how.program = VELKT200_PATH;
  how.args = {folder + std::string(21, 'y')};  // 80 characters; the drop file lies in the first 59
  how.env = d.env;
  how.cwd = d.bbs.root();
  // The caller is built by hand because the argument is the matter of the test; the environment
  // and working folder are still those of the fixture.
  harness::caller c(how);
  ASSERT_TRUE(c.wait_for("Any Key To Continue")) << c.stderr_text();
  ASSERT_TRUE(c.press(" "));
  ASSERT_TRUE(c.wait_for("CHOOSE AREA:"));
}

// The cut was once never told: the sysop read that a folder did not exist that the BBS
// had never named.
TEST(DoorStartUp, AnArgumentCutTooShortToUseIsToldWithBothForms) {
  door_bbs d;
  d.open_area(1, "Area One");
  write_velk_file(d.rec, d.bbs.path(kVelkFileName));
  std::string folder = d.bbs.path("n");
  folder += std::string(80 - folder.size(), 'x');
  // The drop file does exist, but under the full 80 characters, so only the cut can make the door
  // miss it.
  d.bbs.write(folder.substr(d.bbs.root().size() + 1) + "/DOOR.SYS", harness::door_sys(d.who));
  harness::launch how;
  how.program = VELKT200_PATH;
  how.args = {folder};  // 80 characters, of which the first 59 name no folder
  how.env = d.env;
  how.cwd = d.bbs.root();
  harness::caller c(how);
  // The door ends by itself, so its standard error is complete when it is read below.
  EXPECT_EQ(c.wait_exit(), 2);  // velkt200(1): no usable drop file
  std::string said = c.stderr_text();
  EXPECT_NE(said.find("cut to its first 59 characters"), std::string::npos) << said;
  EXPECT_NE(said.find("\"" + folder + "\""), std::string::npos) << said;
  // Both forms must be quoted: the argument as it was given and the 59 characters the door went on
  // with.
  EXPECT_NE(said.find("\"" + folder.substr(0, 59) + "\""), std::string::npos) << said;
  EXPECT_NE(said.find("at most 59 characters"), std::string::npos) << said;
  // The trouble is told on standard error alone; the caller receives not a single byte.
  EXPECT_EQ(c.received(), "");
}

TEST(DoorTitle, BlockLettersBetweenTheRules) {
  door_bbs d;
  d.open_area(1, "Area One");
  harness::caller& c = d.start();
  ASSERT_TRUE(c.wait_for("Any Key To Continue"));
  EXPECT_EQ(c.row(1), " " + u(std::string(78, '\xC4')));
  EXPECT_EQ(c.at(1, 2).attribute, 0x04);
  // The row is 79 columns wide: 24 strokes, a joint, 21 characters of text, a joint and 32
  // strokes. That puts the A of "Any" in column 27, whose colour is checked next.
  EXPECT_EQ(c.row(24), u(std::string(24, '\xC4') + "\xB4 Any Key To Continue \xC3" + std::string(32, '\xC4')));
  EXPECT_EQ(c.at(24, 27).attribute, 0x0F);
  EXPECT_EQ(c.at(24, 1).attribute, 0x04);
  // Strokes in light red with a grey shade on their left edge; the version at the end.
  EXPECT_EQ(c.at(2, 3).text, u("\xDD"));
  EXPECT_EQ(c.at(2, 3).attribute, 0x08);
  EXPECT_EQ(c.at(2, 4).text, u("\xDB"));
  EXPECT_EQ(c.at(2, 4).attribute, 0x0C);
  // Counts back from the last character that is not blank, so the check holds wherever the version
  // stands in the row.
  EXPECT_EQ(rtrim(c.row(22)).substr(rtrim(c.row(22)).size() - 3), "2.0");
  ASSERT_TRUE(c.press("x"));
  EXPECT_TRUE(c.wait_for("CHOOSE AREA:"));
}

// The menu's rows as the caller sees them.
std::vector<std::string> expected_menu(bool dsz, bool uploads, const std::string& area) {
  // The strokes and the title must add up to 75, which with the four joints gives the box's 79
  // columns: 25 + 19 + 31 for the restore functions, 22 + 25 + 28 for the transfers.
  auto rule = [](const std::string& title, int before, int after) {
    return u("\xC3" + std::string(before, '\xC4') + "\xB4" + title + "\xC3" + std::string(after, '\xC4') + "\xB4");
  };
  std::string empty = u("\xB3" + std::string(77, ' ') + "\xB3");
  // The text must be 77 characters wide, blanks included, for the right edge to line up.
  auto item = [](const std::string& text) { return u("\xB3" + text + "\xB3"); };
  std::vector<std::string> rows = {
      "",
      " VELK TAPE v2.00   restore, download, upload, search           Time: 007 mins",
      u("\xDA" + std::string(77, '\xC4') + "\xBF"),
      item("  [C] Change File Area                   [Q] Quit And Exit To BBS            "),
      rule(" Restore Functions ", 25, 31),
      empty,
      item("  [L] List Files To RESTORE              [A] Add Files To RESTORE Que        "),
      item("  [S] Show Files In RESTORE Que          [E] Edit The RESTORE Que            "),
      item("  [P] Purge All Files From RESTORE Que   [R] RESTORE Files To Download       "),
  };
  // The upload row lies inside this block, so with downloads off the area's upload setting changes
  // nothing. The menu has 21 rows with both on, 20 without uploads and 15 without downloads.
  if (dsz) {
    rows.push_back(rule(" File Transfer Functions ", 22, 28));
    rows.push_back(empty);
    rows.push_back(item("  [B] Browse Files To DOWN LOAD          [Z] Edit DOWN LOAD Que              "));
    rows.push_back(item("  [T] Purge DOWN LOAD Que                [V] View Files In DOWN LOAD Que     "));
    rows.push_back(item("  [D] Down Load Files In DOWN LOAD Que   [I] Insert Files In DOWN LOAD Que   "));
    if (uploads)
      rows.push_back(item("  [U] UP LOAD A File In This Area                                            "));
  }
  rows.push_back(rule(" Search Utilities ", 25, 32));
  rows.push_back(empty);
  rows.push_back(item("  [F] Fuzzy File Name Area Search        [K] Key Word Global Text Searching  "));
  rows.push_back(u("\xC0" + std::string(77, '\xC4') + "\xD9"));
  rows.push_back("");
  rows.push_back(" CURRENT FILE AREA: " + area);
  return rows;
}

TEST(DoorMenu, RowsFollowUseDszAndTheAreasUploads) {
  struct menu_case {
    const char* use_dsz;
    const char* uploads;
  };
  // The small y must count as yes, just like the capital.
  for (menu_case m : {menu_case{"Y", "Y"}, menu_case{"y", "N"}, menu_case{"N", "Y"}, menu_case{"N", "N"}}) {
    SCOPED_TRACE(std::string("use_dsz ") + m.use_dsz + ", uploads " + m.uploads);
    door_bbs d;
    // Shown as three digits, so 7 minutes must read 007.
    d.who.minutes = 7;
    d.open_area(1, "Area One");
    set_text(d.rec.use_dsz, m.use_dsz);
    set_text(d.rec.uploads[0], m.uploads);
    harness::caller& c = d.start_in_area(1);
    std::vector<std::string> want = expected_menu(m.use_dsz[0] != 'N', m.uploads[0] == 'Y', "Area One");
    for (std::size_t r = 0; r < want.size(); ++r) EXPECT_EQ(c.row(static_cast<int>(r) + 1), want[r]) << "row " << r + 1;
    // The row below the last one must be empty, or a menu with too many rows would pass.
    EXPECT_EQ(c.row(static_cast<int>(want.size()) + 1), "");
    EXPECT_EQ(c.at(2, 2).attribute, 0x0B);
    EXPECT_EQ(c.at(2, 70).attribute, 0x0B);  // the minutes
    EXPECT_EQ(c.at(2, 65).attribute, 0x09);  // "Time:"
    EXPECT_EQ(c.at(4, 3).attribute, 0x0A);   // [C]
    EXPECT_EQ(c.at(4, 1).attribute, 0x08);   // the box
    // With downloads off, B, Z, T, V, D and I do nothing; the menu stays.
    // Each key redraws the menu, which throws away keys typed meanwhile: one at a time.
    if (m.use_dsz[0] == 'N') {
      for (char k : std::string("BZTVDI")) {
        // Without this the wait below could be met by the menu that was drawn for the key before.
        c.clear_received();
        c.type(std::string(1, k));
        ASSERT_TRUE(c.wait_for_bytes("CURRENT FILE AREA: "));
      }
    }
    // After the dead keys a live one must still work, which shows that the menu went on reading.
    ASSERT_TRUE(c.press("S"));
    ASSERT_TRUE(c.wait_for("The Restore Que Contains The Following File(s)."));
    ASSERT_TRUE(c.press("x"));
    ASSERT_TRUE(c.wait_for("CURRENT FILE AREA:"));
    ASSERT_TRUE(c.press("q"));
    EXPECT_EQ(c.wait_exit(), 12);
  }
}

// The counterpart of the dead keys above: with downloads on, a small v opens the download queue.
TEST(DoorMenu, DownloadLettersWorkWhenDszIsOn) {
  door_bbs d;
  d.open_area(1, "Area One");
  harness::caller& c = d.start_in_area(1);
  ASSERT_TRUE(c.press("v"));
  ASSERT_TRUE(c.wait_for("The Down Load Que Contains The Following File(s)."));
}

TEST(DoorMenu, KeysTypedWhileTheMenuIsDrawnAreThrownAway) {
  door_bbs d;
  d.open_area(1, "Area One");
  harness::caller& c = d.start_in_area(1);
  ASSERT_TRUE(c.press("s"));
  ASSERT_TRUE(c.wait_for("Any Key To Continue"));
  // The key that ends the queue screen and a C right behind it, in one write: the C
  // arrives while the menu is drawn and must not open the area list.
  ASSERT_TRUE(c.press("xc"));
  ASSERT_TRUE(c.wait_for("CURRENT FILE AREA:"));
  // The E is sent only after the menu is complete, so it is not thrown away itself. Its answer
  // shows that the menu, not the area list, was reading keys.
  ASSERT_TRUE(c.press("e"));
  ASSERT_TRUE(c.wait_for("Is Empty!"));
  EXPECT_EQ(c.screen().find("AVAILABLE FILE AREAS"), std::string::npos);
}

TEST(DoorExit, QuitShowsTheBbsAndEndsWith12AndLogsOff) {
  door_bbs d;
  d.open_area(1, "Area One");
  // The name reaches the door through its environment, so it has to be added before the start.
  d.env.push_back("VELK_BBS_NAME=Velk Test BBS");
  harness::caller& c = d.start_in_area(1);
  ASSERT_TRUE(c.press("Q"));
  ASSERT_TRUE(c.wait_for("Returning To Velk Test BBS"));
  EXPECT_EQ(c.row(3), "Returning To Velk Test BBS");
  EXPECT_EQ(c.wait_exit(), 12);
  std::string log = d.log();
  EXPECT_NE(log.find("  JOHN CALLER ENTERED VELK TAPE DRIVE DOOR\r\n"), std::string::npos) << log;
  // The exit line must be followed by the start of another entry, so it is not the last thing
  // logged.
  EXPECT_NE(log.find("  JOHN CALLER EXITED VELK TAPE DRIVE DOOR\r\n> "), std::string::npos) << log;
}

TEST(DoorExit, CallerWhoDropsCarrierGetsNoExitLines) {
  door_bbs d;
  d.open_area(1, "Area One");
  harness::caller& c = d.start_in_area(1);
  c.hang_up();
  // Whatever the status, the door must end by itself once the caller is gone.
  EXPECT_TRUE(c.wait_exit().has_value());
  std::string log = d.log();
  EXPECT_NE(log.find("ENTERED VELK TAPE DRIVE DOOR"), std::string::npos);
  // The entry line stays in the log, but a lost call must not be written down as a normal exit.
  EXPECT_EQ(log.find("EXITED"), std::string::npos);
}

TEST(DoorExit, CarrierLostInTheBrowserEndsTheCallWithoutExitLines) {
  door_bbs d;
  std::vector<std::string> listing;
  // Thirty files are more than one page, so the browser stops at its prompt and the carrier is
  // lost while it waits for a key.
  for (int i = 1; i <= 30; ++i) listing.push_back("F" + std::to_string(i) + ".ZIP  a file on tape");
  d.open_area(1, "Area One", listing);
  harness::caller& c = d.start_in_area(1);
  ASSERT_TRUE(c.press("L"));
  ASSERT_TRUE(c.wait_for("Continue Listing"));
  c.hang_up();
  std::optional<int> status = c.wait_exit();
  ASSERT_TRUE(status.has_value());
  // 12 is the status of a normal quit, so a call that was cut off must end with another one.
  EXPECT_NE(*status, 12);
  EXPECT_EQ(d.log().find("EXITED"), std::string::npos);
}

TEST(DoorLog, WriteLogSettings) {
  struct log_case {
    const char* write_log;
    bool written;
  };
  // Only Y in either case turns the log on; an empty setting or another letter counts as no.
  for (log_case l : {log_case{"Y", true}, log_case{"y", true}, log_case{"N", false}, log_case{"", false},
                     log_case{"X", false}}) {
    SCOPED_TRACE(std::string("write_log \"") + l.write_log + "\"");
    // Every case gets its own tree, since a log left by an earlier case would make the check
    // meaningless.
    door_bbs d;
    d.open_area(1, "Area One");
    set_text(d.rec.write_log, l.write_log);
    harness::caller& c = d.start_in_area(1);
    ASSERT_TRUE(c.press("q"));
    EXPECT_EQ(c.wait_exit(), 12);
    // With the log off, no file may be made at all, not even an empty one.
    EXPECT_EQ(d.log_exists(), l.written);
  }
}

TEST(DoorLog, ClockAt090507GivesTheTimeAndDateTexts) {
  door_bbs d;
  d.open_area(1, "Area One");
  // The preloaded library answers the door's questions for the time; it must be in the environment
  // before the door starts.
  d.env.push_back("LD_PRELOAD=" VELK_FAKETIME_LIB);
  // A plain date makes the clock stand still, so the entry and the exit carry the same second
  // however long the call takes.
  d.env.push_back("FAKETIME=2026-07-05 09:05:07");
  // Leaves the monotonic clock running, so that waits measured by it still come to an end.
  d.env.push_back("FAKETIME_DONT_FAKE_MONOTONIC=1");
  // Keeps the host's time zone from shifting the hour.
  d.env.push_back("TZ=UTC");
  // A door built with the address sanitizer would refuse to start with another library loaded
  // ahead of the sanitizer's own; this switches that check off, and the leak report too.
  d.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
  harness::caller& c = d.start_in_area(1);
  ASSERT_TRUE(c.press("q"));
  EXPECT_EQ(c.wait_exit(), 12);
  std::string log = d.log();
  // The 6 takes in "DOOR" and its line end, so the text compared is the header and the first
  // entry. The hour is filled with a blank, not a zero: 9:05:07 follows the mark after two blanks.
  // The day, the month and the year have two, three and two characters.
  EXPECT_EQ(log.substr(0, log.find("DOOR\r\n") + 6),
            "\r\n----------  SUN 05 JUL 26 VELK-TAPE 2.00\r\n"
            "> " " 9:05:07  JOHN CALLER ENTERED VELK TAPE DRIVE DOOR\r\n");
  EXPECT_NE(log.find("\r\n>  9:05:07  JOHN CALLER EXITED VELK TAPE DRIVE DOOR\r\n>  9:05:07  "), std::string::npos)
      << log;
}

TEST(DoorLog, NewLogBeginsWithABlankLineAndCallsAreSeparated) {
  door_bbs d;
  d.open_area(1, "Area One");
  // Both calls use the same tree, so the second must add to the log of the first.
  for (int call = 0; call < 2; ++call) {
    harness::caller& c = d.start_in_area(1);
    ASSERT_TRUE(c.press("q"));
    EXPECT_EQ(c.wait_exit(), 12);
  }
  std::string log = d.log();
  // 14 characters are the line end, ten dashes and two blanks.
  EXPECT_EQ(log.substr(0, 14), "\r\n----------  ");
  // The line end that opens each header gives the blank line between two calls, as the last entry
  // has already ended its own line.
  EXPECT_NE(log.find("calling\r\n\r\n----------  "), std::string::npos) << log;
}

TEST(DoorLog, PathWithoutBackslashIsJoinedDirectly) {
  door_bbs d;
  d.open_area(1, "Area One");
  // The folder and the log's name are put together as they stand, without a separator: C:\LOGS and
  // VELK1.LOG give C:\LOGSVELK1.LOG.
  set_text(d.rec.log_path, "C:\\LOGS");
  harness::caller& c = d.start_in_area(1);
  ASSERT_TRUE(c.press("q"));
  EXPECT_EQ(c.wait_exit(), 12);
  // Nothing may appear at the usual place, so the entry read next cannot be a second copy.
  EXPECT_FALSE(d.log_exists());
  EXPECT_NE(d.bbs.read("drive_c/LOGSVELK1.LOG").find("ENTERED VELK TAPE DRIVE DOOR"), std::string::npos);
}

}  // namespace
