// TAPE ARCHIVE on a small area: which files move, the part written, catalogued and read
// back, the volume table, both listings and the restore folder afterwards; a run killed
// after each step, then finished or undone; a part that fails its check; the refusals.
#include "tape_fixture.h"

#include "config_record.h"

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
    for (const auto& [name, age] : std::vector<std::pair<std::string, time_t>>{
             {"OLD1.ZIP", kOld}, {"OLD2.ZIP", kOld + 86400}, {"OLD3.ZIP", kOld + 2 * 86400}, {"NEW.ZIP", 0}}) {
      write_file(rest() / name, content(name));
      if (age != 0) {
        timespec times[2] = {{age, 0}, {age, 0}};
        ::utimensat(AT_FDCWD, (rest() / name).c_str(), times, 0);
      }
    }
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
    // Not the catalogue (an undone run may leave an entry for a part no table names) nor
    // the test's own restores.
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      std::string name = e.path().filename().string();
      if (e.is_regular_file() && name != "commands.log" && name != "catalogue.db" && name.rfind("back-", 0) != 0)
        files[fs::relative(e.path(), root_).string()] = read_file(e.path());
    }
    return files;
  }
  bool said(const std::string& text) { return output_.find(text) != std::string::npos; }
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
  // Lines taken out of the disk listing; the others byte for byte, the continuation too.
  EXPECT_EQ(read_file(disk_listing()), " a continuation line\r\nNEW.ZIP  100  Brand new\r\n");
  // The tape listing keeps its lines and gains one for each moved file it lacked.
  EXPECT_EQ(read_file(tape_listing()),
            "FIRST.ZIP    17  01-01-00  The first one\r\nOLD1.ZIP  6000  01-01-00  Old one\r\n"
            "OLD2.ZIP  7000  01-01-00  Old two, on disk only\r\nOLD3.ZIP       300000  01-03-00\r\n");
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
    for (const char* name : {"OLD1.ZIP", "OLD2.ZIP", "OLD3.ZIP"}) {
      timespec times[2] = {{kOld, 0}, {kOld, 0}};
      ::utimensat(AT_FDCWD, (rest() / name).c_str(), times, 0);
    }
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
