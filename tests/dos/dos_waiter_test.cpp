// The waiter: descriptors' events as a table, signals before and during a wait, a wait
// interrupted by a handler set elsewhere, a wake on the self-pipe taken by someone else's
// poll. Each test catches signals of its own: what came stays noted for the process.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "host_waiter.h"

namespace {

// Two descriptors of a pipe or socket pair, closed at the end.
struct pair_fds {
  int a = -1, b = -1;
  ~pair_fds() {
    if (a >= 0) ::close(a);
    if (b >= 0) ::close(b);
  }
  void pipe() { ASSERT_EQ(::pipe2(&a, O_CLOEXEC), 0); }  // a reads, b writes
  void sockets() { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, &a), 0); }
  void close_b() {
    ::close(b);
    b = -1;
  }
};

void put_byte(int fd) { ASSERT_EQ(::write(fd, "x", 1), 1); }

// Whether thread tid of this process sleeps in one of these system calls, as
// /proc/self/task/TID/syscall shows it ("7 0x..." while in poll, "running" otherwise).
bool blocked_in(pid_t tid, std::initializer_list<long> calls) {
  std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  char text[64] = {};
  ssize_t n = fd >= 0 ? ::read(fd, text, sizeof text - 1) : -1;
  if (fd >= 0) ::close(fd);
  if (n <= 0 || text[0] < '0' || text[0] > '9') return false;
  long call = std::strtol(text, nullptr, 10);
  for (long c : calls)
    if (c == call) return true;
  return false;
}

// Whether signal n waits to be delivered to thread tid (its bit in SigPnd).
bool pending_for(pid_t tid, int n) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("SigPnd:")) return (std::stoull(line.substr(7), nullptr, 16) >> (n - 1) & 1) != 0;
  return false;
}

void until_blocked_in(pid_t tid, std::initializer_list<long> calls) {
  while (!blocked_in(tid, calls)) std::this_thread::yield();
}

const std::initializer_list<long> kPollCalls = {
#ifdef SYS_poll
    SYS_poll,
#endif
    SYS_ppoll};

TEST(Waiter, DescriptorsReportTheirEventsAsPollDoes) {
  struct row {
    const char* what;
    std::function<int(pair_fds&)> make;  // the descriptor to add
    short events;
    short also;       // added a second time with these, when not 0
    short expected;   // its revents
  };
  const row rows[] = {
      {"a byte waiting", [](pair_fds& p) { p.pipe(); put_byte(p.b); return p.a; }, POLLIN, 0, POLLIN},
      {"nothing waiting", [](pair_fds& p) { p.pipe(); return p.a; }, POLLIN, 0, 0},
      {"the writer gone", [](pair_fds& p) { p.pipe(); p.close_b(); return p.a; }, POLLIN, 0, POLLHUP},
      {"no events asked, the writer gone", [](pair_fds& p) { p.pipe(); p.close_b(); return p.a; }, 0, 0, POLLHUP},
      {"the caller's side shut", [](pair_fds& p) { p.sockets(); ::shutdown(p.b, SHUT_WR); return p.a; },
       POLLIN | POLLRDHUP, 0, POLLIN | POLLRDHUP},
      {"the caller's side shut, only its hang-up asked", [](pair_fds& p) { p.sockets(); ::shutdown(p.b, SHUT_WR); return p.a; },
       POLLRDHUP, 0, POLLRDHUP},
      {"room to write", [](pair_fds& p) { p.sockets(); return p.a; }, POLLOUT, 0, POLLOUT},
      {"one socket added for reading and for writing", [](pair_fds& p) { p.sockets(); put_byte(p.b); return p.a; },
       POLLIN, POLLOUT, POLLIN | POLLOUT},
      {"a number that is not open", [](pair_fds& p) { p.pipe(); int fd = p.a; ::close(p.a); p.a = -1; return fd; }, POLLIN, 0,
       POLLNVAL},
      {"no descriptor (-1)", [](pair_fds&) { return -1; }, POLLIN, 0, 0},
  };
  host::waiter& w = host::waiter::get();
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    pair_fds p;
    int fd = r.make(p);
    w.clear();
    w.add(fd, r.events);
    if (r.also != 0) w.add(fd, r.also);
    EXPECT_EQ(w.wait(0), r.expected != 0 ? 1 : 0);
    EXPECT_EQ(w.revents(fd), r.expected);
  }
}

TEST(Waiter, TheLastRoundsDescriptorsAreForgotten) {
  host::waiter& w = host::waiter::get();
  pair_fds p;
  p.pipe();
  put_byte(p.b);
  w.clear();
  w.add(p.a, POLLIN);
  ASSERT_EQ(w.wait(0), 1);
  w.clear();
  EXPECT_EQ(w.wait(0), 0);
  EXPECT_EQ(w.revents(p.a), 0);
}

// The race the self-pipe is for: a signal between one round and the next poll.
TEST(Waiter, ASignalBeforeTheWaitEndsItAtOnceAndOnlyThatOne) {
  host::waiter& w = host::waiter::get();
  ASSERT_TRUE(w.add_signal(SIGUSR1));
  pair_fds p;
  p.pipe();
  put_byte(p.b);
  w.clear();
  w.add(p.a, POLLIN);
  ::raise(SIGUSR1);
  pollfd woken{w.signal_fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&woken, 1, 0), 1);  // else the wait below would never end
  EXPECT_EQ(w.wait(-1), 2);            // the byte and the signal
  EXPECT_TRUE(w.signal(SIGUSR1));
  EXPECT_EQ(w.revents(p.a), POLLIN);

  w.clear();
  EXPECT_EQ(w.wait(0), 0);
  EXPECT_FALSE(w.signal(SIGUSR1));
  EXPECT_TRUE(w.ever_signalled(SIGUSR1));  // a hang-up is remembered
}

TEST(Waiter, ASignalDuringAWaitWithoutEndEndsIt) {
  host::waiter& w = host::waiter::get();
  ASSERT_TRUE(w.add_signal(SIGUSR2, 0));
  pid_t me = ::gettid();
  std::thread sender([&] {
    until_blocked_in(me, kPollCalls);
    ::syscall(SYS_tgkill, ::getpid(), me, SIGUSR2);
  });
  w.clear();
  int events = w.wait(-1);
  sender.join();
  EXPECT_EQ(events, 1);
  EXPECT_TRUE(w.signal(SIGUSR2));
  EXPECT_TRUE(w.ever_signalled(SIGUSR2));
}

// Another part of the program may have a handler of its own (the console's): poll ends with
// EINTR for it, and the wait goes on, not taken for a timeout.
int g_foreign_note = -1;
void foreign_handler(int) {
  int saved = errno;
  (void)!::write(g_foreign_note, "s", 1);
  errno = saved;
}

TEST(Waiter, AHandlerSetElsewhereDoesNotEndTheWait) {
  pair_fds note, line;
  note.pipe();
  line.pipe();
  g_foreign_note = note.b;
  struct sigaction sa {}, old {};
  sa.sa_handler = foreign_handler;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGPROF, &sa, &old);

  host::waiter& w = host::waiter::get();
  pid_t me = ::gettid();
  std::atomic<bool> returned{false};
  std::thread peer([&] {
    // Each step also ends when the wait has (wrongly) returned.
    while (!returned && !blocked_in(me, kPollCalls)) std::this_thread::yield();
    if (returned) return;
    ::syscall(SYS_tgkill, ::getpid(), me, SIGPROF);
    char c;
    (void)!::read(note.a, &c, 1);  // the handler has run, so that poll has ended
    while (!returned && !blocked_in(me, kPollCalls)) std::this_thread::yield();  // and the wait polls again
    put_byte(line.b);
  });
  w.clear();
  w.add(line.a, POLLIN);
  int events = w.wait(-1);
  returned = true;
  peer.join();
  ::sigaction(SIGPROF, &old, nullptr);
  EXPECT_EQ(events, 1);
  EXPECT_EQ(w.revents(line.a), POLLIN);
  EXPECT_FALSE(w.signal(SIGPROF));
}

// write_all's wait polls the self-pipe among its wake_fds; the hook then takes the signals.
TEST(Waiter, AWakeOnTheSignalPipeIsTakenBySomeoneElsesPoll) {
  host::waiter& w = host::waiter::get();
  ASSERT_TRUE(w.add_signal(SIGURG));
  ::raise(SIGURG);
  pollfd p{w.signal_fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 0), 1);
  EXPECT_TRUE(w.take_signals());
  EXPECT_TRUE(w.signal(SIGURG));
  EXPECT_EQ(::poll(&p, 1, 0), 0);  // emptied
  w.clear();
  EXPECT_EQ(w.wait(0), 0);         // and not told twice
  EXPECT_FALSE(w.take_signals());
}

// The kit's hang-up interrupts a blocking write (flags 0); dsz's signals let reads go on.
TEST(Waiter, TheFlagsSayWhetherABlockingCallIsInterrupted) {
  struct row {
    const char* what;
    int signal;
    int flags;
    bool interrupted;
  };
  const row rows[] = {
      {"a hang-up as the kit catches it", SIGXCPU, 0, true},
      {"a signal as dsz catches it", SIGXFSZ, SA_RESTART, false},
  };
  host::waiter& w = host::waiter::get();
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_TRUE(w.add_signal(r.signal, r.flags));
    w.take_signals();
    pair_fds p;
    p.pipe();
    pid_t me = ::gettid();
    std::atomic<bool> returned{false};
    std::thread peer([&] {
      until_blocked_in(me, {SYS_read});
      ::syscall(SYS_tgkill, ::getpid(), me, r.signal);
      while (pending_for(me, r.signal)) std::this_thread::yield();  // delivered: that read is over
      // Either the read has returned, or it has taken up again: then a byte ends it.
      while (!returned && !blocked_in(me, {SYS_read})) std::this_thread::yield();
      if (!returned) put_byte(p.b);
    });
    char c;
    ssize_t n = ::read(p.a, &c, 1);
    int error = errno;
    returned = true;
    peer.join();
    if (r.interrupted) {
      EXPECT_EQ(n, -1);
      EXPECT_EQ(error, EINTR);
    } else {
      EXPECT_EQ(n, 1);
    }
    EXPECT_TRUE(w.ever_signalled(r.signal));
  }
  w.take_signals();
}

}  // namespace
