// The sweep of what dead runs left: which names go and which stay, a claim that keeps its
// temporary, a run killed outright, and sweepers at once.
#include "host_leftovers.h"

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "in_temp_tree.h"

namespace {

namespace fs = std::filesystem;

bool test_stem(std::string_view stem) { return stem == ".t-"; }

// The id of a process that has ended and been reaped.
std::string dead_pid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return std::to_string(pid);
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct name_row {
  std::string name;
  bool folder;  // made as a folder (with a file inside), else as a file
  bool gone;    // after a sweep for files and one for folders
};

TEST_F(TempTree, OnlyTheExactNamesOfDeadRunsGo) {
  const std::string dead = dead_pid(), live = std::to_string(::getpid());
  const std::vector<name_row> rows = {
      {".t-" + dead + "-a1B2c3", false, true},
      {".t-" + dead + "-Zz09aA", true, true},
      {".t-" + live + "-a1B2c3", false, false},  // a run that has just made it, not yet claimed
      {".t-" + live + "-Zz09aA", true, false},
      {".t-" + dead + "-a1B2c", false, false},
      {".t-" + dead + "-a1B2c3d", false, false},
      {".t-" + dead + "-a1B2_3", false, false},
      {".t-" + dead + "a1B2c3", false, false},
      {".t-0" + dead + "-a1B2c3", false, false},
      {".t--a1B2c3", false, false},
      {".t-99999999999999999999-a1B2c3", false, false},
      {".t-x" + dead + "-a1B2c3", false, false},
      {"t-" + dead + "-a1B2c3", false, false},
      {".t-" + dead + "-a1B2c3.zip", false, false},
      {"GAME.ZIP", false, false},
  };
  for (const auto& r : rows) {
    if (r.folder) write(r.name + "/inside", "x");
    else write(r.name, "x");
  }
  // Of the pattern, but no file or folder of a run: each stays, and none is followed.
  write("outside", "kept");
  fs::create_symlink(root_ / "outside", ".t-" + dead + "-Link00");
  fs::create_directory_symlink(root_, ".t-" + dead + "-Link01");
  ASSERT_EQ(::mkfifo((".t-" + dead + "-Fifo00").c_str(), 0600), 0);

  host::sweep_leftovers(root_.string(), test_stem, host::temporary_kind::file);
  host::sweep_leftovers(".", test_stem, host::temporary_kind::folder);

  std::vector<std::string> expected{"outside", ".t-" + dead + "-Link00", ".t-" + dead + "-Link01", ".t-" + dead + "-Fifo00"};
  for (const auto& r : rows)
    if (!r.gone) expected.push_back(r.name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(root_), expected);
  EXPECT_EQ(read("outside"), "kept");
  EXPECT_EQ(read(".t-" + live + "-Zz09aA/inside"), "x");
}

TEST_F(TempTree, AFileSweptAsFilesOnlyAndAFolderAsFoldersOnly) {
  const std::string dead = dead_pid();
  write(".t-" + dead + "-file00", "x");
  write(".t-" + dead + "-fold00/inside", "x");
  host::sweep_leftovers(".", test_stem, host::temporary_kind::folder);
  EXPECT_EQ(names_in(root_), std::vector<std::string>{".t-" + dead + "-file00"});
  write(".t-" + dead + "-fold00/inside", "x");
  host::sweep_leftovers(".", test_stem, host::temporary_kind::file);
  EXPECT_EQ(names_in(root_), std::vector<std::string>{".t-" + dead + "-fold00"});
}

// A claim keeps its temporary even where the pid says nothing (here a pid that has ended, as
// a sweeper in another pid namespace would see it); once let go, the next sweep takes it.
TEST_F(TempTree, AClaimKeepsItsTemporary) {
  const std::string dead = dead_pid();
  for (auto kind : {host::temporary_kind::file, host::temporary_kind::folder}) {
    SCOPED_TRACE(kind == host::temporary_kind::file ? "file" : "folder");
    const std::string name = ".t-" + dead + "-claim0";
    if (kind == host::temporary_kind::file) write(name, "x");
    else fs::create_directory(name);
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    host::temporary_claim claim;
    ASSERT_EQ(claim.take(fd), 0);
    ::close(fd);  // the claim has a descriptor of its own
    host::sweep_leftovers(".", test_stem, kind);
    EXPECT_TRUE(fs::exists(name));
    host::temporary_claim moved = std::move(claim);
    EXPECT_FALSE(claim.held());
    host::sweep_leftovers(".", test_stem, kind);
    EXPECT_TRUE(fs::exists(name));
    moved.release();
    host::sweep_leftovers(".", test_stem, kind);
    EXPECT_FALSE(fs::exists(name));
  }
}

// A run makes and claims its temporary the way the programs do, then is killed outright.
TEST_F(TempTree, ARunKilledOutrightLeavesWhatTheNextSweepTakes) {
  int named[2], hold[2];
  ASSERT_EQ(::pipe(named), 0);
  ASSERT_EQ(::pipe(hold), 0);
  pid_t run = ::fork();
  if (run == 0) {
    ::close(named[0]);
    ::close(hold[1]);
    std::string path = host::temporary_template(".t-");
    int fd = ::mkstemp(path.data());
    host::temporary_claim claim;
    if (fd < 0 || claim.take(fd) != 0) ::_exit(1);
    if (::write(named[1], path.data(), path.size()) != static_cast<ssize_t>(path.size())) ::_exit(1);
    ::close(named[1]);
    char c;
    while (::read(hold[0], &c, 1) != 0) {
    }
    ::_exit(0);
  }
  ::close(named[1]);
  ::close(hold[0]);
  char buffer[256];
  ssize_t n = ::read(named[0], buffer, sizeof buffer);
  ::close(named[0]);
  ASSERT_GT(n, 0);
  const std::string name(buffer, static_cast<std::size_t>(n));
  EXPECT_EQ(name.substr(0, name.size() - 6), ".t-" + std::to_string(run) + "-");

  host::sweep_leftovers(".", test_stem, host::temporary_kind::file);
  EXPECT_TRUE(fs::exists(name)) << "the live run's file went";
  ::kill(run, SIGKILL);
  ::waitpid(run, nullptr, 0);
  ::close(hold[1]);
  EXPECT_TRUE(fs::exists(name));
  host::sweep_leftovers(".", test_stem, host::temporary_kind::file);
  EXPECT_FALSE(fs::exists(name));
}

// Eight sweepers let go at once over dead runs' files, some of them claimed: every unclaimed
// one goes, every claimed one stays, and no sweeper trips over another's removals.
TEST_F(TempTree, SweepersAtOnce) {
  const std::string dead = dead_pid();
  std::vector<host::temporary_claim> claims;
  std::vector<std::string> claimed;
  for (int i = 0; i < 200; ++i) {
    char letters[7];
    std::snprintf(letters, sizeof letters, "n%05d", i);
    const std::string name = ".t-" + dead + "-" + letters;
    write(name, std::string(100, 'x'));
    if (i % 5 != 0) continue;
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    claims.emplace_back();
    ASSERT_EQ(claims.back().take(fd), 0);
    ::close(fd);
    claimed.push_back(name);
  }
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> sweepers;
  for (int i = 0; i < 8; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      while (::read(gate[0], &c, 1) > 0) {
      }
      host::sweep_leftovers(".", test_stem, host::temporary_kind::file);
      ::_exit(0);
    }
    sweepers.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);  // lets them all go
  for (pid_t pid : sweepers) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::sort(claimed.begin(), claimed.end());
  EXPECT_EQ(names_in(root_), claimed);
}

}  // namespace

namespace {

bool test_name(std::string_view name) { return name.size() == 4 && name.substr(0, 2) == "k-"; }

void age(const std::string& name, int seconds) {
  auto when = fs::file_time_type::clock::now() - std::chrono::seconds(seconds);
  fs::last_write_time(name, when);
}

// What is kept on purpose goes once it is old, by its name and kind only, and never while
// its claim is held.
TEST_F(TempTree, AnAgedSweepTakesOnlyOldUnclaimedEntriesOfItsNames) {
  struct row {
    std::string name;
    int age_seconds;
    bool folder;
    bool claimed;
    bool gone;
  };
  const row rows[] = {
      {"k-01", 7200, true, false, true},   // older than the hour
      {"k-02", 60, true, false, false},    // young
      {"k-03", 7200, true, true, false},   // in use by a transfer
      {"k-04", 7200, false, false, false}, // a file where folders are kept
      {"x-05", 7200, true, false, false},  // not a name of the keep
  };
  std::vector<host::temporary_claim> claims;
  for (const row& r : rows) {
    if (r.folder) {
      fs::create_directory(r.name);
      write(r.name + "/part", "bytes");
    } else {
      write(r.name, "bytes");
    }
    age(r.name, r.age_seconds);
    if (r.claimed) {
      int fd = ::open(r.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      claims.emplace_back();
      ASSERT_EQ(claims.back().take(fd), 0);
      ::close(fd);
    }
  }
  host::sweep_aged(".", test_name, host::temporary_kind::folder, 3600);
  for (const row& r : rows) EXPECT_EQ(fs::exists(r.name), !r.gone) << r.name;
  claims.clear();
  host::sweep_aged(".", test_name, host::temporary_kind::folder, 3600);
  EXPECT_FALSE(fs::exists("k-03"));  // let go, and old
}

}  // namespace
