// Keys from the caller and the kit's waits for them: what the line has read turned into
// keys by od_keys, the sysop's keys acted on, and the watch over the call while the door
// waits (a hang-up, the limits, the minutes on the status line, a resized terminal).
#include <algorithm>
#include <poll.h>

#include "doorkit/opendoor.h"
#include "host_waiter.h"
#include "od_input.h"
#include "od_keys.h"

namespace odkit {

namespace {

void sysop_action(int event) {
  switch (event) {
    case kSysopHelp: status_key(1); break;
    case kSysopStatus: status_key(2); break;
    case kSysopHangUp: throw call_ends{kOdExitSysop};
    case kSysopMoreTime: ++od_control.user_timelimit; draw_status(); break;
    case kSysopLessTime:
      if (od_control.user_timelimit > 0) --od_control.user_timelimit;
      draw_status();
      break;
  }
}

void decode() {
  line_state& k = kit_line();
  std::vector<int> events;
  k.decoder.decode(clock::now(), events);
  for (int e : events) {
    if (e < 256) k.keys.push_back(static_cast<char>(e));
    else sysop_action(e);
  }
}

// The telnet answers owed for what was read go out at once, after the door's output.
void answer_telnet() {
  if (line_has_waiting()) flush_output();
}

// Reads whatever has arrived, without waiting; the line's end ends the call.
void take_arrived() {
  if (!line_read_arrived()) throw call_ends{kOdExitCarrierLost};
  answer_telnet();
}

}  // namespace

void watch_call() {
  if (kit_call().state != call_state::running) return;
  if (line_hung_up()) throw call_ends{kOdExitCarrierLost};
  int reached = limit_reached();
  refresh_status();
  if (reached != 0) throw call_ends{reached};
}

bool pump(int timeout_ms, bool stop_on_key) {
  line_state& k = kit_line();
  host::waiter& waiter = host::waiter::get();
  clock::time_point deadline = clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    watch_call();
    decode();
    if (stop_on_key && !k.keys.empty()) return true;
    flush_output();
    // Output that waited for room read what the caller typed meanwhile: those are keys now,
    // not after the next wake (up to a second, and a key typed behind them went with them).
    decode();
    if (stop_on_key && !k.keys.empty()) return true;
    int wait = 1000;
    if (timeout_ms >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
      if (left <= 0) return !k.keys.empty();
      wait = static_cast<int>(std::min<long long>(left, wait));
    }
    if (k.decoder.waiting()) wait = std::min(wait, kEscapeMs + 1);
    wait = limit_wait_ms(wait);  // the next minute and the inactivity limit end the call on time
    waiter.clear();
    waiter.add(k.in_fd, POLLIN);
    int r = waiter.wait(wait);
    if (r < 0) throw call_ends{kOdExitCarrierLost};
    follow_terminal_size();
    if (r == 0) continue;
    short line = waiter.revents(k.in_fd);
    if (line & (POLLIN | POLLHUP | POLLERR)) {
      if (!line_read_once()) throw call_ends{kOdExitCarrierLost};  // end of input; EIO: the pty's other side closed
      answer_telnet();
    }
    if (line & POLLNVAL) throw call_ends{kOdExitCarrierLost};
  }
}

char get_key(bool wait) {
  line_state& k = kit_line();
  if (kit_call().state == call_state::before) return 0;
  if (wait) {
    // Keys read and decoded already are given at once: the limits were looked at when
    // they came in, and a caller's flood must not cost clock readings for every key.
    if (k.keys.empty() || line_hung_up()) {
      while (!pump(-1)) {
      }
    }
  } else {
    take_arrived();
    pump(0);
  }
  if (k.keys.empty()) return 0;
  char c = k.keys.front();
  k.keys.pop_front();
  return c;
}

void clear_keys() {
  line_state& k = kit_line();
  if (kit_call().state == call_state::before) return;
  take_arrived();
  watch_call();
  // The state of an Enter's CR and of telnet stays, so a LF still to come is no key.
  k.decoder.clear();
  k.keys.clear();
}

void input_line(char* buffer, int max, unsigned char lowest, unsigned char highest) {
  if (max < 0) max = 0;
  int length = 0;
  for (;;) {
    unsigned char c = static_cast<unsigned char>(get_key(true));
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

void pause_ms(unsigned milliseconds) {
  if (kit_call().state == call_state::before) return;
  int ms = scaled_ms(milliseconds, kit_limits().pause_scale);
  clock::time_point end = clock::now() + std::chrono::milliseconds(ms);
  flush_output();
  // Keys typed during a pause stay for the door; carrier and limits are watched.
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
    if (left <= 0) break;
    pump(static_cast<int>(left), false);
  }
  watch_call();
}

}  // namespace odkit
