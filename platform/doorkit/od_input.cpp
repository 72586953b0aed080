// Input from the caller: the connection read with a poll, its bytes turned into keys by
// od_keys, and the kit's housekeeping done while the door waits.
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include "od_keys.h"
#include "od_kit.h"
#include "opendoor.h"

namespace odkit {

void send_now(const std::string& bytes) {
  kit_state& k = kit();
  if (k.carrier_lost || bytes.empty()) return;
  if (!k.line_busy) flush_output();  // what the door wrote goes first (while a write waits, it is that write)
  if (!send_to_line(bytes)) output_stopped();
}

namespace {

// Keys held for the door, read but not yet taken, as a keyboard buffer holds them: a
// caller far ahead of the door loses what comes beyond, so a flood costs no memory.
constexpr std::size_t kTypeAheadMost = 64 * 1024;
// Reads of what has arrived in one go: a caller who never stops typing must not keep the
// door reading (and away from its limits).
constexpr int kDrainReads = 256;

void take_bytes(const char* data, std::size_t size) {
  kit_state& k = kit();
  std::string_view bytes(data, size);
  std::string clean, replies;
  if (k.telnet) {
    k.telnet_line.take(bytes, clean, replies);
    bytes = clean;
    send_now(replies);
  }
  if (bytes.empty()) return;
  k.last_key = clock::now();
  if (k.decoder.held() + k.keys.size() >= kTypeAheadMost) return;
  k.decoder.add(bytes, k.last_key);
}

void sysop_action(int event) {
  switch (event) {
    case kSysopHelp: status_key(1); break;
    case kSysopStatus: status_key(2); break;
    case kSysopHangUp:
      emit("\r\n\r\nThe sysop has ended this call.\r\n");
      od_exit(kOdExitSysop, true);
    case kSysopMoreTime: ++od_control.user_timelimit; draw_status(); break;
    case kSysopLessTime:
      if (od_control.user_timelimit > 0) --od_control.user_timelimit;
      draw_status();
      break;
  }
}

void decode() {
  kit_state& k = kit();
  std::vector<int> events;
  k.decoder.decode(clock::now(), events);
  for (int e : events) {
    if (e < 256) k.keys.push_back(static_cast<char>(e));
    else sysop_action(e);
  }
}

// Reads what is there; the connection's end is carrier loss.
void read_line_input() {
  kit_state& k = kit();
  char buffer[4096];
  ssize_t n = ::read(k.in_fd, buffer, sizeof buffer);
  if (n > 0) {
    take_bytes(buffer, static_cast<std::size_t>(n));
    return;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
  lose_carrier();  // 0: end of input; EIO: the pseudo-terminal's other side closed
}

}  // namespace

void drain_input() {
  kit_state& k = kit();
  for (int reads = 0; reads < kDrainReads; ++reads) {
    pollfd p{k.in_fd, POLLIN, 0};
    int r = ::poll(&p, 1, 0);
    if (r <= 0) break;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) read_line_input();
    else break;
  }
}

bool pump(int timeout_ms, bool stop_on_key) {
  kit_state& k = kit();
  clock::time_point deadline = clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    check_limits();
    decode();
    if (stop_on_key && !k.keys.empty()) return true;
    flush_output();
    clock::time_point now = clock::now();
    int wait = 1000;
    if (timeout_ms >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
      if (left <= 0) return !k.keys.empty();
      wait = static_cast<int>(std::min<long long>(left, wait));
    }
    if (k.decoder.waiting()) wait = std::min(wait, kEscapeMs + 1);
    wait = limit_wait_ms(wait);  // the next minute and the inactivity limit end the call on time
    pollfd p[2] = {{k.in_fd, POLLIN, 0}, {k.signal_pipe[0], POLLIN, 0}};
    int r = ::poll(p, 2, wait);
    if (r < 0 && errno != EINTR) lose_carrier();
    if (r <= 0) continue;
    if (p[1].revents & POLLIN) {
      char drain[64];
      while (::read(k.signal_pipe[0], drain, sizeof drain) > 0) {
      }
    }
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) read_line_input();
    if (p[0].revents & POLLNVAL) lose_carrier();
  }
}

}  // namespace odkit

using namespace odkit;

char od_get_key(bool wait) {
  kit_state& k = kit();
  if (!k.started) return 0;
  if (wait) {
    // Keys read and decoded already are given at once: the limits were looked at when
    // they came in, and a caller's flood must not cost clock readings for every key.
    if (k.keys.empty() || hangup_signalled()) {
      while (!pump(-1)) {
      }
    }
  } else {
    drain_input();
    pump(0);
  }
  if (k.keys.empty()) return 0;
  char c = k.keys.front();
  k.keys.pop_front();
  return c;
}

void od_clear_keybuffer() {
  kit_state& k = kit();
  if (!k.started) return;
  drain_input();
  check_limits();
  // The state of an Enter's CR and of telnet stays, so a LF still to come is no key.
  k.decoder.clear();
  k.keys.clear();
}

void od_input_str(char* buffer, int max, unsigned char lowest, unsigned char highest) {
  if (buffer == nullptr) return;
  if (max < 0) max = 0;
  int length = 0;
  for (;;) {
    unsigned char c = static_cast<unsigned char>(od_get_key(true));
    if (c == '\r') break;
    if (c == '\b') {
      if (length > 0) {
        --length;
        emit("\b \b");
      }
      continue;
    }
    if (c >= lowest && c <= highest && length < max) {
      buffer[length++] = static_cast<char>(c);
      char echo[1] = {static_cast<char>(c)};
      emit(std::string_view(echo, 1));
    }
  }
  buffer[length] = '\0';
  emit("\r\n");
}
