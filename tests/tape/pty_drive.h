// A pty standing in for a tape drive in tests: a character device whose reads wait for data,
// as a drive's do, so a restore can be held half-way.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <termios.h>
#include <unistd.h>

#include "patience.h"

namespace tape_test {

class pty_drive {
 public:
  pty_drive() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = "";
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || ::ptsname_r(master_, name, sizeof name) != 0)
      return;
    termios t {};
    ::tcgetattr(master_, &t);
    ::cfmakeraw(&t);  // the bytes pass as they are
    ::tcsetattr(master_, TCSANOW, &t);
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
    slave_ = name;
  }
  pty_drive(const pty_drive&) = delete;
  pty_drive& operator=(const pty_drive&) = delete;
  ~pty_drive() {
    if (master_ >= 0) ::close(master_);
  }
  const std::string& device() const { return slave_; }
  // Puts on the drive what it takes now, without waiting; what is left stays in `bytes`.
  void offer(std::string_view& bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(master_, bytes.data(), bytes.size());
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Puts the bytes on the drive as the reader takes them; false if it stops taking them.
  bool feed(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(master_, bytes.data(), bytes.size());
      if (n > 0) bytes.remove_prefix(static_cast<std::size_t>(n));
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      if (n < 0 && errno == EAGAIN && !harness::wait_writable(master_)) return false;
    }
    return true;
  }

 private:
  int master_ = -1;
  std::string slave_;
};

}  // namespace tape_test
