// The caller's line: its descriptors, raw mode, the telnet filter on what comes in, the
// input read ahead, the writer that never blocks, the drain at the end, and hang-ups.
//
// A caller who stops reading fills the line, and a blocking write would then wait for ever:
// past the time limit, past a hang-up. So output never blocks. The descriptor may be shared
// with the BBS, so its open file description stays blocking (O_NONBLOCK there would change
// the BBS's too):
//  - a socket gets each piece with send(MSG_DONTWAIT | MSG_NOSIGNAL), non-blocking per call;
//  - a pipe or a terminal is opened again through /proc/self/fd/N with O_NONBLOCK, which
//    gives the kit a description of its own on the same pipe or terminal. (Writing pieces
//    no larger than POLLOUT promises would do for a pipe, but a terminal promises less
//    room than that and would still block.)
// While output waits, the line keeps reading what the caller sends (a caller who types is
// not idle) and stops on a hang-up signal; the time each send may wait is its caller's, who
// watches the limits between sends.
//
// At the end, the kit's last words get a time bound (ending_by) to go out and to leave the
// line's queue (a socket's send queue, a terminal's output queue) before the line is hung
// up: a socket closed with unread input is reset, and a reset throws away what it had not
// yet sent.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/sockios.h>
#include <poll.h>
#include <span>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "host_waiter.h"
#include "host_write.h"
#include "host_trace.h"
#include "od_line.h"

namespace odkit {

namespace {

constexpr int kDrainStepMs = 10;
// Keys held for the door, read but not yet taken, as a keyboard buffer holds them: a
// caller far ahead of the door loses what comes beyond, so a flood costs no memory.
constexpr std::size_t kTypeAheadMost = 64 * 1024;
// Reads of what has arrived in one go: a caller who never stops typing must not keep the
// door reading (and away from its limits).
constexpr int kDrainReads = 256;

bool is_socket(int fd) {
  int type = 0;
  socklen_t len = sizeof type;
  return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0;
}

// Only a pipe or a terminal can fill up. A file is not opened again: a description of our
// own would start writing at its beginning, not where the BBS's ends.
int own_writer(int out_fd, bool socket) {
  struct stat st {};
  if (socket || ::fstat(out_fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) return out_fd;
  std::string own = "/proc/self/fd/" + std::to_string(out_fd);
  int fd = ::open(own.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // Without /proc the writes block as before; a hang-up signal still interrupts them.
  return fd >= 0 ? fd : out_fd;
}

void close_writer() {
  line_state& k = kit_line();
  if (k.write_fd >= 0 && k.write_fd != k.out_fd && k.write_fd != k.in_fd) ::close(k.write_fd);
  k.write_fd = -1;
}

void take_bytes(const char* data, std::size_t size) {
  line_state& k = kit_line();
  std::string_view bytes(data, size);
  std::string clean;
  if (k.telnet) {
    k.telnet_line.take(bytes, clean, k.telnet_owed);
    bytes = clean;
  }
  if (bytes.empty()) return;
  k.last_key = clock::now();
  if (k.decoder.held() + k.keys.size() >= kTypeAheadMost) return;
  k.decoder.add(bytes, k.last_key);
}

bool poll_input(short& revents) {
  pollfd p{kit_line().in_fd, POLLIN, 0};
  int r = ::poll(&p, 1, 0);
  revents = r > 0 ? p.revents : 0;
  return r > 0;
}

// Asked while output waits for room (see write_wait::on_wait); -1 stops the write.
struct output_wait {
  bool lost = false;
  int operator()() {
    if (line_hung_up()) {
      lost = true;
      return -1;
    }
    host::waiter::get().take_signals();
    if (kit_call().state == call_state::ending) return 1000;  // only the time bound and a hang-up count now
    if (!line_read_arrived()) {
      lost = true;
      return -1;
    }
    return 1000;
  }
};

}  // namespace

bool line_open(int in_fd, int out_fd, int opened_fd) {
  line_state& k = kit_line();
  k.in_fd = in_fd;
  k.out_fd = out_fd;
  k.opened_fd = opened_fd;
  k.in_socket = is_socket(in_fd);
  k.out_socket = out_fd == in_fd ? k.in_socket : is_socket(out_fd);
  // No O_NONBLOCK: the descriptor may be shared with the BBS; reads follow a poll instead,
  // and writes go through a non-blocking way of their own.
  k.write_fd = own_writer(out_fd, k.out_socket);
  std::signal(SIGPIPE, SIG_IGN);
  // Without the pipe no wait could learn of a hang-up. No SA_RESTART: a write that blocks
  // after all (no /proc) is interrupted by a hang-up.
  host::waiter& w = host::waiter::get();
  bool caught = w.add_signal(SIGHUP, 0);
  caught = w.add_signal(SIGTERM, 0) && caught;
  return caught;
}

bool line_hung_up() {
  host::waiter& w = host::waiter::get();
  bool hung_up = w.ever_signalled(SIGHUP) || w.ever_signalled(SIGTERM);
  static bool told = false;
  if (hung_up && !told) {
    told = true;
    VELK_TRACE("line: hang-up signal (%s)", w.ever_signalled(SIGHUP) ? "SIGHUP" : "SIGTERM");
  }
  return hung_up;
}

bool line_raw_mode() {
  line_state& k = kit_line();
  if (!::isatty(k.in_fd)) return true;
  if (!k.raw_set && ::tcgetattr(k.in_fd, &k.saved_mode) != 0) return false;
  termios raw = k.saved_mode;
  ::cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(k.in_fd, TCSANOW, &raw) != 0) return false;
  k.raw_set = true;
  return true;
}

void line_restore_mode() {
  line_state& k = kit_line();
  if (!k.raw_set) return;
  ::tcsetattr(k.in_fd, TCSADRAIN, &k.saved_mode);
  k.raw_set = false;
}

void line_hang_up() {
  line_state& k = kit_line();
  close_writer();
  if (k.in_socket) ::shutdown(k.in_fd, SHUT_RDWR);
  if (k.out_fd >= 0 && k.out_fd != k.in_fd) ::close(k.out_fd);
  if (k.in_fd >= 0) ::close(k.in_fd);
  k.in_fd = k.out_fd = -1;
}

bool line_read_once() {
  char buffer[4096];
  ssize_t n = ::read(kit_line().in_fd, buffer, sizeof buffer);
  if (n > 0) {
    take_bytes(buffer, static_cast<std::size_t>(n));
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  VELK_TRACE("line: %s", n == 0 ? "the caller's input ended" : (std::string("read failed: ") + std::strerror(errno)).c_str());
  return false;  // 0: end of input; EIO: the pseudo-terminal's other side closed
}

bool line_read_arrived() {
  short revents = 0;
  for (int reads = 0; reads < kDrainReads && poll_input(revents); ++reads) {
    if (!(revents & (POLLIN | POLLHUP | POLLERR))) break;
    if (!line_read_once()) return false;
  }
  return true;
}

void line_queue(std::string_view bytes) { kit_line().line_waiting.append(bytes); }

bool line_has_waiting() { return !kit_line().line_waiting.empty() || !kit_line().telnet_owed.empty(); }

line_sent line_push(int wait_ms) {
  line_state& k = kit_line();
  if (k.carrier_lost || k.write_fd < 0) {
    line_give_up();
    return line_sent::refused;
  }
  for (;;) {
    // A telnet answer read while output waited goes out after that output.
    k.line_waiting += k.telnet_owed;
    k.telnet_owed.clear();
    if (k.line_waiting.empty()) return line_sent::all;
    if (line_hung_up()) return line_sent::lost;
    bool ending = kit_call().state == call_state::ending;
    int fds[2] = {host::waiter::get().signal_fd(), k.in_fd};
    output_wait asked;
    host::write_wait how;
    how.socket = k.out_socket;
    how.wake_fds = std::span<const int>(fds, ending ? 1 : 2);
    how.on_wait = std::ref(asked);
    how.timeout_ms = wait_ms;
    std::string pending;
    pending.swap(k.line_waiting);
    host::write_result r = host::write_all(k.write_fd, pending, how);
    // What did not get out goes first next time, before what came in meanwhile.
    k.line_waiting = pending.substr(r.written) + k.line_waiting;
    if (asked.lost) return line_sent::lost;
    if (r.end == host::write_end::timed_out) {
      VELK_TRACE("line: %zu bytes still wait for the caller to read them after %d ms", k.line_waiting.size(), wait_ms);
      return line_sent::waiting;
    }
    if (!r.ok()) {
      VELK_TRACE("line: a write failed: %s", std::strerror(r.error));
      return line_sent::refused;
    }
  }
}

void line_give_up() {
  kit_line().line_waiting.clear();
  kit_line().telnet_owed.clear();
}

void line_write_straight(std::string_view bytes) {
  line_state& k = kit_line();
  if (k.write_fd < 0) return;
  host::write_wait bounded;
  bounded.timeout_ms = 1000;
  host::write_all(k.write_fd, bytes, bounded);
}

void line_drain() {
  line_state& k = kit_line();
  if (k.carrier_lost || k.out_fd < 0) return;
  // A pipe keeps what it holds for its reader after we are gone; a socket and a terminal
  // tell how much they still have to send. No event says when that is nothing, so the
  // queue is looked at in small steps.
  if (!k.out_socket && !::isatty(k.out_fd)) return;
  for (;;) {
    int queued = 0;
    if (::ioctl(k.out_fd, k.out_socket ? SIOCOUTQ : TIOCOUTQ, &queued) != 0 || queued <= 0) return;
    int left = ms_left(kit_call().ending_by);
    if (left <= 0) return;
    ::poll(nullptr, 0, std::min(left, kDrainStepMs));
  }
}

}  // namespace odkit
