// The real TAPE on damaged and hostile input: FIFOs and other non-files where the table
// names an archive, a drive, a changer or the table itself, and where the lock file goes; the
// lock folder's checks; temporary files that killed restores left, swept by the next one.
#include "tape_device.h"
#include "tape_error.h"
#include "tape_fixture.h"

#include "as_nobody.h"

#include <functional>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <termios.h>

namespace tape_test {
namespace {

const char* kDoorLine[] = {"RESTORE", "C:\\FILES\\ONTAPE\\GAME.ZIP", "C:\\FILES\\RESTORED\\GAME.ZIP", "/O/P/-S/V=3"};
std::vector<std::string> door_line() { return {std::begin(kDoorLine), std::end(kDoorLine)}; }
std::vector<std::string> line_to(const std::string& dest, int volume = 3) {
  return {"RESTORE", "C:\\FILES\\ONTAPE\\GAME.ZIP", "C:\\FILES\\RESTORED\\" + dest, "/O/P/-S/V=" + std::to_string(volume)};
}

// The id of a process that has ended and been reaped.
std::string dead_pid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return std::to_string(pid);
}

class TapeFaults : public TapeTest {
 public:
  fs::path restored() { return root_ / "c" / "FILES" / "RESTORED"; }
  std::string path(const std::string& name) { return (root_ / name).string(); }
  // The lock file of a drive, by its documented name.
  fs::path lock_of(const std::string& device) {
    std::string name = "velk-tape";
    for (char c : fs::weakly_canonical(root_ / device).string()) name += c == '/' ? '_' : c;
    return root_ / "lock" / (name + ".lock");
  }
  // Everything a row made goes; the lock folder and the environment are as at the start.
  void fresh(const std::map<std::string, std::string>& start_env) {
    env_ = start_env;
    for (const auto& e : fs::directory_iterator(root_))
      if (e.path().filename() != "bin" && e.path().filename() != "c") fs::remove_all(e.path());
    fs::create_directories(root_ / "lock");
    fs::permissions(root_ / "lock", fs::perms(0755));
  }
  void fifo(const std::string& name) { ASSERT_EQ(::mkfifo((root_ / name).c_str(), 0600), 0) << name; }
};

struct fault_row {
  const char* what;
  std::function<void(TapeFaults&)> setup;
  int status;
  std::string says;
  bool as_unprivileged = false;  // TAPE as nobody when the test is root (as_nobody.h)
};

// A user and a group as TAPE names them: "nobody (uid 65534)", "group nogroup (gid 65534)".
std::string user_named(uid_t uid) {
  passwd* pw = ::getpwuid(uid);
  return (pw ? std::string(pw->pw_name) + " " : std::string("user ")) + "(uid " + std::to_string(uid) + ")";
}
std::string group_named(gid_t gid) {
  group* gr = ::getgrgid(gid);
  return "group " + (gr ? std::string(gr->gr_name) + " " : std::string()) + "(gid " + std::to_string(gid) + ")";
}

// Each of these hung TAPE for ever (the fixture fails a run silent for ten seconds) or used
// what it should not; now each is refused at once, naming the line and field to fix, before
// any mt or mtx has run.
TEST_F(TapeFaults, NonFilesAreRefusedWithoutWaiting) {
  install_stand_ins();
  const std::string table = path("volumes");
  auto image = [](TapeFaults& t) { write_archive(t.root_ / "tape.img", {{"GAME.ZIP", "x"}}); };
  const fault_row rows[] = {
      {"archive a FIFO",
       [](TapeFaults& t) {
         t.fifo("vol.fifo");
         t.volumes("\n3 archive=vol.fifo\n");
       },
       5,
       table + ":2: archive " + path("vol.fifo") + " is a FIFO, not a file: fix archive= to name the volume's archive file"},
      {"archive a folder",
       [](TapeFaults& t) {
         fs::create_directory(t.root_ / "vol");
         t.volumes("3 archive=vol\n");
       },
       5,
       table + ":1: archive " + path("vol") + " is a folder, not a file: fix archive="},
      {"archive a character device", [](TapeFaults& t) { t.volumes("3 archive=/dev/zero\n"); }, 5,
       table + ":1: archive /dev/zero is a character device, not a file: fix archive="},
      {"device a FIFO",
       [](TapeFaults& t) {
         t.fifo("drive");
         t.volumes("3 device=drive\n");
       },
       5,
       table + ":1: device " + path("drive") +
           " is a FIFO, not a tape drive or a tape image file: fix device= to name the drive, e.g. /dev/nst0"},
      {"device a folder",
       [](TapeFaults& t) {
         fs::create_directory(t.root_ / "drive");
         t.volumes("3 device=drive\n");
       },
       5,
       table + ":1: device " + path("drive") + " is a folder, not a tape drive or a tape image file"},
      {"changer a FIFO",
       [&](TapeFaults& t) {
         image(t);
         t.fifo("sg1");
         t.volumes("3 device=tape.img changer=sg1 slot=1\n");
       },
       5,
       table + ":1: changer " + path("sg1") +
           " is a FIFO, not a changer device or a file: fix changer= to name the changer, e.g. /dev/sg1"},
      {"a FIFO planted as the lock file",
       [&](TapeFaults& t) {
         image(t);
         ASSERT_EQ(::mkfifo(t.lock_of("tape.img").c_str(), 0644), 0);
         t.volumes("3 device=tape.img\n");
       },
       5, "the lock file " + lock_of("tape.img").string() + " for " + path("tape.img") + " is a FIFO, not a file: remove it"},
      {"a link planted as the lock file",
       [&](TapeFaults& t) {
         image(t);
         t.write_file(t.root_ / "victim", "victim");
         fs::create_symlink(t.root_ / "victim", t.lock_of("tape.img"));
         t.volumes("3 device=tape.img\n");
       },
       5, "the lock file " + lock_of("tape.img").string() + " for " + path("tape.img") + " is a symbolic link: remove it"},
      {"a lock folder every user may write",
       [&](TapeFaults& t) {
         image(t);
         fs::permissions(t.root_ / "lock", fs::perms(01777));
         t.volumes("3 device=tape.img\n");
       },
       5,
       "the lock folder " + path("lock") +
           " (VELK_TAPE_LOCK_DIR) is writable by every user, who could plant or hold its lock files: point "
           "VELK_TAPE_LOCK_DIR at a folder only the BBS's users may write"},
      {"a lock folder that is a FIFO",
       [&](TapeFaults& t) {
         image(t);
         t.fifo("lock.fifo");
         t.env_["VELK_TAPE_LOCK_DIR"] = t.path("lock.fifo");
         t.volumes("3 device=tape.img\n");
       },
       5, "the lock folder " + path("lock.fifo") + " (VELK_TAPE_LOCK_DIR) is not a folder: point VELK_TAPE_LOCK_DIR at"},
      {"the table a FIFO",
       [](TapeFaults& t) {
         t.fifo("table.fifo");
         t.env_["VELK_TAPE_VOLUMES"] = t.path("table.fifo");
       },
       3, "volume table " + path("table.fifo") + " (VELK_TAPE_VOLUMES) is a FIFO, not a file: name the table file itself"},
      // Not a missing file, nor one to name anew: whose it is, its mode, and whom TAPE runs as.
      {"archive a file TAPE's user may not read",
       [](TapeFaults& t) {
         write_archive(t.root_ / "vol.tar", {{"GAME.ZIP", "x"}});
         fs::permissions(t.root_ / "vol.tar", fs::perms::none);
         fs::permissions(t.root_, fs::perms(0755));  // nobody may reach the table and the file
         t.volumes("3 archive=vol.tar\n");
       },
       5,
       table + ":1: archive " + path("vol.tar") + " cannot be opened: Permission denied: " + path("vol.tar") +
           " belongs to " + user_named(::geteuid()) + ", " + group_named(::getegid()) +
           ", mode 0000 (---------), and TAPE runs as " + user_named(harness::unprivileged_uid()) + ", " +
           group_named(harness::unprivileged_gid()) +
           ", who may not read it; this is a permission problem, not a missing file: let that user read it (chmod, "
           "chgrp or chown), or run TAPE as a user who may",
       true},
  };
  const auto start_env = env_;
  std::string skipped;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    fresh(start_env);
    r.setup(*this);
    if (r.as_unprivileged) {
      // In a child that is nobody under root; its run's status, a line end, and what TAPE said.
      run_a_copy();
      std::string got = harness::in_child(
          [&] {
            if (::access((root_ / "vol.tar").c_str(), R_OK) == 0) return std::string("may read every file");
            return std::to_string(run(door_line())) + "\n" + output_;
          },
          true);
      if (got.rfind("in_child failed", 0) == 0 || got == "may read every file") {
        skipped += std::string(r.what) + ": " + (got == "may read every file" ? "TAPE's user may read a file of mode 0000" : got);
        continue;
      }
      output_ = got.substr(got.find('\n') + 1);
      EXPECT_EQ(std::atoi(got.c_str()), r.status) << output_;
    } else {
      EXPECT_EQ(run(door_line()), r.status) << output_;
    }
    EXPECT_NE(output_.find(r.says), std::string::npos) << output_;
    EXPECT_TRUE(commands().empty()) << commands()[0];
    EXPECT_TRUE(listing(restored()).empty());
  }
  if (!skipped.empty()) GTEST_SKIP() << "not run: " << skipped;
}

TEST_F(TapeFaults, ALinkAsTheLockFileLeavesItsTargetAlone) {
  install_stand_ins();
  write_archive(root_ / "tape.img", {{"GAME.ZIP", "x"}});
  volumes("3 device=tape.img\n");
  write_file(root_ / "victim", "victim");
  fs::create_symlink(root_ / "victim", lock_of("tape.img"));
  // Were the link followed, the target would be locked; a lock of the test's own shows not.
  int victim = ::open((root_ / "victim").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(victim, 0);
  ASSERT_EQ(::flock(victim, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(run(door_line()), 5) << output_;
  ::close(victim);
  EXPECT_EQ(read_file(root_ / "victim"), "victim");
  EXPECT_TRUE(fs::is_symlink(lock_of("tape.img")));
}

// TAPE's own default folder (used when VELK_TAPE_LOCK_DIR is unset), checked here in a
// folder of the test's instead of the system's /run/lock.
TEST_F(TapeFaults, TheDefaultLockFolderIsTapesOwnAndChecked) {
  std::optional<std::string> saved;
  if (const char* d = std::getenv("VELK_TAPE_LOCK_DIR")) saved = d;
  ::unsetenv("VELK_TAPE_LOCK_DIR");
  tape::lock_folder chosen = tape::find_lock_folder();
  if (saved) ::setenv("VELK_TAPE_LOCK_DIR", saved->c_str(), 1);
  EXPECT_TRUE(chosen.own);
  EXPECT_TRUE(chosen.path == "/run/lock/velk-tape" || chosen.path == "/tmp/velk-tape") << chosen.path;

  const fs::path own = root_ / "velk-tape";
  auto refusal = [](const fs::path& p, bool is_own) -> std::string {
    try {
      ::close(tape::open_lock_folder({p.string(), is_own}));
      return "";
    } catch (const tape::error& e) {
      EXPECT_EQ(e.code(), tape::status::device);
      return e.what();
    }
  };
  // Made when missing, for this user alone; found again by the next run.
  EXPECT_EQ(refusal(own, true), "");
  EXPECT_EQ(fs::status(own).permissions(), fs::perms::owner_all);
  EXPECT_EQ(refusal(own, true), "");

  struct folder_row {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string own_says;  // as TAPE's default folder; empty: accepted
    std::string set_says;  // as VELK_TAPE_LOCK_DIR
  };
  const std::string p = (root_ / "x").string();
  const std::string fix = ": remove it, or set VELK_TAPE_LOCK_DIR to a folder only the BBS's users may write";
  std::vector<folder_row> rows = {
      {"a folder of the BBS's group", [](const fs::path& f) { fs::create_directory(f); fs::permissions(f, fs::perms(02770)); },
       "", ""},
      {"writable by every user", [](const fs::path& f) { fs::create_directory(f); fs::permissions(f, fs::perms(01777)); },
       "the lock folder " + p + " is writable by every user, who could plant or hold its lock files" + fix,
       "the lock folder " + p + " (VELK_TAPE_LOCK_DIR) is writable by every user"},
      {"a link to a good folder", [&](const fs::path& f) { fs::create_directory_symlink(own, f); },
       "the lock folder " + p + " is a symbolic link" + fix, ""},
      {"a file", [](const fs::path& f) { std::ofstream(f) << "x"; }, "the lock folder " + p + " is not a folder" + fix,
       "the lock folder " + p + " (VELK_TAPE_LOCK_DIR) is not a folder: point VELK_TAPE_LOCK_DIR at"},
      {"a FIFO", [](const fs::path& f) { ::mkfifo(f.c_str(), 0600); }, "the lock folder " + p + " is not a folder" + fix,
       "the lock folder " + p + " (VELK_TAPE_LOCK_DIR) is not a folder"},
  };
  if (::geteuid() == 0)  // only root can give a folder to another user
    rows.push_back({"another user's",
                    [](const fs::path& f) {
                      fs::create_directory(f);
                      ASSERT_EQ(::chown(f.c_str(), harness::kNobody, harness::kNogroup), 0);
                    },
                    "the lock folder " + p + " belongs to user " + std::to_string(harness::kNobody) +
                        ", not to this user or root" + fix,
                    ""});
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove_all(root_ / "x");
    r.make(root_ / "x");
    std::string as_own = refusal(root_ / "x", true), as_set = refusal(root_ / "x", false);
    if (r.own_says.empty()) EXPECT_EQ(as_own, "");
    else EXPECT_EQ(as_own.substr(0, r.own_says.size()), r.own_says);
    if (r.set_says.empty()) EXPECT_EQ(as_set, "");
    else EXPECT_EQ(as_set.substr(0, r.set_says.size()), r.set_says);
  }
}

// Names in the restore folder, each made as a file unless it says folder: only the
// temporary files of restores that have ended, unclaimed, go.
TEST_F(TapeFaults, OnlyTemporariesOfEndedRestoresAreSwept) {
  write_archive(root_ / "v.tar", {{"GAME.ZIP", binary_data(5000, 4)}});
  volumes("3 archive=v.tar root=C:\\FILES\\ONTAPE\\\n");
  const std::string dead = dead_pid(), live = std::to_string(::getpid());
  struct name_row {
    std::string name;
    bool gone;
  };
  const name_row rows[] = {
      {".BIG.ZIP.TAPE-" + dead + "-a1B2c3", true},
      {".GAME.ZIP.TAPE-" + dead + "-Qx81zz", true},
      {".BIG.ZIP.TAPE-" + live + "-a1B2c3", false},  // a restore that has only just made it
      {".OLD.ZIP.TAPE-" + dead + "-claim0", false},  // claimed: the test holds its lock
      {".TAPE-" + dead + "-a1B2c3", false},
      {"BIG.ZIP.TAPE-" + dead + "-a1B2c3", false},
      {".BIG.ZIP.TAPE-" + dead + "-a1B2c3.ZIP", false},
      {".BIG.ZIP.TAPE-notes", false},
      {".dsz-" + dead + "-a1B2c3", false},
      {"BIG.ZIP", false},
  };
  for (const auto& r : rows) write_file(restored() / r.name, "partial");
  const std::string folder = ".DIR.TAPE-" + dead + "-fold00";  // of the pattern, but a folder
  fs::create_directory(restored() / folder);
  int claimed = ::open((restored() / (".OLD.ZIP.TAPE-" + dead + "-claim0")).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(claimed, 0);
  ASSERT_EQ(::flock(claimed, LOCK_EX | LOCK_NB), 0);

  EXPECT_EQ(run(door_line()), 0) << output_;
  ::close(claimed);
  std::vector<std::string> expected{"GAME.ZIP", folder};
  for (const auto& r : rows)
    if (!r.gone) expected.push_back(r.name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listing(restored()), expected);
}

// A restore killed outright (SIGKILL: no handler runs) leaves its temporary file; a restore
// into the folder meanwhile keeps it, since its run is alive, and the first restore after
// the run has died removes it.
TEST_F(TapeFaults, AKilledRestoresTemporaryGoesWithTheNextRestore) {
  install_stand_ins();
  pty_drive drive;
  ASSERT_FALSE(drive.device().empty());
  write_archive(root_ / "whole.tar", {{"GAME.ZIP", binary_data(100000, 3)}}, "ustar");
  volumes("3 device=" + drive.device() + " root=C:\\FILES\\ONTAPE\\\n4 archive=whole.tar root=C:\\FILES\\ONTAPE\\\n");

  int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(::inotify_add_watch(watch, restored().c_str(), IN_CREATE), 0);
  auto killed = start(door_line());
  const std::string killed_pid = std::to_string(killed.pid());
  ASSERT_TRUE(drive.feed(read_file(root_ / "whole.tar").substr(0, 512 + 20000))) << "TAPE never read the drive";
  ASSERT_TRUE(harness::wait_readable(watch)) << "no temporary file was made";
  ::close(watch);
  auto left = listing(restored());
  ASSERT_EQ(left.size(), 1u);
  const std::string temporary = left[0];
  EXPECT_EQ(temporary.rfind(".GAME.ZIP.TAPE-" + killed_pid + "-", 0), 0u) << temporary;

  EXPECT_EQ(run(line_to("OTHER.ZIP", 4)), 0) << output_;
  EXPECT_EQ(listing(restored()), (std::vector<std::string>{temporary, "OTHER.ZIP"}));

  ::kill(killed.pid(), SIGKILL);
  EXPECT_EQ(killed.finish(), 128 + SIGKILL);
  EXPECT_EQ(listing(restored()), (std::vector<std::string>{temporary, "OTHER.ZIP"}));

  EXPECT_EQ(run(line_to("GAME.ZIP", 4)), 0) << output_;
  EXPECT_EQ(listing(restored()), (std::vector<std::string>{"GAME.ZIP", "OTHER.ZIP"}));
  EXPECT_TRUE(read_file(restored() / "GAME.ZIP") == binary_data(100000, 3));
}

}  // namespace
}  // namespace tape_test
