// The real TAPE in a temporary folder: archives written with libarchive's writer, a volume
// table, stand-in mt and mtx on PATH that record their arguments, and runs of the program
// whose output is read as it comes.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "as_nobody.h"
#include "patience.h"
#include "pty_drive.h"
#include "temp_tree.h"
#include "test_archive.h"

extern char** environ;

namespace tape_test {

namespace fs = std::filesystem;
using test_archive::binary_data;
using test_archive::kind;
using test_archive::member;
using test_archive::write_archive;
using test_archive::write_linked;

// A TAPE started in the background, its standard output and error read through one pipe.
class running {
 public:
  running(pid_t pid, int out) : pid_(pid), out_(out) {}
  running(running&& o) noexcept : pid_(std::exchange(o.pid_, -1)), out_(std::exchange(o.out_, -1)), timed_out_(o.timed_out_), output(std::move(o.output)) {}
  ~running() {
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

  // Reads until the output holds text; false at its end or after a silence of a whole run's
  // guard (harness::kRunMs).
  bool read_until(const std::string& text) {
    while (output.find(text) == std::string::npos) {
      if (!harness::wait_readable(out_, harness::kRunMs)) {
        timed_out_ = true;
        return false;
      }
      char buffer[4096];
      ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) return false;
      output.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  // Reads the rest of the output and the exit status; a TAPE still silent after the guard
  // is killed, so a hang fails the test instead of stopping the suite.
  int finish() {
    read_until(std::string(1, '\0'));  // no NUL is ever printed: reads to the end
    if (timed_out_) {
      ADD_FAILURE() << "TAPE hung";
      ::kill(pid_, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    wait_for_recorder();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // The processes that record volumes in the catalogue after a restore read them in order,
  // as TAPE named them ("in the background (process N)"), awaited: the next run finds their
  // entries.
  void wait_for_recorder() {
    const std::string mark = "in the background (process ";
    for (std::size_t at = 0; (at = output.find(mark, at)) != std::string::npos; at += mark.size()) {
      pid_t recorder = static_cast<pid_t>(std::atol(output.c_str() + at + mark.size()));
      if (!harness::wait_ended(recorder, harness::kRunMs)) ADD_FAILURE() << "the recorder " << recorder << " did not end";
    }
  }

 private:
  pid_t pid_;
  int out_;
  bool timed_out_ = false;

 public:
  std::string output;
};

class TapeTest : public ::testing::Test {
 public:
  void SetUp() override {
    tree_ = std::make_unique<harness::temp_tree>("tape");
    root_ = tree_->root();
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "lock");
    fs::create_directories(root_ / "c" / "FILES" / "RESTORED");
    env_["VELK_TAPE_VOLUMES"] = (root_ / "volumes").string();
    env_["VELK_TAPE_LOCK_DIR"] = (root_ / "lock").string();
    env_["VELK_DRIVE_C"] = (root_ / "c").string();
    env_["VELK_PAUSE_SCALE"] = "0";
    env_["PATH"] = (root_ / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    env_["TAPE_LOG"] = (root_ / "commands.log").string();
  }

  void write_file(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void volumes(const std::string& text) { write_file(root_ / "volumes", text); }

  // Stand-in mt and mtx: each call adds "PARENT-PID mt ARGS" to the log. mtx status prints
  // the file mtx.status; a tool fails with exit status 1 when its call matches $FAIL_<tool>.
  void install_stand_ins() {
    const char* script =
        "#!/bin/sh\n"
        "tool=$(basename \"$0\")\n"
        "echo \"$PPID $tool $*\" >> \"$TAPE_LOG\"\n"
        "eval fail=\\$FAIL_$tool\n"
        "if [ -n \"$fail\" ] && [ \"$*\" = \"$fail\" ]; then echo \"$tool: refused\" >&2; exit 1; fi\n"
        "if [ \"$tool\" = mtx ] && [ \"$3\" = status ]; then cat \"$(dirname \"$TAPE_LOG\")/mtx.status\"; fi\n"
        "if [ \"$tool\" = mt ] && [ \"$3\" = tell ]; then echo \"At block ${TELL_BLOCK:-0}.\"; fi\n"
        // The first mt of a run given HOLD says on the FIFO $HOLD.ready that it has started, then
        // waits for a line on the FIFO $HOLD.
        "if [ \"$tool\" = mt ] && [ -n \"$HOLD\" ] && mkdir \"$HOLD.taken\" 2>/dev/null; then\n"
        "  echo ready > \"$HOLD.ready\"; read go < \"$HOLD\"\n"
        "fi\n"
        "exit 0\n";
    for (const char* tool : {"mt", "mtx"}) {
      write_file(root_ / "bin" / tool, script);
      fs::permissions(root_ / "bin" / tool, fs::perms::owner_all);
    }
  }
  // The stand-in mt of a run started with {"HOLD", path} says on path.ready that it has
  // started and then waits until release() is called.
  struct mt_hold {
    explicit mt_hold(const fs::path& at) : path(at.string()) {
      EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
      EXPECT_EQ(::mkfifo((path + ".ready").c_str(), 0600), 0);
      // Both ends opened without blocking: the hold read-write, the ready for reading.
      go = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      ready = ::open((path + ".ready").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      EXPECT_GE(go, 0);
      EXPECT_GE(ready, 0);
    }
    ~mt_hold() {
      ::close(go);
      ::close(ready);
    }
    bool reached() { return harness::wait_readable(ready); }
    void release() { EXPECT_EQ(::write(go, "go\n", 3), 3); }
    std::string path;
    int go = -1, ready = -1;
  };

  std::vector<std::string> commands() {
    std::vector<std::string> lines;
    std::ifstream in(root_ / "commands.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Starts TAPE with the words and extra environment, its standard input /dev/null or `in`.
  running start(const std::vector<std::string>& words, const std::map<std::string, std::string>& extra_env = {},
                int in = -1) {
    std::vector<std::string> args{tape_program_};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto vars = env_;
    for (const auto& [k, v] : extra_env) vars[k] = v;
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      if (vars.count(entry.substr(0, entry.find('='))) == 0) env_text.push_back(entry);
    }
    for (const auto& [k, v] : vars) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
    else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, root_.c_str());
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    return running(pid, out[0]);
  }
  // Runs TAPE to its end: exit status, and what it printed in output_.
  int run(const std::vector<std::string>& words) {
    auto r = start(words);
    int status = r.finish();
    output_ = r.output;
    return status;
  }

  // Files in a folder other than the expected, e.g. a temporary file left behind.
  std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Whether the last run's output holds the text.
  bool said(const std::string& text) const { return output_.find(text) != std::string::npos; }

  // Runs TAPE as a user without root's rights (as_nobody.h: nobody, when the test is root, and
  // the tree then nobody's but for `kept`), so a folder of mode 0555 means what it means for
  // the BBS's user; `limit` also sets a file size limit, as a full disk refuses writes.
  int run_as_user(const std::vector<std::string>& words, rlim_t limit = RLIM_INFINITY, const fs::path& kept = {}) {
    if (harness::running_as_root()) {
      run_a_copy();
      for (const auto& e : fs::recursive_directory_iterator(root_))
        if (!e.is_symlink() && e.path() != kept) ::chown(e.path().c_str(), harness::kNobody, harness::kNogroup);
      ::chown(root_.c_str(), harness::kNobody, harness::kNogroup);
    }
    std::string got = harness::in_child(
        [&] {
          rlimit size{limit, limit};
          ::setrlimit(RLIMIT_FSIZE, &size);
          return std::to_string(run(words)) + "\n" + output_;
        },
        true);
    if (got.rfind("in_child failed", 0) == 0) {
      ADD_FAILURE() << got;
      return -1;
    }
    output_ = got.substr(got.find('\n') + 1);
    return std::atoi(got.c_str());
  }

  // From now on runs a copy of TAPE in bin/, for runs as nobody (temp_tree::copy_program).
  void run_a_copy() { tape_program_ = tree_->copy_program(TAPE_PATH, "bin/TAPE"); }

  std::unique_ptr<harness::temp_tree> tree_;
  fs::path root_;
  std::map<std::string, std::string> env_;
  std::string output_;
  std::string tape_program_ = TAPE_PATH;
};

// TAPE with a catalogue on volumes of twelve members of 60,000 bytes, F00.BIN to F11.BIN,
// each with its own time, restored into C:\R\.
class CatalogueTest : public TapeTest {
 public:
  static constexpr time_t kStored = 981173106;  // 2001-02-03 04:05:06 UTC
  void SetUp() override {
    TapeTest::SetUp();
    fs::create_directories(restored());
    env_["TZ"] = "UTC";
  }
  fs::path restored() { return root_ / "c" / "R"; }
  static std::string name(int i) { return "files/F" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".BIN"; }
  static std::string data(int i) { return binary_data(60000, static_cast<unsigned>(100 + i)); }
  static std::vector<member> members() {
    std::vector<member> list;
    for (int i = 0; i < 12; ++i) list.push_back({name(i), data(i), kStored + i});
    return list;
  }
  bool said(const std::string& text) { return output_.find(text) != std::string::npos; }
  // A statement on the catalogue beside the table, as a sysop's sqlite3 would run it.
  void sql(const std::string& statement);
};

}  // namespace tape_test

#include <sqlite3.h>

inline void tape_test::CatalogueTest::sql(const std::string& statement) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((root_ / "catalogue.db").c_str(), &db), SQLITE_OK);
  char* why = nullptr;
  EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &why), SQLITE_OK) << (why ? why : "");
  sqlite3_free(why);
  sqlite3_close(db);
}
