// Input from the caller: telnet commands removed, bytes turned into keys once, here.
// One Enter for CR, CR LF, CR NUL or a lone LF; Backspace for 0x08 and 0x7F; escape
// sequences swallowed whole, a lone ESC told apart by a short timer.
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include "od_cp437.h"
#include "od_kit.h"
#include "opendoor.h"

namespace odkit {

namespace {

constexpr int kEscapeMs = 80;  // the rest of a sequence arrives this soon, even at 2400 bit/s

enum : unsigned char { IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240 };
enum { t_data, t_iac, t_option, t_sub, t_sub_iac };

void telnet_reply(unsigned char verb, unsigned char option) {
  flush_output();
  kit_state& k = kit();
  if (k.carrier_lost) return;
  unsigned char reply[3] = {IAC, verb, option};
  ssize_t n;
  do {
    n = ::write(k.out_fd, reply, 3);
  } while (n < 0 && errno == EINTR);
}

// Agrees to echo, suppress-go-ahead and binary, refuses the rest; answers only changes,
// so two ends never loop.
void telnet_option(unsigned char verb, unsigned char option) {
  kit_state& k = kit();
  bool ours = option == 0 || option == 1 || option == 3;
  auto answer = [&](unsigned char* state, unsigned char yes, unsigned char no, bool agree) {
    unsigned char want = agree ? 1 : 2;
    if (*state == want) return;
    *state = want;
    telnet_reply(agree ? yes : no, option);
  };
  switch (verb) {
    case DO: answer(&k.we_will[option], WILL, WONT, ours); break;
    case DONT: answer(&k.we_will[option], WILL, WONT, false); break;
    case WILL: answer(&k.we_do[option], DO, DONT, option == 0 || option == 3); break;
    case WONT: answer(&k.we_do[option], DO, DONT, false); break;
  }
}

void take_bytes(const unsigned char* data, std::size_t size) {
  kit_state& k = kit();
  bool any = false;
  for (std::size_t i = 0; i < size; ++i) {
    unsigned char c = data[i];
    if (!k.telnet) {
      k.pending += static_cast<char>(c);
      any = true;
      continue;
    }
    switch (k.telnet_state) {
      case t_data:
        if (c == IAC) k.telnet_state = t_iac;
        else { k.pending += static_cast<char>(c); any = true; }
        break;
      case t_iac:
        if (c == IAC) { k.pending += static_cast<char>(c); any = true; k.telnet_state = t_data; }
        else if (c >= WILL) { k.telnet_command = c; k.telnet_state = t_option; }
        else if (c == SB) k.telnet_state = t_sub;
        else k.telnet_state = t_data;
        break;
      case t_option:
        telnet_option(k.telnet_command, c);
        k.telnet_state = t_data;
        break;
      case t_sub:
        if (c == IAC) k.telnet_state = t_sub_iac;
        break;
      case t_sub_iac:
        k.telnet_state = c == SE ? t_data : t_sub;
        break;
    }
  }
  if (any) {
    k.pending_since = clock::now();
    k.last_key = k.pending_since;
  }
}

// Sysop keys on the local console, as the terminal sends them.
struct sysop_key {
  const char* sequence;
  int action;  // 1 help, 2 status, 3 hang up, 4 one minute more, 5 one minute less
};
constexpr sysop_key kSysopKeys[] = {
    {"\x1bOP", 1}, {"\x1b[11~", 1}, {"\x1b[[A", 1},
    {"\x1bOQ", 2}, {"\x1b[12~", 2}, {"\x1b[[B", 2},
    {"\x1bh", 3}, {"\x1bH", 3},
    {"\x1bu", 4}, {"\x1bU", 4},
    {"\x1b" "d", 5}, {"\x1b" "D", 5},
};

void sysop_action(int action) {
  switch (action) {
    case 1: status_key(1); break;
    case 2: status_key(2); break;
    case 3:
      emit("\r\n\r\nThe sysop has ended this call.\r\n");
      od_exit(kOdExitSysop, true);
    case 4: ++od_control.user_timelimit; draw_status(); break;
    case 5: if (od_control.user_timelimit > 0) --od_control.user_timelimit; draw_status(); break;
  }
}

// Handles a complete escape sequence; keys that are no sysop key are swallowed.
void escape_sequence(std::string_view seq) {
  if (!kit().local) return;
  for (const auto& s : kSysopKeys) {
    if (seq == s.sequence) {
      sysop_action(s.action);
      return;
    }
  }
}

// Length of the escape sequence at the start of p (p[0] is ESC): 0 when more bytes are
// needed, -1 when ESC stands alone before another key.
int escape_length(std::string_view p) {
  if (p.size() < 2) return 0;
  unsigned char c = static_cast<unsigned char>(p[1]);
  if (c == 'O') return p.size() < 3 ? 0 : 3;
  if (c == '[') {
    if (p.size() >= 3 && p[2] == '[') return p.size() < 4 ? 0 : 4;  // Linux console F1..F5
    for (std::size_t i = 2; i < p.size(); ++i) {
      unsigned char b = static_cast<unsigned char>(p[i]);
      if (b >= 0x40 && b <= 0x7E) return static_cast<int>(i + 1);
      if (b < 0x20 || b > 0x7E) return static_cast<int>(i);  // broken: end before it
      if (i > 32) return static_cast<int>(i + 1);
    }
    return 0;
  }
  if (c >= 0x20 && c < 0x7F && c != 0x1b) return 2;  // Alt and a key
  return -1;
}

int utf8_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  return 0;
}

// Turns pending bytes into keys; stops at an unfinished sequence unless its time is up.
void decode() {
  kit_state& k = kit();
  bool timed_out = clock::now() - k.pending_since >= std::chrono::milliseconds(kEscapeMs);
  std::size_t i = 0;
  std::string& p = k.pending;
  while (i < p.size()) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (k.after_cr) {
      k.after_cr = false;
      if (c == '\n' || c == 0) { ++i; continue; }
    }
    if (c == 0x1b) {
      int len = escape_length(std::string_view(p).substr(i));
      if (len == 0 && !timed_out) break;
      if (len == 0) {
        // Time is up: a lone ESC, or the broken start of a sequence, which is swallowed.
        if (p.size() - i == 1) k.keys.push_back('\x1b');
        i = p.size();
        break;
      }
      if (len < 0) {
        k.keys.push_back('\x1b');
        ++i;
        continue;
      }
      std::string seq = p.substr(i, static_cast<std::size_t>(len));
      i += static_cast<std::size_t>(len);
      if (len == 2 && !k.local) {
        // Over a line ESC and a key close together are two keys.
        k.keys.push_back('\x1b');
        k.keys.push_back(seq[1]);
        continue;
      }
      escape_sequence(seq);
      continue;
    }
    if (c == '\r') { k.keys.push_back('\r'); k.after_cr = true; ++i; continue; }
    if (c == '\n') { k.keys.push_back('\r'); ++i; continue; }
    if (c == 0x7F) { k.keys.push_back('\b'); ++i; continue; }
    if (c == 0) { ++i; continue; }
    if (k.utf8 && c >= 0x80) {
      int len = utf8_length(c);
      if (len == 0) { ++i; continue; }
      if (p.size() - i < static_cast<std::size_t>(len)) {
        if (!timed_out) break;
        i = p.size();
        break;
      }
      char32_t cp = c & (0x7F >> len);
      for (int j = 1; j < len; ++j) cp = (cp << 6) | (static_cast<unsigned char>(p[i + j]) & 0x3F);
      i += static_cast<std::size_t>(len);
      if (unsigned char b = cp437_from_unicode(cp); b != 0) k.keys.push_back(static_cast<char>(b));
      continue;
    }
    k.keys.push_back(static_cast<char>(c));
    ++i;
  }
  p.erase(0, i);
}

// Reads what is there; the connection's end is carrier loss.
void read_line_input() {
  kit_state& k = kit();
  unsigned char buffer[4096];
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
  for (;;) {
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
    if (!k.pending.empty()) wait = std::min(wait, kEscapeMs + 1);
    // Wake for the next minute and the inactivity limit, so each ends the call on time.
    long long minute_ms = scaled_ms(60000.0, k.limit_scale);
    if (minute_ms > 0) {
      auto into = std::chrono::duration_cast<std::chrono::milliseconds>(now - k.started_at).count();
      wait = static_cast<int>(std::min<long long>(wait, minute_ms - into % minute_ms + 1));
    }
    if (od_control.od_inactivity > 0) {
      long long idle_ms = scaled_ms(od_control.od_inactivity * 1000.0, k.limit_scale);
      auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - k.last_key).count();
      wait = static_cast<int>(std::max<long long>(0, std::min<long long>(wait, idle_ms - idle + 1)));
    }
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
    while (!pump(-1)) {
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
  k.pending.clear();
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
