// write_all against full pipes and sockets, signals and hooks; replace_file's choice of
// way and what a failure leaves behind.
#include "host_write.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "as_nobody.h"
#include "host_leftovers.h"
#include "in_temp_tree.h"

namespace fs = std::filesystem;
using harness::as_unprivileged;
using harness::running_as_root;

namespace {

std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

std::string read_all(int fd) {
  std::string got;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<std::size_t>(n));
  return got;
}

// A pipe whose writing end takes no more: filled to the brim, nobody reading.
struct full_pipe {
  int fds[2] = {-1, -1};
  std::size_t held = 0;
  explicit full_pipe(bool nonblocking_end = true) {
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) std::abort();
    std::string chunk(65536, 'f');
    for (ssize_t n; (n = ::write(fds[1], chunk.data(), chunk.size())) > 0;) held += static_cast<std::size_t>(n);
    if (!nonblocking_end) ::fcntl(fds[1], F_SETFL, 0);
  }
  ~full_pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
};

TEST(WriteAll, EveryByteArrivesInOrderThroughAFullDescriptor) {
  // A 1 MiB buffer through a pipe (the writing end non-blocking) and a blocking socket
  // (sent without waiting); the other end is read only once the writer had to wait, then
  // EAGAIN and short writes come all along the way.
  const std::string data = pattern(1 << 20);
  for (bool socket : {false, true}) {
    int fds[2];
    if (socket) ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    else ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    if (!socket) ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    std::string got;
    std::thread reader;
    int waits = 0;
    host::write_wait how;
    how.socket = socket;
    how.on_wait = [&] {
      if (++waits == 1) reader = std::thread([&] { got = read_all(fds[0]); });
      return 1000;
    };
    host::write_result r = host::write_all(fds[1], data, how);
    ::close(fds[1]);
    if (reader.joinable()) reader.join();
    ::close(fds[0]);
    EXPECT_TRUE(r.ok()) << socket;
    EXPECT_EQ(r.written, data.size()) << socket;
    EXPECT_TRUE(got == data) << "socket " << socket << ": " << got.size() << " bytes arrived";
    EXPECT_GT(waits, 0) << "the descriptor was never full; the test shows nothing";
  }
}

TEST(WriteAll, AFullDescriptorEndsByTheTimeBoundOrTheHook) {
  struct end_case {
    const char* name;
    int timeout_ms;
    int stop_at_call;  // the hook's answer turns negative at this call; 0: no hook
    host::write_end end;
  };
  const end_case cases[] = {
      {"time bound, no hook", 30, 0, host::write_end::timed_out},
      {"no wait at all", 0, 0, host::write_end::timed_out},
      {"time bound before the hook's wait", 30, 1000, host::write_end::timed_out},
      {"hook stops at once", -1, 1, host::write_end::stopped},
      {"hook stops later", -1, 3, host::write_end::stopped},
  };
  for (const auto& c : cases) {
    full_pipe line;
    int calls = 0;
    host::write_wait how;
    how.timeout_ms = c.timeout_ms;
    if (c.stop_at_call > 0) how.on_wait = [&] { return ++calls >= c.stop_at_call ? -1 : 5; };
    host::write_result r = host::write_all(line.fds[1], "more", how);
    EXPECT_EQ(r.end, c.end) << c.name;
    EXPECT_EQ(r.written, 0u) << c.name;
    if (c.end == host::write_end::stopped) {
      EXPECT_EQ(calls, c.stop_at_call) << c.name;
    }
  }
}

TEST(WriteAll, AZeroBoundWritesWhatGoesNowAndSaysHowMuch) {
  // As a relay moves what a descriptor takes and polls for the rest: the part written is
  // the start of the data, and nothing waits.
  const std::string data = pattern(4 << 20);
  for (bool socket : {false, true}) {
    int fds[2];
    if (socket) ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    else ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    int waits = 0;
    host::write_wait how;
    how.timeout_ms = 0;
    how.socket = socket;
    how.on_wait = [&] { return ++waits, 60000; };
    host::write_result r = host::write_all(fds[1], data, how);
    ::close(fds[1]);
    std::string got = read_all(fds[0]);
    ::close(fds[0]);
    EXPECT_EQ(r.end, host::write_end::timed_out) << socket;
    EXPECT_GT(r.written, 0u) << socket;
    EXPECT_LT(r.written, data.size()) << socket;
    EXPECT_TRUE(got == data.substr(0, r.written)) << socket << ": " << got.size() << " of " << r.written;
    EXPECT_EQ(waits, 1) << "asked once, then the bound ends it";
  }
}

TEST(WriteAll, InputOnAWakeDescriptorAsksTheHookAtOnce) {
  full_pipe line;
  int wake[2];
  ASSERT_EQ(::pipe2(wake, O_CLOEXEC | O_NONBLOCK), 0);
  int calls = 0;
  host::write_wait how;
  how.timeout_ms = 30000;  // reached only if the wake descriptor were not watched
  const int watched[] = {wake[0]};
  how.wake_fds = watched;
  how.on_wait = [&] {
    if (++calls == 1) {
      (void)!::write(wake[1], "k", 1);  // as a caller's key arriving while output waits
      return 60000;
    }
    char c;
    EXPECT_EQ(::read(wake[0], &c, 1), 1);
    return -1;
  };
  host::write_result r = host::write_all(line.fds[1], "more", how);
  EXPECT_EQ(r.end, host::write_end::stopped);
  EXPECT_EQ(calls, 2);
  ::close(wake[0]);
  ::close(wake[1]);
}

void on_alarm(int) {}

TEST(WriteAll, ASignalDuringABlockingWriteAsksTheHook) {
  // A blocking descriptor never says EAGAIN; a signal (as a hang-up would) interrupts the
  // write, and the hook decides.
  full_pipe line(false);
  struct sigaction sa {}, old {};
  sa.sa_handler = on_alarm;
  ::sigaction(SIGALRM, &sa, &old);  // no SA_RESTART, as the kit's handlers
  itimerval every{{0, 20000}, {0, 20000}}, off{};
  ::setitimer(ITIMER_REAL, &every, nullptr);
  int calls = 0;
  host::write_wait how;
  how.on_wait = [&] { return ++calls >= 2 ? -1 : 1000; };
  host::write_result r = host::write_all(line.fds[1], pattern(100000), how);
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &old, nullptr);
  EXPECT_EQ(r.end, host::write_end::stopped);
  EXPECT_EQ(calls, 2);
}

TEST(WriteAll, AGoneReaderIsAnErrorNotASignal) {
  for (bool socket : {false, true}) {
    int fds[2];
    if (socket) ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    else ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    void (*before)(int) = socket ? std::signal(SIGPIPE, SIG_DFL) : std::signal(SIGPIPE, SIG_IGN);
    host::write_wait how;
    how.socket = socket;  // MSG_NOSIGNAL: no SIGPIPE, even where it is not ignored
    host::write_result r = host::write_all(fds[1], "bytes", how);
    std::signal(SIGPIPE, before);
    ::close(fds[1]);
    EXPECT_EQ(r.end, host::write_end::failed) << socket;
    EXPECT_EQ(r.error, EPIPE) << socket;
  }
}

// --- replace_file ---------------------------------------------------------------------

class Replace : public TempTree {
 protected:
  std::string at(const std::string& rel) { return (root_ / rel).string(); }
  ino_t inode(const std::string& rel) {
    struct stat st {};
    ::stat(at(rel).c_str(), &st);
    return st.st_ino;
  }
  // Every name in the folder, so a temporary file left behind shows.
  std::vector<std::string> names(const std::string& rel = "") {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root_ / rel)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

std::string describe(const host::save_report& r) {
  static const char* kWay[] = {"refused", "create", "replace", "in_place"};
  return std::string(kWay[static_cast<int>(r.way)]) + " " + r.target + (r.ok() ? "" : ": " + r.message());
}

TEST_F(Replace, TheWayFollowsWhatARenameWouldKeep) {
  write("own", "old");
  write("linked", "old");
  fs::create_hard_link(at("linked"), at("second_name"));
  write("readonly", "old");
  fs::permissions(at("readonly"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::create_directory(at("folder"));
  fs::create_symlink("own", at("link_to_own"));
  fs::create_symlink("not_yet", at("dangling"));
  fs::create_symlink("loop_b", at("loop_a"));
  fs::create_symlink("loop_a", at("loop_b"));
  struct way_case {
    const char* path;
    host::save_way way;
    const char* target;  // relative; the path itself when empty
    const char* said;    // in the message of a refusal
  };
  const way_case cases[] = {
      {"new_file", host::save_way::create, "", ""},
      {"own", host::save_way::replace, "", ""},
      {"linked", host::save_way::in_place, "", ""},
      {"readonly", host::save_way::refused, "", "is read-only (mode 0444)"},
      {"folder", host::save_way::refused, "", "is a folder or a device, not a file"},
      {"no_folder/file", host::save_way::refused, "", "does not exist"},
      {"link_to_own", host::save_way::replace, "own", ""},
      {"dangling", host::save_way::create, "not_yet", ""},
      {"loop_a", host::save_way::refused, "", "loop of symbolic links"},
  };
  for (const auto& c : cases) {
    host::save_report r = host::check_replace(at(c.path));
    EXPECT_EQ(r.way, c.way) << c.path << ": " << describe(r);
    EXPECT_EQ(r.target, at(*c.target ? c.target : c.path)) << c.path;
    if (*c.said) {
      EXPECT_NE(r.message().find(c.said), std::string::npos) << c.path << ": " << r.message();
    }
    EXPECT_EQ(r.ok(), c.way != host::save_way::refused) << c.path;
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"dangling", "folder", "link_to_own", "linked", "loop_a", "loop_b",
                                               "own", "readonly", "second_name"}))
      << "the check wrote nothing";
}

TEST_F(Replace, TheWayForAUserWithoutRootsRights) {
  // A read-only folder, as an unprivileged user sees it: a file there is written in
  // place, and none can be created; a file of another user is in place when this user
  // may write it, refused with its owner named when not.
  const uid_t me = harness::unprivileged_uid();
  const gid_t my_group = harness::unprivileged_gid();
  fs::permissions(root_, fs::perms::all);  // reachable for nobody
  fs::create_directory(at("ro"));
  write("ro/mine", "old");
  ASSERT_EQ(::chown(at("ro/mine").c_str(), me, my_group), 0);
  fs::permissions(at("ro"), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  write("theirs_group", "old");
  write("theirs_private", "old");
  if (running_as_root()) {
    ASSERT_EQ(::chown(at("theirs_group").c_str(), 0, my_group), 0);
    ::chmod(at("theirs_group").c_str(), 0664);
    ::chmod(at("theirs_private").c_str(), 0644);
  }
  struct way_case {
    const char* path;
    bool needs_root;  // another user's file can only be made by root
    host::save_way way;
    const char* said;
  };
  const way_case cases[] = {
      {"ro/mine", false, host::save_way::in_place, ""},
      {"ro/new", false, host::save_way::refused, "does not let this user create new"},
      {"theirs_group", true, host::save_way::in_place, ""},
      {"theirs_private", true, host::save_way::refused, "belongs to user 0"},
  };
  for (const auto& c : cases) {
    if (c.needs_root && !running_as_root()) continue;
    std::string path = at(c.path);
    std::string got = as_unprivileged([&] {
      host::save_report r = host::check_replace(path);
      return std::to_string(static_cast<int>(r.way)) + "|" + r.message();
    });
    ASSERT_NE(got.find('|'), std::string::npos) << got;
    EXPECT_EQ(std::stoi(got), static_cast<int>(c.way)) << c.path << ": " << got;
    EXPECT_NE(got.find(c.said), std::string::npos) << c.path << ": " << got;
  }
  fs::permissions(at("ro"), fs::perms::owner_all);
}

TEST_F(Replace, EachWayLeavesTheNewContentAndNothingElse) {
  write("own", "old content");
  ::chmod(at("own").c_str(), 0640);
  write("linked", "old content");
  fs::create_hard_link(at("linked"), at("second_name"));
  ino_t own = inode("own"), linked = inode("linked");
  mode_t mask = ::umask(022);

  EXPECT_TRUE(host::replace_file(at("new_file"), "fresh").ok());
  EXPECT_TRUE(host::replace_file(at("own"), "new").ok());
  EXPECT_TRUE(host::replace_file(at("linked"), "a longer new content").ok());
  ::umask(mask);

  EXPECT_EQ(read("new_file"), "fresh");
  EXPECT_EQ(fs::status(at("new_file")).permissions(), static_cast<fs::perms>(0644));
  EXPECT_EQ(read("own"), "new");
  EXPECT_NE(inode("own"), own) << "replaced by a rename";
  EXPECT_EQ(fs::status(at("own")).permissions(), static_cast<fs::perms>(0640));
  EXPECT_EQ(read("second_name"), "a longer new content");
  EXPECT_EQ(inode("linked"), linked);
  EXPECT_EQ(fs::hard_link_count(at("linked")), 2u);
  EXPECT_TRUE(host::replace_file(at("linked"), "short").ok());
  EXPECT_EQ(read("second_name"), "short") << "cut to its new length";
  EXPECT_EQ(names(), (std::vector<std::string>{"linked", "new_file", "own", "second_name"}));
}

TEST_F(Replace, AFileThatCannotGrowKeepsItsOldContent) {
  // A size limit stands in for a full disk: the new content does not fit. Through a
  // temporary file and in place alike, the old content stays and the message says so.
  write("own", std::string(100, 'o'));
  write("linked", std::string(100, 'o'));
  fs::create_hard_link(at("linked"), at("second_name"));
  std::string own = at("own"), linked = at("linked");
  std::string said = harness::in_child([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit small{150, 150};
    ::setrlimit(RLIMIT_FSIZE, &small);
    std::string out;
    for (const std::string& path : {own, linked}) {
      host::save_report r = host::replace_file(path, std::string(200, 'n'));
      out += std::to_string(static_cast<int>(r.way)) + " " + std::to_string(r.error) + " " + r.message() + "\n";
    }
    return out;
  });
  EXPECT_EQ(read("own"), std::string(100, 'o'));
  EXPECT_EQ(read("second_name"), std::string(100, 'o'));
  EXPECT_NE(said.find(std::to_string(static_cast<int>(host::save_way::replace)) + " " + std::to_string(EFBIG)),
            std::string::npos)
      << said;
  EXPECT_NE(said.find(std::to_string(static_cast<int>(host::save_way::in_place)) + " " + std::to_string(EFBIG)),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("ulimit -f"), std::string::npos) << said;
  EXPECT_NE(said.find("left as it was"), std::string::npos) << said;
  EXPECT_EQ(names(), (std::vector<std::string>{"linked", "own", "second_name"})) << "no temporary file left";
}

TEST_F(Replace, AFileLargerThanTheSizeLimitIsNotOverwrittenInPart) {
  // A size limit refuses writes past it even over old bytes, so a file of the same length
  // written in place would get its new head and keep its old tail: it is left as it was.
  write("linked", std::string(300, 'o'));
  fs::create_hard_link(at("linked"), at("second_name"));
  std::string linked = at("linked");
  std::string said = harness::in_child([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit small{150, 150};
    ::setrlimit(RLIMIT_FSIZE, &small);
    host::save_report r = host::replace_file(linked, std::string(300, 'n'));
    return std::to_string(static_cast<int>(r.way)) + " " + std::to_string(r.error) + " " + r.message();
  });
  EXPECT_EQ(read("second_name"), std::string(300, 'o'));
  EXPECT_NE(said.find(std::to_string(static_cast<int>(host::save_way::in_place)) + " " + std::to_string(EFBIG)),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("left as it was"), std::string::npos) << said;
}

}  // namespace

// A run killed while replace_file writes its temporary (here by the kernel, for passing its
// file size limit) leaves it in the form a sweep of the folder knows and takes.
TEST_F(Replace, ATemporaryOfARunKilledMidWriteIsSwept) {
  write("X.REQ", "old");
  pid_t run = ::fork();
  if (run == 0) {
    rlimit none{0, 0}, small{1 << 20, 1 << 20};
    ::setrlimit(RLIMIT_CORE, &none);
    ::setrlimit(RLIMIT_FSIZE, &small);
    std::signal(SIGXFSZ, SIG_DFL);
    host::replace_file(at("X.REQ"), pattern(std::size_t{4} << 20));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(run, &status, 0), run);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  std::vector<std::string> left = names();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].substr(0, left[0].size() - 6), ".X.REQ.velk-" + std::to_string(run) + "-");
  host::sweep_leftovers(root_.string(), host::is_replace_stem, host::temporary_kind::file);
  EXPECT_EQ(names(), std::vector<std::string>{"X.REQ"});
  EXPECT_EQ(read("X.REQ"), "old");
}
