#include "host_waiter.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <unistd.h>

namespace host {

namespace {

// Written by the handler, read outside it: sig_atomic_t flags and the pipe's write end,
// set before any handler is installed.
volatile sig_atomic_t g_ever[NSIG];
volatile sig_atomic_t g_pending[NSIG];
int g_pipe_write = -1;

void on_signal(int n) {
  int saved = errno;  // the interrupted code may be about to read errno
  if (n > 0 && n < NSIG) {
    g_ever[n] = 1;
    g_pending[n] = 1;
  }
  if (g_pipe_write >= 0) {
    char c = 0;
    (void)!::write(g_pipe_write, &c, 1);  // a full pipe wakes the wait anyway
  }
  errno = saved;
}

bool known(int n) { return n > 0 && n < NSIG; }

void empty_pipe(int fd) {
  char drain[64];
  while (::read(fd, drain, sizeof drain) > 0) {
  }
}

}  // namespace

waiter& waiter::get() {
  static waiter one;
  return one;
}

waiter::waiter() { polls_.push_back({-1, POLLIN, 0}); }

bool waiter::add_signal(int n, int sa_flags) {
  if (!known(n)) return false;
  if (pipe_read_ < 0) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) == 0) {
      pipe_read_ = p[0];
      g_pipe_write = p[1];
      polls_[0].fd = pipe_read_;
    }
  }
  if (std::find(caught_.begin(), caught_.end(), n) == caught_.end()) caught_.push_back(n);
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = sa_flags;
  ::sigaction(n, &sa, nullptr);
  return pipe_read_ >= 0;
}

void waiter::clear() { polls_.resize(1); }

void waiter::add(int fd, short events) {
  if (fd < 0) return;
  for (std::size_t i = 1; i < polls_.size(); ++i) {
    if (polls_[i].fd == fd) {
      polls_[i].events |= events;
      return;
    }
  }
  polls_.push_back({fd, events, 0});
}

int waiter::wait(int timeout_ms) {
  using clock = std::chrono::steady_clock;
  const clock::time_point end = clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    int left = -1;
    if (timeout_ms >= 0) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(end - clock::now()).count();
      left = static_cast<int>(std::max<long long>(ms, 0));
    }
    for (pollfd& p : polls_) p.revents = 0;
    int r = ::poll(polls_.data(), polls_.size(), left);
    if (r < 0 && errno != EINTR) return -1;
    // EINTR by a caught signal leaves its byte too.
    if (pipe_read_ >= 0 && (r < 0 || polls_[0].revents != 0)) empty_pipe(pipe_read_);
    note_signals();
    int events = came_.empty() ? 0 : 1;
    for (std::size_t i = 1; i < polls_.size(); ++i)
      if (polls_[i].revents != 0) ++events;
    if (events > 0 || r == 0 || left == 0) return events;
  }
}

short waiter::revents(int fd) const {
  if (fd < 0) return 0;
  for (std::size_t i = 1; i < polls_.size(); ++i)
    if (polls_[i].fd == fd) return polls_[i].revents;
  return 0;
}

bool waiter::signal(int n) const { return std::find(came_.begin(), came_.end(), n) != came_.end(); }

bool waiter::ever_signalled(int n) const { return known(n) && g_ever[n] != 0; }

bool waiter::take_signals() {
  if (pipe_read_ >= 0) empty_pipe(pipe_read_);
  note_signals();
  return !came_.empty();
}

// The flags tell which signals came; the pipe only wakes. It is emptied before they are
// read, so a signal that comes in between leaves its byte for the next wait.
void waiter::note_signals() {
  came_.clear();
  for (int n : caught_) {
    if (g_pending[n] == 0) continue;
    g_pending[n] = 0;
    came_.push_back(n);
  }
}

}  // namespace host
