// The tape restore as a caller meets it: menu R with its hours, one TAPE run per queued
// file in slot order, the lines told, the disk listing, the activity log, the queue
// afterwards and the download of what came back. TAPE is a stand-in that records its
// words and fails where a test asks, or the real TAPE on tar volumes written in the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "door_fixture.h"
#include "test_archive.h"

extern char** environ;

namespace {

using door_test::door_bbs;
using door_test::u;

const std::string kMenu = "CURRENT FILE AREA:";
const std::string kCount = " Files Have Been Restored And Ready For Download";
const std::string kAnyKey = "Any Key To Continue [" + u("\xFE") + "]";
const std::vector<std::string> kListing = {"A.ZIP  first file", "B.ZIP  second file", "C.ZIP  third file",
                                           "GAME.ZIP  a game"};
constexpr int kSlotColour[3] = {0x0E, 0x0C, 0x0B};

using words = std::vector<std::string>;

// The stand-in's record: one run's words a line each, an empty line after each run.
std::vector<words> runs_in(const std::string& record) {
  std::vector<words> runs;
  words run;
  std::size_t at = 0;
  while (at < record.size()) {
    std::size_t end = record.find('\n', at);
    if (end == std::string::npos) end = record.size();
    std::string line = record.substr(at, end - at);
    at = end + 1;
    if (!line.empty()) {
      run.push_back(line);
    } else {
      runs.push_back(run);
      run.clear();
    }
  }
  return runs;
}

words tape_words(const std::string& tape_dir, const std::string& tape_path, const std::string& rest_path,
                 const std::string& name, const std::string& volume) {
  return {tape_dir + "TAPE", "RESTORE", tape_path + name, rest_path + name, "/O/P/-S/V=" + volume};
}

// What the caller reads from the first "Restoring" line on, for files restored or not.
std::vector<std::string> told(const std::vector<std::pair<std::string, bool>>& files) {
  std::vector<std::string> rows;
  int restored = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& [name, ok] = files[i];
    rows.push_back("Restoring " + name + " Now In Progress, This May Take A Few Minutes.");
    rows.push_back(name + (ok ? " Restored!" : " Could Not Be Restored, Please Tell The Sysop!"));
    if (i < 2) rows.push_back("");  // the third slot's line has no end of its own
    restored += ok;
  }
  rows.push_back(std::to_string(restored) + kCount);
  rows.push_back(kAnyKey);
  return rows;
}

// Waits for the menu drawn afresh: what R printed below the old one is gone.
void back_to_menu(harness::caller& c) {
  EXPECT_TRUE(c.wait_until([&] {
    std::string s = c.screen();
    return s.find(kMenu) != std::string::npos && s.find("Any Key") == std::string::npos;
  })) << c.screen();
}

// The door with area 1 open, restores at any hour, no downloads, the disk listing on, and
// a TAPE program (the stand-in unless told) in C:\TAPE\.
struct restore_door {
  explicit restore_door(const char* tape = TAPE_STANDIN_PATH) {
    d.open_area(1, "Area One", kListing);
    set_text(d.rec.RestTime, "N");
    set_text(d.rec.use_dsz, "N");
    set_text(d.rec.file_bbs[0], "Y");
    tape_program(tape);
    d.env.push_back("TAPE_STANDIN_RECORD=" + d.bbs.path("record"));
    home = d.bbs.make_dir("home");
  }

  // Places program as TAPE in a folder of the tree (a DOS path on drive C).
  void tape_program(const char* program, const std::string& dos_folder = "C:\\TAPE\\") {
    std::string folder = host_folder(dos_folder);
    d.bbs.make_dir(folder);
    std::filesystem::create_symlink(program, d.bbs.path(folder + "TAPE"));
  }
  // "C:\A B\" as the tree's "drive_c/A B/".
  static std::string host_folder(std::string dos) {
    std::replace(dos.begin(), dos.end(), '\\', '/');
    return "drive_c" + dos.substr(2);
  }

  harness::caller& start() {
    c = &d.start_in_area(1);
    return *c;
  }

  // Queues files by name with menu A; three fill the queue.
  void queue(const std::vector<std::string>& names) { door_test::queue_by_name(*c, "a", "Add To Que: ", names); }

  // Presses R and waits for the count's key prompt; the rows from the first "Restoring" on.
  std::vector<std::string> restore(std::size_t rows) {
    c->clear_received();
    EXPECT_TRUE(c->press("r"));
    EXPECT_TRUE(c->wait_for(kCount)) << c->screen();
    EXPECT_TRUE(c->wait_for(kAnyKey)) << c->screen();
    std::vector<std::string> shown;
    int first = 1;
    while (first <= 25 && c->row(first).rfind("Restoring ", 0) != 0) ++first;
    for (int r = first; r <= 25 && shown.size() < rows; ++r) shown.push_back(c->row(r));
    restore_row = first;
    return shown;
  }

  // Leaves the count's prompt for the menu (no download offered) and says whether the
  // restore queue is empty, as S shows it.
  bool queue_empty_after() {
    EXPECT_TRUE(c->press(" "));
    back_to_menu(*c);
    EXPECT_TRUE(c->press("s"));
    EXPECT_TRUE(c->wait_for("Que Contains The Following File(s).")) << c->screen();
    EXPECT_TRUE(c->wait_for("Any Key To Continue")) << c->screen();
    bool empty = c->screen().find("File Name:") == std::string::npos;
    EXPECT_TRUE(c->press(" "));
    EXPECT_TRUE(c->wait_for(kMenu));
    return empty;
  }

  // The caller's rz ends with a large read that may take the door's next screen with the
  // sender's last bytes; the door's own pause after a DSZ run is what keeps them apart, so a
  // test that reads the screen after rz keeps a tenth of the door's pauses. An rz that runs
  // late still takes it: zmodem() records the hand-over, and its words are read in
  // received_text().
  void pause_after_runs() { d.env[0] = "VELK_PAUSE_SCALE=0.1"; }

  // From the count's prompt: the download offered after the restore, taken by ZMODEM with
  // real rz in the caller's folder; waits for the door's word on what went.
  void zmodem(const std::string& result) {
    ASSERT_TRUE(c->press(" "));
    ASSERT_TRUE(c->wait_for("Select Download Protocol")) << c->screen();
    c->clear_received();
    ASSERT_TRUE(c->press("z"));
    ASSERT_TRUE(c->wait_for_bytes(" Mins  ")) << c->screen();
    pid_t rz = c->hand_over(harness::handed_program{{"rz", "-q"}, home, {}, false, true});
    EXPECT_EQ(c->take_back(rz, harness::kRunMs), 0) << c->handed_stderr();
    ASSERT_TRUE(c->wait_for_bytes(result)) << c->screen();
  }

  std::vector<words> runs() { return runs_in(d.bbs.read("record")); }
  std::string disk_listing() { return d.bbs.read("drive_c/R1/DISK1.BBS"); }

  door_bbs d;
  harness::caller* c = nullptr;
  std::string home;     // the caller's folder, where lrzsz works
  int restore_row = 0;  // screen row of the first "Restoring" line
};

TEST(Restore, ThreeQueuedFilesRunInSlotOrderWithTheExactLines) {
  restore_door r;
  harness::caller& c = r.start();
  r.queue({"a.zip", "b.zip", "c.zip"});
  std::vector<std::string> expected = told({{"A.ZIP", true}, {"B.ZIP", true}, {"C.ZIP", true}});
  EXPECT_EQ(r.restore(expected.size()), expected) << c.screen();
  for (int slot = 0; slot < 3; ++slot) {
    int row = r.restore_row + 1 + 3 * slot;
    EXPECT_EQ(c.at(row, 1).attribute, kSlotColour[slot]) << "slot " << slot + 1;
    EXPECT_EQ(c.at(row, 7).attribute, 0x0F) << "slot " << slot + 1;
  }
  EXPECT_EQ(c.at(r.restore_row, 1).attribute, 0x0A);
  EXPECT_EQ(c.at(r.restore_row + 8, 1).attribute, 0x0E);  // the count

  std::vector<words> expected_runs;
  for (const char* n : {"A.ZIP", "B.ZIP", "C.ZIP"})
    expected_runs.push_back(tape_words("C:\\TAPE\\", "C:\\T1\\", "C:\\R1\\", n, "1"));
  EXPECT_EQ(r.runs(), expected_runs);
  for (const char* n : {"A.ZIP", "B.ZIP", "C.ZIP"})
    EXPECT_EQ(r.d.bbs.read(std::string("drive_c/R1/") + n), std::string("tape copy of C:\\T1\\") + n);
  EXPECT_EQ(r.disk_listing(), "A.ZIP  first file\r\nB.ZIP  second file\r\nC.ZIP  third file\r\n");
  std::string log = r.d.log();
  std::size_t a = log.find("  FILE A.ZIP RESTORED\r\n"), b = log.find("  FILE B.ZIP RESTORED\r\n"),
              cc = log.find("  FILE C.ZIP RESTORED\r\n");
  EXPECT_TRUE(a != std::string::npos && b != std::string::npos && cc != std::string::npos && a < b && b < cc) << log;
  EXPECT_TRUE(r.queue_empty_after());

  // The queue was emptied: R now finds nothing to restore and runs nothing.
  ASSERT_TRUE(c.press("r"));
  ASSERT_TRUE(c.wait_for("There Are No Files In The Restore Que!")) << c.screen();
  ASSERT_TRUE(c.wait_for(kAnyKey)) << c.screen();
  EXPECT_EQ(r.runs().size(), 3u);
}

TEST(Restore, CommandLineWordsAndTextAsComposed) {
  struct line_case {
    const char* tape_dir;
    const char* tape_path;
    const char* rest_path;
    int16_t volume;
    const char* text;
  };
  const line_case cases[] = {
      {"C:\\TAPE\\", "C:\\FILES\\ONTAPE\\", "C:\\FILES\\RESTORED\\", 3,
       "C:\\TAPE\\TAPE RESTORE C:\\FILES\\ONTAPE\\GAME.ZIP C:\\FILES\\RESTORED\\GAME.ZIP /O/P/-S/V=3"},
      {"C:\\TAPE\\", "C:\\T\\", "C:\\R\\", -1, "C:\\TAPE\\TAPE RESTORE C:\\T\\GAME.ZIP C:\\R\\GAME.ZIP /O/P/-S/V=-1"},
      {"C:\\TAPE\\", "C:\\T\\", "C:\\R\\", -32768,
       "C:\\TAPE\\TAPE RESTORE C:\\T\\GAME.ZIP C:\\R\\GAME.ZIP /O/P/-S/V=-32768"},
      {"C:\\TAPE\\", "C:\\T\\", "C:\\R\\", 32767, "C:\\TAPE\\TAPE RESTORE C:\\T\\GAME.ZIP C:\\R\\GAME.ZIP /O/P/-S/V=32767"},
      {"C:\\MY TAPE\\", "C:\\ON TAPE\\", "C:\\RE STORED\\", 0,
       "C:\\MY TAPE\\TAPE RESTORE C:\\ON TAPE\\GAME.ZIP C:\\RE STORED\\GAME.ZIP /O/P/-S/V=0"},
  };
  for (const line_case& l : cases) {
    SCOPED_TRACE(l.text);
    restore_door r;
    set_text(r.d.rec.tape_dir, l.tape_dir);
    set_text(r.d.rec.tape_path[0], l.tape_path);
    set_text(r.d.rec.rest_path[0], l.rest_path);
    r.d.rec.volumn_number[0] = l.volume;
    if (std::string(l.tape_dir) != "C:\\TAPE\\") r.tape_program(TAPE_STANDIN_PATH, l.tape_dir);
    r.d.bbs.make_dir(restore_door::host_folder(l.rest_path));
    harness::caller& c = r.start();
    r.queue({"game.zip"});
    r.restore(0);
    EXPECT_EQ(r.runs(),
              std::vector<words>{tape_words(l.tape_dir, l.tape_path, l.rest_path, "GAME.ZIP", std::to_string(l.volume))});
    EXPECT_NE(c.stderr_text().find(std::string("velkt200: ") + l.text + "\n"), std::string::npos) << c.stderr_text();
    EXPECT_EQ(r.d.bbs.read(restore_door::host_folder(l.rest_path) + "GAME.ZIP"),
              std::string("tape copy of ") + l.tape_path + "GAME.ZIP");
    EXPECT_NE(c.screen().find("1" + kCount), std::string::npos) << c.screen();
  }
}

// One slot of three not restored, by each way a restore fails, in each slot's place: told
// in the slot's colour, not counted, not listed, not logged; the sysop told why.
TEST(Restore, OneOfThreeNotRestoredIsToldAndLeftOut) {
  struct failure_case {
    const char* fail;  // the stand-in's TAPE_STANDIN_FAIL
    int slot;          // 0-based
    const char* sysop;
  };
  const failure_case cases[] = {
      {"A.ZIP=6", 0,
       "velkt200: C:\\TAPE\\TAPE RESTORE C:\\T1\\A.ZIP C:\\R1\\A.ZIP /O/P/-S/V=1: TAPE ended with status 6: the file "
       "is not on the volume; check the area's tape path and volume number, and the volume's root= in the volume table "
       "(TAPE's own line, on the local screen or in VELK_CHILD_LOG, says more)\n"},
      {"B.ZIP=0", 1, "C:\\R1\\B.ZIP /O/P/-S/V=1: TAPE ended with status 0, but /"},
      {"C.ZIP=3", 2, "C:\\R1\\C.ZIP /O/P/-S/V=1: TAPE ended with status 3: the volume table is missing, unreadable or malformed"},
  };
  const char* const names[] = {"A.ZIP", "B.ZIP", "C.ZIP"};
  const char* const lines[] = {"A.ZIP  first file\r\n", "B.ZIP  second file\r\n", "C.ZIP  third file\r\n"};
  for (const failure_case& f : cases) {
    SCOPED_TRACE(f.fail);
    restore_door r;
    r.d.env.push_back(std::string("TAPE_STANDIN_FAIL=") + f.fail);
    harness::caller& c = r.start();
    r.queue({"a.zip", "b.zip", "c.zip"});
    std::vector<std::pair<std::string, bool>> files;
    for (int s = 0; s < 3; ++s) files.push_back({names[s], s != f.slot});
    std::vector<std::string> expected = told(files);
    EXPECT_EQ(r.restore(expected.size()), expected) << c.screen();
    EXPECT_EQ(c.at(r.restore_row + 1 + 3 * f.slot, 1).attribute, kSlotColour[f.slot]);
    std::string sysop = c.stderr_text();
    EXPECT_NE(sysop.find(f.sysop), std::string::npos) << sysop;
    EXPECT_EQ(r.runs().size(), 3u);
    std::string listing, log = r.d.log();
    for (int s = 0; s < 3; ++s) {
      if (s != f.slot) listing += lines[s];
      EXPECT_EQ(log.find(std::string("  FILE ") + names[s] + " RESTORED\r\n") != std::string::npos, s != f.slot) << log;
    }
    EXPECT_EQ(r.disk_listing(), listing);
    EXPECT_FALSE(r.d.bbs.exists(std::string("drive_c/R1/") + names[f.slot]));
    EXPECT_TRUE(r.queue_empty_after());
  }
}

TEST(Restore, DiskListingGainsTheLineOnlyWhenTheSlotsFlagIsOn) {
  struct flag_case {
    const char* flag;
    bool listed;
  };
  for (const flag_case& f : {flag_case{"Y", true}, flag_case{"y", true}, flag_case{"N", false}}) {
    SCOPED_TRACE(f.flag);
    restore_door r;
    set_text(r.d.rec.file_bbs[0], f.flag);
    r.d.bbs.write("drive_c/R1/DISK1.BBS", "OLD.ZIP  there before\r\n");
    r.start();
    r.queue({"game.zip"});
    r.restore(0);
    EXPECT_EQ(r.disk_listing(), std::string("OLD.ZIP  there before\r\n") + (f.listed ? "GAME.ZIP  a game\r\n" : ""));
    EXPECT_TRUE(r.d.bbs.exists("drive_c/R1/GAME.ZIP"));
  }
}

// A tape folder without TAPE, or with a TAPE that may not be run: every slot fails, and the
// sysop is told which file, once for each slot.
TEST(Restore, WithoutTapeProgramEverySlotFailsAndTheSysopIsToldWhichFile) {
  for (bool present : {false, true}) {
    SCOPED_TRACE(present ? "TAPE not runnable" : "no TAPE");
    restore_door r;
    set_text(r.d.rec.tape_dir, "C:\\NOTAPE\\");
    set_text(r.d.rec.use_dsz, "Y");
    r.d.bbs.make_dir("drive_c/NOTAPE");
    if (present) r.d.bbs.write("drive_c/NOTAPE/TAPE", "#!/bin/sh\nexit 0\n");  // mode 0644
    harness::caller& c = r.start();
    r.queue({"a.zip", "b.zip"});
    std::vector<std::string> expected = told({{"A.ZIP", false}, {"B.ZIP", false}});
    EXPECT_EQ(r.restore(expected.size()), expected) << c.screen();
    std::string sysop = c.stderr_text();
    std::string file = std::filesystem::canonical(r.d.bbs.root()).string() + "/drive_c/NOTAPE/TAPE";
    std::string told_sysop =
        present ? "velkt200: the tape program " + file + " cannot be run: make it a program the door may run (chmod +x)\n"
                : "velkt200: the tape program C:\\NOTAPE\\TAPE was not found: there is no program " + file +
                      "; put TAPE there or set the tape program's folder (tape_dir) in VELKCFG\n";
    EXPECT_NE(sysop.find(told_sysop), std::string::npos) << sysop;
    EXPECT_NE(sysop.find(told_sysop), sysop.rfind(told_sysop)) << "once for each slot:\n" << sysop;
    EXPECT_TRUE(r.runs().empty());
    EXPECT_EQ(r.d.log().find("RESTORED"), std::string::npos);
    // Nothing came back, so no download is offered, although downloads are on.
    c.clear_received();
    EXPECT_TRUE(r.queue_empty_after());
    EXPECT_EQ(c.received().find("Select Download Protocol"), std::string::npos);
  }
}

TEST(Restore, NotRestoredFileIsNotOfferedTheOthersArriveByZmodem) {
  restore_door r;
  set_text(r.d.rec.use_dsz, "Y");
  r.d.env.push_back("TAPE_STANDIN_FAIL=B.ZIP=5");
  r.pause_after_runs();
  harness::caller& c = r.start();
  r.queue({"a.zip", "b.zip", "c.zip"});
  std::vector<std::string> expected = told({{"A.ZIP", true}, {"B.ZIP", false}, {"C.ZIP", true}});
  EXPECT_EQ(r.restore(expected.size()), expected) << c.screen();
  r.zmodem("Were Transferred.");
  EXPECT_NE(c.received_text().find("Beginning Transfer Of 2 Files A.ZIP C.ZIP"), std::string::npos) << c.received_text();
  EXPECT_NE(c.received_text().find("A.ZIP C.ZIP Were Transferred."), std::string::npos) << c.received_text();
  ASSERT_TRUE(c.press(" "));
  ASSERT_TRUE(c.wait_for(kMenu));
  EXPECT_EQ(r.d.bbs.read("home/A.ZIP"), "tape copy of C:\\T1\\A.ZIP");
  EXPECT_EQ(r.d.bbs.read("home/C.ZIP"), "tape copy of C:\\T1\\C.ZIP");
  EXPECT_FALSE(r.d.bbs.exists("home/B.ZIP"));
  EXPECT_EQ(r.d.log().find("B.ZIP"), std::string::npos) << r.d.log();
  EXPECT_NE(c.stderr_text().find("B.ZIP /O/P/-S/V=1: TAPE ended with status 5: the volume's archive file"),
            std::string::npos)
      << c.stderr_text();
  // The queue is emptied, the file that failed too.
  ASSERT_TRUE(c.press("s"));
  ASSERT_TRUE(c.wait_for("Que Contains The Following File(s).")) << c.screen();
  ASSERT_TRUE(c.wait_for("Any Key To Continue")) << c.screen();
  EXPECT_EQ(c.screen().find("File Name:"), std::string::npos) << c.screen();
}

void freeze_clock(door_bbs& d, const char* clock) {
  d.env.push_back("LD_PRELOAD=" VELK_FAKETIME_LIB);
  d.env.push_back(std::string("FAKETIME=2026-07-05 ") + clock);
  d.env.push_back("FAKETIME_DONT_FAKE_MONOTONIC=1");
  d.env.push_back("TZ=UTC");
  d.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
}

// The restore hours with the clock set: the window's end minutes lie outside it, a window
// that does not open refuses at every hour, and RestTime off restores at any hour. The
// queue is empty, so inside the window R reports that, and outside it the refusal.
TEST(RestoreHours, WindowTestedFirstAtEachClock) {
  struct hour_case {
    const char* clock;
    const char* rest_time;
    int16_t on, off;
    bool refused;
  };
  const hour_case cases[] = {
      {"06:00:00", "Y", 600, 2200, true},   {"06:01:00", "Y", 600, 2200, false}, {"21:59:59", "Y", 600, 2200, false},
      {"22:00:00", "y", 600, 2200, true},   {"03:00:00", "Y", 2200, 600, true},  {"12:00:00", "Y", 2200, 600, true},
      {"23:30:00", "Y", 2200, 600, true},   {"03:00:00", "N", 600, 2200, false}, {"23:30:00", "n", 2200, 600, false},
      {"12:00:00", "YES", 2200, 600, false},
  };
  for (const hour_case& h : cases) {
    SCOPED_TRACE(std::string(h.clock) + " RestTime " + h.rest_time + " " + std::to_string(h.on) + "-" +
                 std::to_string(h.off));
    door_bbs d;
    d.open_area(1, "Area One", kListing);
    set_text(d.rec.RestTime, h.rest_time);
    d.rec.ROn = h.on;
    d.rec.ROff = h.off;
    freeze_clock(d, h.clock);
    harness::caller& c = d.start_in_area(1);
    ASSERT_TRUE(c.press("r"));
    if (h.refused) {
      ASSERT_TRUE(c.wait_for("Please Try Again Between These Hours.")) << c.screen();
      ASSERT_TRUE(c.wait_for(kAnyKey)) << c.screen();
      char hours[24];
      std::snprintf(hours, sizeof hours, " %04d - %04d", h.on, h.off);
      EXPECT_EQ(c.row(3), " Sorry But The Restore Function Is Only allowed Between The Hours Of");
      EXPECT_EQ(c.row(5), std::string(hours) + " Please Try Again Between These Hours.");
      EXPECT_EQ(c.at(5, 2).attribute, 0x0A);
      EXPECT_EQ(c.row(7), " " + kAnyKey);
      EXPECT_EQ(c.screen().find("No Files"), std::string::npos);
    } else {
      ASSERT_TRUE(c.wait_for("There Are No Files In The Restore Que!")) << c.screen();
      ASSERT_TRUE(c.wait_for(kAnyKey)) << c.screen();
      EXPECT_EQ(c.screen().find("Sorry"), std::string::npos);
    }
    ASSERT_TRUE(c.press(" "));
    back_to_menu(c);
  }
}

// A refused restore leaves the queue as it was; inside the window the file is restored.
TEST(RestoreHours, RefusalKeepsTheQueueInsideTheWindowItIsRestored) {
  for (const char* clock : {"05:59:00", "06:01:00"}) {
    SCOPED_TRACE(clock);
    bool inside = std::string(clock) == "06:01:00";
    restore_door r;
    set_text(r.d.rec.RestTime, "Y");
    freeze_clock(r.d, clock);
    harness::caller& c = r.start();
    r.queue({"game.zip"});
    ASSERT_TRUE(c.press("r"));
    ASSERT_TRUE(c.wait_for(inside ? "1" + kCount : "Please Try Again Between These Hours.")) << c.screen();
    ASSERT_TRUE(c.wait_for(kAnyKey));
    ASSERT_TRUE(c.press(" "));
    back_to_menu(c);
    EXPECT_EQ(r.d.bbs.exists("drive_c/R1/GAME.ZIP"), inside);
    ASSERT_TRUE(c.press("s"));
    ASSERT_TRUE(c.wait_for("Que Contains The Following File(s).")) << c.screen();
    ASSERT_TRUE(c.wait_for("Any Key To Continue")) << c.screen();
    EXPECT_EQ(c.screen().find("File Name: GAME.ZIP") != std::string::npos, !inside) << c.screen();
  }
}

// The real TAPE, on volume 1 of the area: an archive written here with GAME.ZIP among other
// members.
struct real_tape : restore_door {
  real_tape(const std::string& archive, const std::string& filter, const std::string& member, const std::string& root)
      : restore_door(VELK_TAPE_PATH) {
    test_archive::write_archive(d.bbs.path(archive), {{"OTHER.TXT", "other\r\n"}, {member, game, kStored}, {"LAST.BIN", "x"}},
                                "pax", filter);
    d.bbs.write("volumes", "# the test's volumes\n1 archive=" + archive + (root.empty() ? "" : " root=" + root) + "\n");
    d.env.push_back("VELK_TAPE_VOLUMES=" + d.bbs.path("volumes"));
    d.env.push_back("VELK_TAPE_LOCK_DIR=" + d.bbs.make_dir("lock"));
    d.env.push_back("VELK_CHILD_LOG=" + d.bbs.path("child.log"));
  }
  static constexpr time_t kStored = 1234567890;
  const std::string game = test_archive::binary_data(70001, 7);
};

TEST(RealTape, GzipVolumeRestoresByteForByteWithItsTimeListingAndLog) {
  real_tape r("vol1.tar.gz", "gzip", "./t1/Game.Zip", "");  // no root: the member lies under T1/
  harness::caller& c = r.start();
  r.queue({"game.zip", "a.zip"});  // A.ZIP is not on the volume
  std::vector<std::string> expected = told({{"GAME.ZIP", true}, {"A.ZIP", false}});
  EXPECT_EQ(r.restore(expected.size()), expected) << c.screen();
  EXPECT_TRUE(r.d.bbs.read("drive_c/R1/GAME.ZIP") == r.game);
  struct stat st {};
  ASSERT_EQ(::stat(r.d.bbs.path("drive_c/R1/GAME.ZIP").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, real_tape::kStored);
  EXPECT_FALSE(r.d.bbs.exists("drive_c/R1/A.ZIP"));
  EXPECT_EQ(r.disk_listing(), "GAME.ZIP  a game\r\n");
  std::string log = r.d.log();
  EXPECT_NE(log.find("  FILE GAME.ZIP RESTORED\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("A.ZIP RESTORED"), std::string::npos) << log;
  EXPECT_NE(c.stderr_text().find("A.ZIP /O/P/-S/V=1: TAPE ended with status 6: the file is not on the volume"),
            std::string::npos)
      << c.stderr_text();
  std::string child = r.d.bbs.read("child.log");  // TAPE's own lines, off the caller's line
  EXPECT_NE(child.find("TAPE: "), std::string::npos) << child;
  EXPECT_EQ(c.screen().find("TAPE: "), std::string::npos);
  EXPECT_TRUE(r.queue_empty_after());
}

TEST(RealTape, RestoredFileArrivesByZmodem) {
  real_tape r("vol1.tar", "none", "GAME.ZIP", "C:\\T1\\");
  set_text(r.d.rec.use_dsz, "Y");
  r.pause_after_runs();
  harness::caller& c = r.start();
  r.queue({"game.zip"});
  r.restore(0);
  r.zmodem("Was Transferred.");
  ASSERT_TRUE(c.press(" "));
  ASSERT_TRUE(c.wait_for(kMenu));
  EXPECT_TRUE(r.d.bbs.read("home/GAME.ZIP") == r.game);
  std::string log = r.d.log();
  std::size_t restored = log.find("  FILE GAME.ZIP RESTORED\r\n"), sent = log.find("  FILE GAME.ZIP DOWNLOADED\r\n");
  EXPECT_TRUE(restored != std::string::npos && sent != std::string::npos && restored < sent) << log;
}

// TAPE ARCHIVE run as the sysop runs it: in the door's working folder, with its settings.
int run_tape(const door_bbs& d, const std::vector<std::string>& words, std::string& said) {
  std::vector<std::string> argv_text{VELK_TAPE_PATH};
  argv_text.insert(argv_text.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (auto& w : argv_text) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text(d.env);
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string out = d.bbs.path("tape.out");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, d.bbs.root().c_str());
  pid_t pid = -1;
  int status = -1;
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) ::waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  said = d.bbs.read("tape.out");
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file the sysop moved to a new part of the area's volume shows as TAPE in the listing,
// and the caller restores it through the door from that part.
TEST(RealTape, AFileMovedByArchiveShowsAsTapeAndRestoresFromItsPart) {
  real_tape r("vol1.tar", "none", "ELSE.ZIP", "C:\\T1\\");
  const std::string moved = test_archive::binary_data(50000, 9);
  r.d.bbs.write("drive_c/R1/GAME.ZIP", moved);
  r.d.bbs.write("drive_c/R1/DISK1.BBS", "GAME.ZIP  a game\r\n");
  write_velk_file(r.d.rec, r.d.bbs.path(kVelkFileName));
  std::string said;
  ASSERT_EQ(run_tape(r.d, {"ARCHIVE", "/A=1", "GAME.ZIP", "/TO=archive=vol1-2.tar.gz"}, said), 0) << said;
  EXPECT_FALSE(r.d.bbs.exists("drive_c/R1/GAME.ZIP"));
  EXPECT_EQ(r.disk_listing(), "");

  harness::caller& c = r.start();
  ASSERT_TRUE(c.press("l"));
  ASSERT_TRUE(c.wait_for("[ENTER]")) << c.screen();
  std::string row;
  for (int i = 1; i <= 25 && row.empty(); ++i)
    if (c.row(i).find("GAME.ZIP") != std::string::npos) row = c.row(i);
  EXPECT_NE(row.find("TAPE"), std::string::npos) << c.screen();
  ASSERT_TRUE(c.press("\r"));
  ASSERT_TRUE(c.wait_for(kMenu)) << c.screen();
  r.queue({"game.zip"});
  std::vector<std::string> expected = told({{"GAME.ZIP", true}});
  EXPECT_EQ(r.restore(expected.size()), expected) << c.screen();
  EXPECT_TRUE(r.d.bbs.read("drive_c/R1/GAME.ZIP") == moved);
  EXPECT_NE(r.d.bbs.read("child.log").find("part 2 of volume 1"), std::string::npos) << r.d.bbs.read("child.log");
}

// Restore requests: the setting on, a caller refused at 23:00 keeps the queue as requests;
// TAPE REQUESTS at 06:00 restores them; the next call (same name) is told and finds what
// came back in the download queue.
struct requests_door : real_tape {
  requests_door() : real_tape("vol1.tar", "none", "GAME.ZIP", "C:\\T1\\") {
    set_text(d.rec.RestTime, "Y");
    set_text(d.rec.use_dsz, "Y");
    d.env.push_back("VELK_RESTORE_REQUESTS=1");
    freeze_clock(d, "23:00:00");
  }
  // One call at the clock: the files queued, R refused, the question answered, Q.
  void request(const std::string& caller, const std::vector<std::string>& names, const char* answer = "y") {
    d.who.name = caller;
    d.env.erase(std::remove_if(d.env.begin(), d.env.end(), [](const std::string& e) { return e.rfind("FAKETIME=", 0) == 0; }),
                d.env.end());
    d.env.push_back("FAKETIME=2026-07-05 23:00:00");
    harness::caller& call = start();
    queue(names);
    ASSERT_TRUE(call.press("r"));
    ASSERT_TRUE(call.wait_for("Please Try Again Between These Hours.")) << call.screen();
    ASSERT_TRUE(call.wait_for("Restore Them For Your Next Call? [Y/n]")) << call.screen();
    EXPECT_EQ(call.at(7, 2).attribute, 0x0F);
    EXPECT_EQ(call.screen().find("Any Key"), std::string::npos);
    ASSERT_TRUE(call.press(answer));
    if (std::string(answer) == "y") {
      ASSERT_TRUE(call.wait_for("Requested: They Will Be Restored For Your Next Call.")) << call.screen();
      ASSERT_TRUE(call.wait_for(kAnyKey)) << call.screen();
      ASSERT_TRUE(call.press(" "));
    }
    back_to_menu(call);
    ASSERT_TRUE(call.press("q"));
    EXPECT_EQ(call.wait_exit(), 12);
  }
  std::vector<std::string> request_files() {
    std::vector<std::string> names;
    if (std::filesystem::exists(d.bbs.path("drive_c/LOGS/REQUESTS")))
      for (const auto& e : std::filesystem::directory_iterator(d.bbs.path("drive_c/LOGS/REQUESTS")))
        if (e.path().extension() == ".REQ") names.push_back(e.path().filename().string());
    return names;
  }
};

TEST(RestoreRequests, RefusedAtNightRestoredAtSixToldAndQueuedAtTheNextCall) {
  requests_door r;
  r.request("John Caller", {"game.zip", "a.zip"});  // A.ZIP is on no volume
  EXPECT_EQ(r.request_files().size(), 2u);
  r.request("John Caller", {"game.zip"});  // asked again: no second request
  EXPECT_EQ(r.request_files().size(), 2u);
  r.request("Other Caller", {"game.zip"});
  EXPECT_EQ(r.request_files().size(), 3u);

  std::string said;
  ASSERT_EQ(run_tape(r.d, {"REQUESTS", "--list"}, said), 0) << said;
  EXPECT_NE(said.find("3 requests waiting"), std::string::npos) << said;
  EXPECT_FALSE(r.d.bbs.exists("drive_c/R1/GAME.ZIP"));
  // 12: some failed, for their file's own trouble (A.ZIP is on no volume).
  ASSERT_EQ(run_tape(r.d, {"REQUESTS"}, said), 12) << said;
  // One restore for the file two callers asked for.
  std::size_t first = said.find("TAPE: restoring GAME.ZIP");
  EXPECT_NE(first, std::string::npos) << said;
  EXPECT_EQ(said.find("TAPE: restoring GAME.ZIP", first + 1), std::string::npos) << said;
  EXPECT_NE(said.find("3 requests: 2 restored, 1 failed, 0 waiting"), std::string::npos) << said;
  EXPECT_TRUE(r.d.bbs.read("drive_c/R1/GAME.ZIP") == r.game);
  EXPECT_EQ(r.disk_listing(), "GAME.ZIP  a game\r\n");
  std::string log = r.d.log();
  EXPECT_NE(log.find("> REQUESTED  FILE GAME.ZIP RESTORED FOR JOHN CALLER\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("> REQUESTED  FILE GAME.ZIP RESTORED FOR OTHER CALLER\r\n"), std::string::npos) << log;

  // John's next call: told after the title, GAME.ZIP waiting in the download queue.
  r.d.who.name = "John Caller";
  harness::caller& c = r.d.start();
  ASSERT_TRUE(c.wait_for("Any Key To Continue")) << c.screen();
  ASSERT_TRUE(c.press(" "));
  ASSERT_TRUE(c.wait_for("Restored For You Since Your Last Call:")) << c.screen();
  ASSERT_TRUE(c.wait_for(kAnyKey)) << c.screen();
  std::string told = c.screen();
  EXPECT_NE(told.find(" GAME.ZIP Restored!"), std::string::npos) << told;
  EXPECT_NE(told.find(" A.ZIP Could Not Be Restored, Please Tell The Sysop!"), std::string::npos) << told;
  ASSERT_TRUE(c.press(" "));
  ASSERT_TRUE(c.wait_for("CHOOSE AREA:")) << c.screen();
  ASSERT_TRUE(c.press("1\r"));
  ASSERT_TRUE(c.wait_for(kMenu)) << c.screen();
  ASSERT_TRUE(c.press("v"));
  ASSERT_TRUE(c.wait_for("GAME.ZIP")) << c.screen();
  // Told once: only Other Caller's request is left.
  EXPECT_EQ(r.request_files().size(), 1u);
}

// A caller's name with a control byte (a tab in the drop file) is kept as the door compares
// it: the batch restores the request, and the next call of that caller is told.
TEST(RestoreRequests, ACallerNameWithATabFindsItsRequests) {
  requests_door r;
  r.request("Tab\tCaller", {"game.zip"});
  ASSERT_EQ(r.request_files().size(), 1u);
  std::string said;
  ASSERT_EQ(run_tape(r.d, {"REQUESTS"}, said), 0) << said;
  EXPECT_NE(r.d.log().find("> REQUESTED  FILE GAME.ZIP RESTORED FOR TAB\\x09CALLER\r\n"), std::string::npos) << r.d.log();
  r.d.who.name = "Tab\tCaller";
  harness::caller& c = r.d.start();
  ASSERT_TRUE(c.wait_for("Any Key To Continue")) << c.screen();
  ASSERT_TRUE(c.press(" "));
  ASSERT_TRUE(c.wait_for("Restored For You Since Your Last Call:")) << c.screen();
  ASSERT_TRUE(c.wait_for(kAnyKey)) << c.screen();
  EXPECT_NE(c.screen().find(" GAME.ZIP Restored!"), std::string::npos) << c.screen();
  ASSERT_TRUE(c.press(" "));
  ASSERT_TRUE(c.wait_for("CHOOSE AREA:")) << c.screen();
  EXPECT_TRUE(r.request_files().empty());
}

TEST(RestoreRequests, AnsweringNoKeepsTheQueueAndTheSettingOffKeepsTheOldScreen) {
  requests_door r;
  r.request("John Caller", {"game.zip"}, "n");
  EXPECT_TRUE(r.request_files().empty());
  // Without the setting: the refusal's key prompt, no question.
  requests_door off;
  off.d.env.erase(std::find(off.d.env.begin(), off.d.env.end(), "VELK_RESTORE_REQUESTS=1"));
  harness::caller& c = off.start();
  off.queue({"game.zip"});
  ASSERT_TRUE(c.press("r"));
  ASSERT_TRUE(c.wait_for(kAnyKey)) << c.screen();
  EXPECT_EQ(c.row(7), " " + kAnyKey);
  EXPECT_EQ(c.screen().find("Next Call"), std::string::npos);
}

}  // namespace
