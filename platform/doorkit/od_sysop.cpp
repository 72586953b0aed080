// The sysop's lines: on stderr, or in the child log where stderr is the caller's line; on a
// local log-on also on the screen, the door's or the terminal's own (see sysop_line in
// od_sysop.h). The one opening of the child log, VELK_CHILD_LOG, and the copy of a child's
// screen output into it, a whole line at a time.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host_fd.h"
#include "host_printable.h"
#include "host_write.h"
#include "od_sysop.h"

namespace odkit {

namespace {

constexpr int kSysopAttribute = 0x07;  // grey, as a console's own text

// stderr is the local terminal itself, where sysop_message would put the line a second
// time, outside the door's screen model.
bool stderr_is_the_terminal() {
  const line_state& k = kit_line();
  if (!::isatty(2)) return false;
  if (k.opened_fd >= 0) return ::tcgetpgrp(2) != -1;  // the kit's terminal is the controlling one
  struct stat err {}, out {};
  return ::fstat(2, &err) == 0 && ::fstat(k.out_fd, &out) == 0 && err.st_rdev == out.st_rdev;
}

}  // namespace

int open_child_log() {
  const char* path = std::getenv("VELK_CHILD_LOG");
  if (path == nullptr || *path == '\0') return -1;
  return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

namespace {

constexpr std::size_t kLongestLine = 4096;  // a longer line without an end goes out in pieces, each ended

}  // namespace

bool child_log_copy::open() {
  finish();
  log_fd_ = open_child_log();
  if (log_fd_ < 0) return false;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    // Without a pipe the child writes to the log itself, as it would have to anyway.
    write_fd_ = log_fd_;
    log_fd_ = -1;
    return true;
  }
  read_fd_ = ends[0];
  write_fd_ = ends[1];
  ::fcntl(read_fd_, F_SETFL, ::fcntl(read_fd_, F_GETFL) | O_NONBLOCK);
  open_ = true;
  return true;
}

void child_log_copy::started() {
  if (write_fd_ >= 0) ::close(write_fd_);
  write_fd_ = -1;
}

void child_log_copy::write_lines(bool all) {
  std::size_t start = 0;
  for (;;) {
    std::size_t end = pending_.find('\n', start);
    std::string line;
    if (end != std::string::npos) {
      line = pending_.substr(start, end + 1 - start);
    } else if (pending_.size() - start >= kLongestLine || (all && pending_.size() > start)) {
      line = pending_.substr(start, std::min(kLongestLine, pending_.size() - start)) + "\n";
      end = start + line.size() - 2;
    } else {
      break;
    }
    host::write_wait bounded;  // a log on a stuck disk never holds up the call for long
    bounded.timeout_ms = 1000;
    host::write_all(log_fd_, line, bounded);
    start = end + 1;
  }
  pending_.erase(0, start);
}

bool child_log_copy::take() {
  if (!open_) return false;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(read_fd_, buffer, sizeof buffer);
    if (n > 0) {
      pending_.append(buffer, static_cast<std::size_t>(n));
      write_lines(false);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    open_ = false;  // every writer has gone
    return false;
  }
}

void child_log_copy::finish() {
  take();
  if (log_fd_ >= 0) write_lines(true);
  for (int* fd : {&log_fd_, &read_fd_, &write_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  open_ = false;
  pending_.clear();
}

// Its control bytes are written out (\x1B, \0): the text quotes names from listings, drop
// files and callers, which must not act on the terminal where the sysop reads the line.
void sysop_message(const std::string& text, const char* who) {
  const line_state& k = kit_line();
  std::string line = host::printable(std::string(who) + ": " + text) + "\n";
  bool on_line = !k.local && (host::same_file(2, k.in_fd) || host::same_file(2, k.out_fd));
  int fd = on_line ? open_child_log() : 2;
  if (fd < 0) return;
  host::write_wait bounded;  // a stderr the BBS left non-blocking and full never holds up the call
  bounded.timeout_ms = 1000;
  host::write_all(fd, line, bounded);
  if (fd != 2) ::close(fd);
}

void sysop_line(const std::string& text, const char* who) {
  if (kit_call().state == call_state::before || !kit_line().local) {
    sysop_message(text, who);
    return;
  }
  if (!stderr_is_the_terminal()) sysop_message(text, who);
  std::string line = host::printable(std::string(who) + ": " + text);
  if (!kit_screen().door_screen_shown) {  // the console shows: a child runs, or the call has ended
    line_write_straight(line + "\r\n");
    return;
  }
  kit_sysop().console_missed.push_back(line);
  // A line of its own on the door's screen; through the model, so the screen drawn again
  // after a child still shows it.
  flush_output();
  int saved = kit_output().attribute;
  if (!screen_model_at_line_start()) emit_code("\r\n");
  send_attribute(kSysopAttribute);
  emit_code(line);
  emit_code("\r\n");
  send_attribute(saved);
  flush_output();
}

void show_missed_sysop_lines() {
  sysop_state& k = kit_sysop();
  for (const std::string& line : k.console_missed) line_write_straight(line + "\r\n");
  k.console_missed.clear();
}

}  // namespace odkit
