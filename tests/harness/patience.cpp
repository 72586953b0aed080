/*
 * Stretches quiet-machine waits by one factor for the whole run and holds polls, sleeps and
 * process waits to the resulting steady-clock deadlines. The deadline constructor does the
 * scaling, so callers pass unscaled milliseconds; a value already put through patient() would be
 * stretched twice.
 */
#include "patience.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <poll.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "host_settings.h"

namespace harness {

double patience() {
  static const double factor = [] {
    std::optional<double> n = host::number_setting("VELK_TEST_PATIENCE", 1.0);
    if (!n || *n < 1) {
      std::fprintf(stderr, "VELK_TEST_PATIENCE=\"%s\" is no factor of at least 1 for the tests' waits\n",
                   std::getenv("VELK_TEST_PATIENCE"));
      std::exit(2);
    }
    return *n;
  }();
  return factor;
}

// With a factor of 3, 5000 becomes 15000; the 1e9 cap keeps the cast within int.
int patient(int ms) { return static_cast<int>(std::min(static_cast<double>(ms) * patience(), 1e9)); }

// end_ reads ms_, so ms_ must stay declared first.
deadline::deadline(int ms)
    : ms_(patient(ms)),
      end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms_)) {}

bool deadline::passed() const { return std::chrono::steady_clock::now() >= end_; }

int deadline::left_ms(int at_most) const {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, at_most));
}

bool wait_until(const std::function<bool()>& ready, int ms, int step_ms) {
  deadline d(ms);
  for (;;) {
    if (ready()) return true;
    // Tested after ready(), so even an expired wait gets one look.
    if (d.passed()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(d.left_ms(step_ms)));
  }
}

namespace {

bool wait_ready(int fd, short events, int ms) {
  deadline d(ms);
  for (;;) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, d.left_ms());
    if (r > 0) return true;
    // After EINTR the poll resumes with only the time left.
    if (r == 0 || errno != EINTR || d.passed()) return false;
  }
}

}  // namespace

bool wait_readable(int fd, int ms) { return wait_ready(fd, POLLIN, ms); }
bool wait_writable(int fd, int ms) { return wait_ready(fd, POLLOUT, ms); }

bool wait_ended(pid_t pid, int ms) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // ESRCH means the process is already gone; other failures return false at once, without waiting.
  if (fd < 0) return errno == ESRCH;
  bool ended = wait_readable(fd, ms);
  ::close(fd);
  return ended;
}

}  // namespace harness
