// Writing to the caller's line without ever being stuck on it. A caller who stops reading
// fills the line, and a blocking write would then wait for ever: past the time limit, past
// a hang-up. So output never blocks. The descriptor may be shared with the BBS, so its
// open file description stays blocking (O_NONBLOCK there would change the BBS's too):
//  - a socket gets each piece with send(MSG_DONTWAIT | MSG_NOSIGNAL), non-blocking per call;
//  - a pipe or a terminal is opened again through /proc/self/fd/N with O_NONBLOCK, which
//    gives the kit a description of its own on the same pipe or terminal. (Writing pieces
//    no larger than POLLOUT promises would do for a pipe, but a terminal promises less
//    room than that and would still block.)
// While output waits, the kit keeps reading keys (a caller who types is not idle), counts
// the minutes, and stops on a hang-up signal or a limit, which then ends the call.
//
// At the end, the kit's last words get a time bound (kLastWordsMs) to go out and to leave
// the line's queue (a socket's send queue, a terminal's output queue) before the line is
// hung up: a socket closed with unread input is reset, and a reset throws away what it
// had not yet sent.
#include <algorithm>
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <span>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "dos_write.h"
#include "od_kit.h"

namespace odkit {

namespace {

constexpr int kLastWordsMs = 2000;
constexpr int kDrainStepMs = 10;

int ms_left(clock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

void clear_signal_pipe() {
  char drain[64];
  while (::read(kit().signal_pipe[0], drain, sizeof drain) > 0) {
  }
}

// Asked while output waits for room (see write_wait::on_wait).
int while_output_waits() {
  kit_state& k = kit();
  if (hangup_signalled()) return -1;
  clear_signal_pipe();
  if (k.ending) return 1000;  // only the time bound and a hang-up count now
  drain_input();              // ends the call itself when the caller is gone
  if (limit_reached() != 0) return -1;
  return limit_wait_ms(1000);
}

}  // namespace

void open_line_writer() {
  kit_state& k = kit();
  int type = 0;
  socklen_t len = sizeof type;
  k.out_socket = ::getsockopt(k.out_fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0;
  k.write_fd = k.out_fd;
  // Only a pipe or a terminal can fill up. A file is not opened again: a description of
  // our own would start writing at its beginning, not where the BBS's ends.
  struct stat st {};
  if (k.out_socket || ::fstat(k.out_fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) return;
  std::string own = "/proc/self/fd/" + std::to_string(k.out_fd);
  int fd = ::open(own.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // Without /proc the writes block as before; a hang-up signal still interrupts them.
  if (fd >= 0) k.write_fd = fd;
}

void close_line_writer() {
  kit_state& k = kit();
  if (k.write_fd >= 0 && k.write_fd != k.out_fd && k.write_fd != k.in_fd) ::close(k.write_fd);
  k.write_fd = -1;
}

bool send_to_line(std::string_view bytes) {
  kit_state& k = kit();
  if (k.line_busy) {
    // A telnet reply read while output waits goes out after it.
    k.line_waiting.append(bytes);
    return true;
  }
  k.line_waiting.append(bytes);
  if (k.carrier_lost || k.write_fd < 0) {
    k.line_waiting.clear();
    return false;
  }
  while (!k.line_waiting.empty()) {
    if (hangup_signalled()) return false;
    std::string pending;
    pending.swap(k.line_waiting);
    int fds[2] = {k.signal_pipe[0], k.in_fd};
    dos::write_wait how;
    how.socket = k.out_socket;
    how.wake_fds = std::span<const int>(fds, k.ending ? 1 : 2);
    how.on_wait = while_output_waits;
    if (k.ending) how.timeout_ms = ms_left(k.ending_by);
    k.line_busy = true;
    dos::write_result r = dos::write_all(k.write_fd, pending, how);
    k.line_busy = false;
    // What did not get out goes first next time, before what came in meanwhile.
    k.line_waiting = pending.substr(r.written) + k.line_waiting;
    if (!r.ok()) return false;
  }
  return true;
}

void output_stopped() {
  kit_state& k = kit();
  if (k.ending) {
    k.line_waiting.clear();  // the call ends anyway; what could not go out is given up
    return;
  }
  check_limits();  // a limit that fell due while the caller read nothing ends it with its words
  lose_carrier();
}

void begin_ending() {
  kit_state& k = kit();
  if (k.ending) return;
  k.ending = true;
  k.ending_by = clock::now() + std::chrono::milliseconds(kLastWordsMs);
}

void drain_line() {
  kit_state& k = kit();
  if (k.carrier_lost || k.out_fd < 0) return;
  // A pipe keeps what it holds for its reader after we are gone; a socket and a terminal
  // tell how much they still have to send. No event says when that is nothing, so the
  // queue is looked at in small steps.
  if (!k.out_socket && !::isatty(k.out_fd)) return;
  for (;;) {
    int queued = 0;
    if (::ioctl(k.out_fd, k.out_socket ? SIOCOUTQ : TIOCOUTQ, &queued) != 0 || queued <= 0) return;
    int left = ms_left(k.ending_by);
    if (left <= 0) return;
    ::poll(nullptr, 0, std::min(left, kDrainStepMs));
  }
}

}  // namespace odkit
