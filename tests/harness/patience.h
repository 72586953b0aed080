// How long a test waits before it fails. Every wait of the tests ends at a deadline made
// here: a time that holds on a quiet machine, times the run's patience, VELK_TEST_PATIENCE
// (1 when unset). scripts/test sets it for the sanitizer build, where every step is several
// times slower, and a loaded machine may raise it further; a test that passes is as quick
// as before, since a wait ends as soon as what it waits for is there.
//
//   harness::deadline d;                         // kWaitMs on a quiet machine
//   while (!done() && !d.passed()) ::poll(&p, 1, d.left_ms(20));
//   harness::wait_until([&] { return done(); }, harness::kRunMs);   // looks every 5 ms
//   harness::wait_readable(fd);                  // poll(2) for input until the deadline
#pragma once

#include <chrono>
#include <functional>
#include <sys/types.h>

namespace harness {

inline constexpr int kWaitMs = 5000;   // a program's answer to what the test did: a screen, an exit
inline constexpr int kRunMs = 20000;   // a run that moves a file: a transfer by real lrzsz, a restore by TAPE

// VELK_TEST_PATIENCE, at least 1; a value that is no such number stops the run, named.
double patience();
// A wait of ms on a quiet machine as this run makes it: the one place patience is applied.
int patient(int ms);

class deadline {
 public:
  explicit deadline(int ms = kWaitMs);
  bool passed() const;
  // What is left, for poll(2): at most at_most, 0 once passed.
  int left_ms(int at_most = 1 << 30) const;
  // The whole wait as this run makes it, for a program that waits on the test's behalf.
  int ms() const { return ms_; }

 private:
  int ms_;
  std::chrono::steady_clock::time_point end_;
};

// Waits until ready() holds, looking again every step_ms; false once the deadline passed.
bool wait_until(const std::function<bool()>& ready, int ms = kWaitMs, int step_ms = 5);

// Waits until fd has input or its other end has gone (EINTR waited out); false once the
// deadline passed. wait_writable: until it takes output.
bool wait_readable(int fd, int ms = kWaitMs);
bool wait_writable(int fd, int ms = kWaitMs);

// Waits for the end of process pid (on its pidfd: any process, not only a child); false
// once the deadline passed. One already gone has ended.
bool wait_ended(pid_t pid, int ms = kWaitMs);

}  // namespace harness
