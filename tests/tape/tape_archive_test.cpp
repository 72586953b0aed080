// TAPE ARCHIVE on a small area: which files move, the part written, catalogued and read
// back, the volume table, both listings and the restore folder afterwards; a run killed
// after each step, then finished or undone; a part that fails its check; the refusals.
#include "tape_fixture.h"

#include "config_record.h"

#include "as_nobody.h"

#include <ctime>
#include <functional>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <set>
#include <sys/time.h>

namespace tape_test {
namespace {

constexpr time_t kOld = 946684800;  // 2000-01-01

class TapeArchive : public TapeTest {
 public:
  void SetUp() override {
    TapeTest::SetUp();
    env_["TZ"] = "UTC";
    // A file's age counts from when it came to the disk (its change time), which a test
    // cannot set back: TAPE's clock runs 100 days ahead instead.
    env_["LD_PRELOAD"] = VELK_FAKETIME_LIB;
    env_["FAKETIME"] = "+100d";
    env_["FAKETIME_DONT_FAKE_MONOTONIC"] = "1";
    env_["NO_FAKE_STAT"] = "1";
    const char* asan = std::getenv("ASAN_OPTIONS");
    env_["ASAN_OPTIONS"] = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0";
    config_record rec{};
    set_defaults(rec);
    set_text(rec.area_name[0], "Games");
    set_text(rec.area_path[0], "C:\\LIST1\\");
    set_text(rec.odd_bbs[0], "FILES.BBS");
    set_text(rec.tape_path[0], "C:\\FILES\\ONTAPE\\");
    set_text(rec.rest_path[0], "C:\\R1\\");
    set_text(rec.write_bbs[0], "DISK1.BBS");
    rec.volumn_number[0] = 3;
    fs::create_directories(root_ / "c" / "R1");
    fs::create_directories(root_ / "c" / "LIST1");
    ASSERT_EQ(write_velk_file(rec, (root_ / kVelkFileName).string()).status, velk_status::ok);
    // The volume's first part, and what the area's listings say before the run.
    write_archive(root_ / "v3.tar", {{"FIRST.ZIP", "on the first part"}});
    write_file(root_ / "volumes", "# the tapes\n3 archive=v3.tar root=C:\\FILES\\ONTAPE\\   # games\n");
    write_file(tape_listing(), "FIRST.ZIP    17  01-01-00  The first one\r\nOLD1.ZIP  6000  01-01-00  Old one\r\n");
    write_file(disk_listing(), "OLD1.ZIP  6000  01-01-00  Old one\r\nOLD2.ZIP  7000  01-01-00  Old two, on disk only\r\n"
                               " a continuation line\r\nNEW.ZIP  100  Brand new\r\n");
    // Old files keep an old date, as restored ones do; NEW.ZIP is dated now on TAPE's clock.
    for (const auto& [name, age] : std::vector<std::pair<std::string, time_t>>{
             {"OLD1.ZIP", kOld}, {"OLD2.ZIP", kOld + 86400}, {"OLD3.ZIP", kOld + 2 * 86400}, {"NEW.ZIP", tape_now()}}) {
      write_file(rest() / name, content(name));
      date(rest() / name, age);
    }
  }
  static time_t tape_now() { return std::time(nullptr) + 100 * 86400; }
  static void date(const fs::path& file, time_t when) {
    timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
  }
  fs::path rest() { return root_ / "c" / "R1"; }
  fs::path tape_listing() { return root_ / "c" / "LIST1" / "FILES.BBS"; }
  fs::path disk_listing() { return rest() / "DISK1.BBS"; }
  static std::string content(const std::string& name) {
    return binary_data(name == "NEW.ZIP" ? 100 : 300000, static_cast<unsigned>(name.size() + name[3]));
  }
  std::vector<std::string> archive_line(const std::string& to = "archive=v3-2.tar.gz") {
    return {"ARCHIVE", "/A=1", "/DAYS=30", "/TO=" + to};
  }
  int restore(const std::string& name, const std::string& volume = "3") {
    return run({"RESTORE", "C:\\FILES\\ONTAPE\\" + name, (root_ / ("back-" + name)).string(), "/O/V=" + volume});
  }
  // Every file of the tree with its bytes.
  std::map<std::string, std::string> tree() {
    std::map<std::string, std::string> files;
    // Not the catalogue (an undone run may leave an entry for a part no table names), the
    // lock a run takes, the test's own restores, nor bin/ (TAPE's copy for runs as nobody).
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      std::string name = e.path().filename().string();
      if (e.is_regular_file() && name != "commands.log" && name != "catalogue.db" && name.rfind("back-", 0) != 0 &&
          !name.ends_with(".lock") && fs::relative(e.path(), root_).begin()->string() != "bin")
        files[fs::relative(e.path(), root_).string()] = read_file(e.path());
    }
    return files;
  }
  // A file is safe when it is still in the restore folder or lies, as it was, on a part
  // the volume table names (a restore brings it back whole).
  void expect_every_file_safe() {
    for (const char* name : {"OLD1.ZIP", "OLD2.ZIP", "OLD3.ZIP"}) {
      SCOPED_TRACE(name);
      if (fs::exists(rest() / name)) {
        EXPECT_TRUE(read_file(rest() / name) == content(name));
        continue;
      }
      ASSERT_EQ(restore(name), 0) << output_;
      EXPECT_TRUE(read_file(root_ / ("back-" + std::string(name))) == content(name));
    }
  }
};

TEST_F(TapeArchive, MovesTheOldFilesToANewPartAndTheirLinesToTheTapeListing) {
  ASSERT_EQ(run({"INDEX", "/V=3"}), 0) << output_;
  ASSERT_EQ(run(archive_line()), 0) << output_;
  EXPECT_TRUE(said("3 of 3 files of area 1 (Games) moved to part 2 of volume 3")) << output_;
  EXPECT_EQ(listing(rest()), (std::vector<std::string>{"DISK1.BBS", "NEW.ZIP"}));
  // Lines taken out of the disk listing with their continuation lines; the others byte for byte.
  EXPECT_EQ(read_file(disk_listing()), "NEW.ZIP  100  Brand new\r\n");
  // The tape listing keeps its lines and gains one for each moved file it lacked, with the
  // continuation lines it had in the disk listing.
  EXPECT_EQ(read_file(tape_listing()),
            "FIRST.ZIP    17  01-01-00  The first one\r\nOLD1.ZIP  6000  01-01-00  Old one\r\n"
            "OLD2.ZIP  7000  01-01-00  Old two, on disk only\r\n a continuation line\r\nOLD3.ZIP       300000  01-03-00\r\n");
  std::string table = read_file(root_ / "volumes");
  EXPECT_EQ(table.rfind("# the tapes\n3 archive=v3.tar root=C:\\FILES\\ONTAPE\\   # games\n# ", 0), 0u) << table;
  EXPECT_NE(table.find(", TAPE ARCHIVE: 3 files of area 1 (Games)\n3 archive=v3-2.tar.gz root=C:\\FILES\\ONTAPE\\\n"),
            std::string::npos)
      << table;
  // Each file restores from the part that holds it, straight through the catalogue.
  for (const char* name : {"FIRST.ZIP", "OLD2.ZIP"}) {
    ASSERT_EQ(restore(name), 0) << output_;
    EXPECT_TRUE(said("going straight to byte")) << output_;
  }
  EXPECT_TRUE(read_file(root_ / "back-OLD2.ZIP") == content("OLD2.ZIP"));
  EXPECT_FALSE(fs::exists(root_ / "catalogue.db.archive"));
}

TEST_F(TapeArchive, TheDryRunSaysWhatItWouldDoAndChangesNothing) {
  auto before = tree();
  auto line = archive_line();
  line.push_back("/DRY");
  ASSERT_EQ(run(line), 0) << output_;
  EXPECT_TRUE(said("would move 3 files")) << output_;
  EXPECT_TRUE(said("OLD3.ZIP")) << output_;
  EXPECT_TRUE(said("nothing was done")) << output_;
  EXPECT_EQ(tree(), before);
}

TEST_F(TapeArchive, ARunKilledAfterAnyStepIsFinishedOrUndoneAndLosesNoFile) {
  const auto before = tree();
  struct row {
    const char* step;
    bool finished;  // the next run finishes it, else undoes it
  } rows[] = {{"begun", false},      {"written", false},      {"verified", true},  {"table", true},
              {"tape listing", true}, {"disk listing", true}, {"removed", true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.step);
    // Each row starts from the tree as it was.
    fs::remove_all(root_ / "c");
    fs::remove(root_ / "catalogue.db");
    fs::remove(root_ / "v3-2.tar.gz");
    for (const auto& [path, bytes] : before) write_file(root_ / path, bytes);
    for (const char* name : {"OLD1.ZIP", "OLD2.ZIP", "OLD3.ZIP"}) date(rest() / name, kOld);
    date(rest() / "NEW.ZIP", tape_now());
    env_["VELK_TAPE_TEST_KILL_AFTER"] = r.step;
    EXPECT_EQ(run(archive_line()), 128 + SIGKILL) << output_;
    env_.erase("VELK_TAPE_TEST_KILL_AFTER");
    expect_every_file_safe();
    ASSERT_EQ(run({"ARCHIVE", "/RESUME"}), 0) << output_;
    EXPECT_TRUE(said(r.finished ? "finishing it" : "undone")) << output_;
    EXPECT_FALSE(fs::exists(root_ / "catalogue.db.archive"));
    if (r.finished) {
      EXPECT_EQ(listing(rest()), (std::vector<std::string>{"DISK1.BBS", "NEW.ZIP"}));
      std::string table = read_file(root_ / "volumes");
      EXPECT_EQ(table.find("v3-2.tar.gz"), table.rfind("v3-2.tar.gz")) << "the part's line twice:\n" << table;
      std::string tape = read_file(tape_listing());
      EXPECT_EQ(tape.find("OLD2.ZIP"), tape.rfind("OLD2.ZIP")) << tape;
    } else {
      EXPECT_EQ(tree(), before);
    }
    expect_every_file_safe();
  }
}

TEST_F(TapeArchive, APartThatFailsItsCheckMovesNothing) {
  const auto before = tree();
  // The run waits once the part is written; the test damages it, then lets the run go on.
  env_["VELK_TAPE_TEST_WAIT_AFTER"] = "written";
  int go[2];
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  auto tape = start(archive_line(), {}, go[0]);
  ASSERT_TRUE(tape.read_until("waiting (VELK_TAPE_TEST_WAIT_AFTER)")) << tape.output;
  std::string part = read_file(root_ / "v3-2.tar.gz");
  part[part.size() / 2] ^= 0x40;
  write_file(root_ / "v3-2.tar.gz", part);
  ASSERT_EQ(::write(go[1], "\n", 1), 1);
  EXPECT_EQ(tape.finish(), 5) << tape.output;
  ::close(go[0]);
  ::close(go[1]);
  EXPECT_NE(tape.output.find("nothing was moved: every file is still on disk"), std::string::npos) << tape.output;
  EXPECT_EQ(tree(), before);
}

TEST_F(TapeArchive, RefusedAtTheStartWithNothingChanged) {
  write_file(root_ / "other.tgz", "already here");
  const auto before = tree();
  struct row {
    std::vector<std::string> words;
    int status;
    const char* says;
  } rows[] = {
      {archive_line("archive=v3.tar"), 2, "the new part is volume 3 already, on "},
      {archive_line("archive=other.tgz"), 2, "other.tgz exists already: name a new file in /TO="},
      {archive_line("archive=v3-2.rar"), 2, "v3-2.rar"},
      {archive_line("archive=v3-2.tgz root=C:\\X\\"), 2, "/TO= takes no root="},
      {{"ARCHIVE", "/A=9", "/DAYS=30", "/TO=archive=v9.tar"}, 2, "area 9 of "},
      {{"ARCHIVE", "/A=1", "NONE.ZIP", "/TO=archive=v3-2.tar"}, 2, "not in its Restore Files To Path C:\\R1\\: NONE.ZIP"},
      {{"ARCHIVE", "/A=1", "/DAYS=99999", "/TO=archive=v3-2.tar"}, 6, "no file of area 1 (Games) is to be moved"},
      {{"ARCHIVE", "/A=1", "/TO=archive=v3-2.tar"}, 2, "ARCHIVE needs one choice of files"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.says);
    EXPECT_EQ(run(r.words), r.status) << output_;
    EXPECT_TRUE(said(r.says)) << output_;
    EXPECT_EQ(tree(), before);
  }
}

TEST_F(TapeArchive, AFileBeingSentStaysOnDiskAndIsNamed) {
  int held = ::open((rest() / "OLD2.ZIP").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(run(archive_line()), 0) << output_;
  ::close(held);
  EXPECT_TRUE(said("OLD2.ZIP is open (a node may be sending it): left on disk")) << output_;
  EXPECT_EQ(listing(rest()), (std::vector<std::string>{"DISK1.BBS", "NEW.ZIP", "OLD2.ZIP"}));
  EXPECT_NE(read_file(disk_listing()).find("OLD2.ZIP"), std::string::npos);
}

TEST_F(TapeArchive, ASecondRunAddsAThirdPartAndEachRestores) {
  ASSERT_EQ(run({"ARCHIVE", "/A=1", "OLD1.ZIP", "/TO=archive=v3-2.tar"}), 0) << output_;
  ASSERT_EQ(run({"ARCHIVE", "/A=1", "/FREE=1", "/TO=archive=v3-3.tar.zst"}), 0) << output_;
  EXPECT_TRUE(said("moved to part 3 of volume 3")) << output_;
  for (const char* name : {"FIRST.ZIP", "OLD1.ZIP"}) {
    ASSERT_EQ(restore(name), 0) << output_;
  }
  // The largest left was one of OLD2 and OLD3 (the same size): the first of them by name.
  ASSERT_EQ(restore("OLD2.ZIP"), 0) << output_;
  EXPECT_TRUE(read_file(root_ / "back-OLD2.ZIP") == content("OLD2.ZIP"));
  EXPECT_TRUE(read_file(root_ / "back-OLD1.ZIP") == content("OLD1.ZIP"));
  EXPECT_EQ(listing(rest()), (std::vector<std::string>{"DISK1.BBS", "NEW.ZIP", "OLD3.ZIP"}));
}

}  // namespace
}  // namespace tape_test

namespace tape_test {
namespace {

// The dry run checks what the real run checks: each refusal comes alike from both, with the
// same status and line, and neither changes anything.
TEST_F(TapeArchive, TheDryRunRefusesWhatTheRealRunRefuses) {
  struct row {
    const char* what;
    std::function<void(TapeArchive&)> setup;
    std::string to;
    int status;
    std::string says;
    bool unprivileged = false;  // a permission: TAPE as nobody when the test is root
  } rows[] = {
      {"a part ending in .zip", [](TapeArchive&) {}, "archive=v3-2.zip", 2,
       "the part's file name " },
      {"a part of the volume missing",
       [](TapeArchive& t) { t.write_file(t.root_ / "volumes", "3 archive=v3.tar root=C:\\FILES\\ONTAPE\\\n3 archive=gone.tar root=C:\\FILES\\ONTAPE\\\n"); },
       "archive=v3-3.tar", 2, "part 2 of volume 3 (" },
      {"a table TAPE's user may not write",
       [](TapeArchive& t) { fs::permissions(t.root_ / "volumes", fs::perms(0444)); }, "archive=v3-2.tar", 8,
       "the volume table ", true},
      {"a catalogue folder TAPE's user may not write",
       [](TapeArchive& t) {
         fs::create_directories(t.root_ / "db");
         t.write_file(t.root_ / "volumes", "catalogue=db/catalogue.db\n3 archive=v3.tar root=C:\\FILES\\ONTAPE\\\n");
         fs::permissions(t.root_ / "db", fs::perms(0555));
       },
       "archive=v3-2.tar", 11, "the catalogue ", true},
  };
  std::string skipped;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    TearDown();
    SetUp();
    r.setup(*this);
    const auto before = tree();
    for (bool dry : {true, false}) {
      auto line = archive_line(r.to);
      if (dry) line.push_back("/DRY");
      int status = r.unprivileged ? run_as_user(line) : run(line);
      if (status == 0 && r.unprivileged && !harness::running_as_root()) {
        skipped += std::string(r.what) + "; ";
        break;
      }
      EXPECT_EQ(status, r.status) << (dry ? "/DRY: " : "") << output_;
      EXPECT_TRUE(said(r.says)) << output_;
      EXPECT_FALSE(said("usage:")) << output_;
      EXPECT_EQ(tree(), before);
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << "TAPE's user may write files of mode 0444: " << skipped;
}

// A file restored from tape keeps the tape's date: its age counts from when it came.
TEST_F(TapeArchive, AFileRestoredMinutesAgoIsNotOld) {
  env_.erase("LD_PRELOAD");  // TAPE's clock as it is: the old files came to the disk just now
  EXPECT_EQ(run(archive_line()), 6) << output_;
  EXPECT_TRUE(said("no file of area 1 (Games) is to be moved")) << output_;
  EXPECT_EQ(listing(rest()), (std::vector<std::string>{"DISK1.BBS", "NEW.ZIP", "OLD1.ZIP", "OLD2.ZIP", "OLD3.ZIP"}));
}

// A file whose bytes a part of the volume holds already (a caller's restore of it) is let
// go: its disk listing line and the file go, the tape listing keeps one line, and nothing is
// written for it.
TEST_F(TapeArchive, AFileTheVolumeHoldsAlreadyIsLetGoNotWrittenAgain) {
  ASSERT_EQ(run({"INDEX", "/V=3"}), 0) << output_;
  ASSERT_EQ(restore("FIRST.ZIP"), 0) << output_;
  fs::rename(root_ / "back-FIRST.ZIP", rest() / "FIRST.ZIP");
  write_file(disk_listing(), read_file(disk_listing()) + "FIRST.ZIP    17  01-01-00  The first one\r\n");
  ASSERT_EQ(run({"ARCHIVE", "/A=1", "FIRST.ZIP", "/TO=archive=v3-2.tar"}), 0) << output_;
  EXPECT_TRUE(said("1 of 1 file of area 1 (Games) let go: their bytes are on the volume already")) << output_;
  EXPECT_FALSE(fs::exists(rest() / "FIRST.ZIP"));
  EXPECT_FALSE(fs::exists(root_ / "v3-2.tar")) << "a part was written for nothing";
  EXPECT_EQ(read_file(root_ / "volumes"), "# the tapes\n3 archive=v3.tar root=C:\\FILES\\ONTAPE\\   # games\n");
  EXPECT_EQ(read_file(disk_listing()).find("FIRST.ZIP"), std::string::npos);
  std::string tape = read_file(tape_listing());
  EXPECT_EQ(tape.find("FIRST.ZIP"), tape.rfind("FIRST.ZIP")) << tape;

  // With others to move: only those are written.
  ASSERT_EQ(restore("FIRST.ZIP"), 0) << output_;
  fs::rename(root_ / "back-FIRST.ZIP", rest() / "FIRST.ZIP");
  date(rest() / "FIRST.ZIP", kOld);
  ASSERT_EQ(run(archive_line()), 0) << output_;
  EXPECT_TRUE(said("4 of 4 files of area 1 (Games) moved to part 2 of volume 3")) << output_;
  EXPECT_TRUE(said("or let go (1 was on the volume already)")) << output_;
  ASSERT_EQ(run({"LIST", "/V=3"}), 0) << output_;
  EXPECT_EQ(output_.find("FIRST.ZIP"), output_.rfind("FIRST.ZIP")) << output_;
}

// A restore takes the first part that holds a name: a file whose name an earlier part holds
// with other bytes (any case) would never come back from the new part, so it stays.
TEST_F(TapeArchive, AFileWhoseNameAnEarlierPartHoldsWithOtherBytesStaysOnDisk) {
  write_file(rest() / "first.zip", "a newer first one");
  ASSERT_EQ(run({"ARCHIVE", "/A=1", "first.zip", "OLD1.ZIP", "/TO=archive=v3-2.tar", "/DRY"}), 0) << output_;
  EXPECT_TRUE(said("volume 3 (")) << output_;
  EXPECT_TRUE(said("has no catalogue entry: a file it holds under the name of one moved now would be restored")) << output_;
  ASSERT_EQ(run({"INDEX", "/V=3"}), 0) << output_;
  ASSERT_EQ(run({"ARCHIVE", "/A=1", "first.zip", "OLD1.ZIP", "/TO=archive=v3-2.tar"}), 0) << output_;
  EXPECT_TRUE(said("first.zip stays on disk: volume 3 (")) << output_;
  EXPECT_TRUE(said("holds another first.zip, which a restore would give instead")) << output_;
  EXPECT_EQ(read_file(rest() / "first.zip"), "a newer first one");
  EXPECT_FALSE(fs::exists(rest() / "OLD1.ZIP"));
  ASSERT_EQ(restore("OLD1.ZIP"), 0) << output_;
  EXPECT_TRUE(read_file(root_ / "back-OLD1.ZIP") == content("OLD1.ZIP"));
}

// The listings as sysops leave them: a last line without its line end, a Ctrl-Z at the end,
// continuation lines; the new lines are lines of their own where the door reads them.
TEST_F(TapeArchive, TheTapeListingGetsWholeLinesBeforeItsCtrlZ) {
  struct row {
    const char* what;
    std::string before, after;
  } rows[] = {
      {"no last line end", "GAME.ZIP 1 01-01-93 x", "GAME.ZIP 1 01-01-93 x\r\n"},
      {"a Ctrl-Z at the end", "GAME.ZIP 1 01-01-93 x\r\n\x1A", "GAME.ZIP 1 01-01-93 x\r\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    TearDown();
    SetUp();
    write_file(tape_listing(), r.before);
    ASSERT_EQ(run({"ARCHIVE", "/A=1", "OLD2.ZIP", "/TO=archive=v3-2.tar"}), 0) << output_;
    std::string moved = "OLD2.ZIP  7000  01-01-00  Old two, on disk only\r\n a continuation line\r\n";
    EXPECT_EQ(read_file(tape_listing()), r.after + moved + (r.before.back() == '\x1A' ? "\x1A" : ""));
    EXPECT_EQ(read_file(disk_listing()), "OLD1.ZIP  6000  01-01-00  Old one\r\nNEW.ZIP  100  Brand new\r\n");
  }
}

// What cannot go to tape stays, and is named: a pair of names DOS takes for one, names a
// caller cannot ask for, one listing in both fields, the disk listing itself.
TEST_F(TapeArchive, WhatACallerCouldNotAskForStaysAndIsNamed) {
  for (const char* name : {"LONGNAMEFILE.ZIP", "SPACE X.ZIP"}) {
    write_file(rest() / name, "x");
    date(rest() / name, kOld);
  }
  ASSERT_EQ(run(archive_line()), 0) << output_;
  EXPECT_TRUE(said("LONGNAMEFILE.ZIP stays on disk: it is longer than a DOS name")) << output_;
  EXPECT_TRUE(said("SPACE X.ZIP stays on disk: it holds a blank")) << output_;
  EXPECT_EQ(listing(rest()), (std::vector<std::string>{"DISK1.BBS", "LONGNAMEFILE.ZIP", "NEW.ZIP", "SPACE X.ZIP"}));
  EXPECT_EQ(run({"ARCHIVE", "/A=1", "SPACE X.ZIP", "/TO=archive=v3-3.tar"}), 2) << output_;
  EXPECT_TRUE(said("SPACE X.ZIP cannot go to tape: it holds a blank")) << output_;
  EXPECT_EQ(run({"ARCHIVE", "/A=1", "disk1.bbs", "/TO=archive=v3-3.tar"}), 2) << output_;
  EXPECT_TRUE(said("disk1.bbs is its disk listing (File Name To Update)")) << output_;

  TearDown();
  SetUp();
  write_file(rest() / "old1.zip", "the other one");
  const auto before = tree();
  EXPECT_EQ(run(archive_line()), 2) << output_;
  EXPECT_TRUE(said("OLD1.ZIP and old1.zip in its Restore Files To Path C:\\R1\\ differ only in case")) << output_;
  EXPECT_EQ(tree(), before);

  TearDown();
  SetUp();
  config_record rec{};
  ASSERT_EQ(read_velk_file(rec, (root_ / kVelkFileName).string()).status, velk_status::ok);
  set_text(rec.area_path[0], "C:\\R1\\");
  set_text(rec.odd_bbs[0], "disk1.bbs");
  ASSERT_EQ(write_velk_file(rec, (root_ / kVelkFileName).string()).status, velk_status::ok);
  const auto same = tree();
  EXPECT_EQ(run(archive_line()), 2) << output_;
  EXPECT_TRUE(said("its tape listing (Path To FILES.BBS, Name Of FILES.BBS) and its disk listing")) << output_;
  EXPECT_EQ(tree(), same);
}

// A drive mapped to a folder that is not there is named before the folders on it.
TEST_F(TapeArchive, AMistypedDriveIsNamedFirst) {
  env_["VELK_DRIVE_C"] = (root_ / "cc").string();
  EXPECT_EQ(run(archive_line()), 2) << output_;
  EXPECT_TRUE(said("area 1 (Games): its Restore Files To Path C:\\R1\\ is on a drive that names no folder: drive C: is "
                   "mapped by VELK_DRIVE_C to " + (root_ / "cc").string() + ", which does not exist"))
      << output_;
  EXPECT_FALSE(said("usage:")) << output_;
  env_.erase("VELK_DRIVE_C");
  EXPECT_EQ(run(archive_line()), 2) << output_;
  EXPECT_TRUE(said("drive C: is not mapped: set VELK_DRIVE_C")) << output_;
  EXPECT_FALSE(said("velkcfg to create it")) << output_;
}

// A part that cannot be written (the disk full) is status 8 and leaves no catalogue made for
// it; one that does not read back as written is status 5.
TEST_F(TapeArchive, APartThatCannotBeWrittenIsStatus8AndLeavesNoCatalogue) {
  const auto before = tree();
  EXPECT_EQ(run_as_user(archive_line("archive=v3-2.tar"), 200000), 8) << output_;
  EXPECT_TRUE(said("nothing was moved: every file is still on disk")) << output_;
  EXPECT_FALSE(fs::exists(root_ / "catalogue.db"));
  EXPECT_FALSE(fs::exists(root_ / "catalogue.db-journal"));
  EXPECT_EQ(tree(), before);
}

// A run killed while SQLite wrote the part's entry leaves SQLite's journal: the undo opens
// the catalogue, which rolls the write back, and no journal is left.
TEST_F(TapeArchive, AnUndoneRunLeavesNoJournalOfTheCatalogue) {
  ASSERT_EQ(run({"INDEX", "/V=3"}), 0) << output_;
  env_["VELK_TAPE_TEST_KILL_AFTER"] = "written";
  EXPECT_EQ(run(archive_line()), 128 + SIGKILL) << output_;
  env_.erase("VELK_TAPE_TEST_KILL_AFTER");
  // As a kill inside SQLite's commit leaves it: a write begun, its journal beside the file.
  pid_t writer = ::fork();
  if (writer == 0) {
    sqlite3* db = nullptr;
    if (sqlite3_open((root_ / "catalogue.db").c_str(), &db) != SQLITE_OK) ::_exit(1);
    sqlite3_exec(db, "PRAGMA cache_size=1; BEGIN; DELETE FROM members;", nullptr, nullptr, nullptr);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(writer, &status, 0);
  ASSERT_TRUE(fs::exists(root_ / "catalogue.db-journal")) << "no journal was left to test";
  ASSERT_EQ(run({"ARCHIVE", "/RESUME"}), 0) << output_;
  EXPECT_TRUE(said("undone")) << output_;
  EXPECT_FALSE(fs::exists(root_ / "catalogue.db-journal"));
  ASSERT_EQ(restore("FIRST.ZIP"), 0) << output_;
  EXPECT_TRUE(said("going straight to byte")) << output_;
}

TEST_F(TapeArchive, ASecondRunAtOnceEndsAtOnce) {
  int held = ::open((root_ / "catalogue.db.archive.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const auto before = tree();
  EXPECT_EQ(run(archive_line()), 14) << output_;
  EXPECT_TRUE(said("another batch is running (TAPE ARCHIVE with ")) << output_;
  EXPECT_EQ(tree(), before);
  ::close(held);
}

}  // namespace
}  // namespace tape_test
