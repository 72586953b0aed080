#include "od_keys.h"

#include "od_cp437.h"

namespace odkit {

namespace {

enum : unsigned char { IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240 };
enum { t_data, t_iac, t_option, t_sub, t_sub_iac };

struct sysop_key {
  std::string_view sequence;
  int event;
};
constexpr sysop_key kSysopKeys[] = {
    {"\x1bOP", kSysopHelp},       {"\x1b[11~", kSysopHelp},   {"\x1b[[A", kSysopHelp},
    {"\x1bOQ", kSysopStatus},     {"\x1b[12~", kSysopStatus}, {"\x1b[[B", kSysopStatus},
    {"\x1bh", kSysopHangUp},      {"\x1bH", kSysopHangUp},
    {"\x1bu", kSysopMoreTime},    {"\x1bU", kSysopMoreTime},
    {"\x1b" "d", kSysopLessTime}, {"\x1b" "D", kSysopLessTime},
};

// Length of the escape sequence at the start of p (p[0] is ESC): 0 when more bytes are
// needed, -1 when the ESC stands alone before another byte.
int escape_length(std::string_view p) {
  if (p.size() < 2) return 0;
  unsigned char c = static_cast<unsigned char>(p[1]);
  if (c == 'O') return p.size() < 3 ? 0 : 3;
  if (c == '[') {
    if (p.size() >= 3 && p[2] == '[') return p.size() < 4 ? 0 : 4;  // Linux console F1..F5
    for (std::size_t i = 2; i < p.size(); ++i) {
      unsigned char b = static_cast<unsigned char>(p[i]);
      if (b >= 0x40 && b <= 0x7E) return static_cast<int>(i + 1);
      if (b < 0x20 || b > 0x7E) return static_cast<int>(i);  // broken: it ends before this byte
      if (i >= 32) return static_cast<int>(i + 1);
    }
    return 0;
  }
  if (c >= 0x20 && c < 0x7F) return 2;  // Alt and a key
  return -1;
}

int utf8_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0 && lead < 0xF0) return 3;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  return 0;
}

}  // namespace

void telnet_filter::option(unsigned char verb, unsigned char code, std::string& replies) {
  // Agrees to echo, suppress-go-ahead and binary, refuses the rest; answers only changes,
  // so two ends never loop.
  bool ours = code == 0 || code == 1 || code == 3;
  auto answer = [&](unsigned char& state, unsigned char yes, unsigned char no, bool agree) {
    unsigned char want = agree ? 1 : 2;
    if (state == want) return;
    state = want;
    replies += static_cast<char>(IAC);
    replies += static_cast<char>(agree ? yes : no);
    replies += static_cast<char>(code);
  };
  switch (verb) {
    case DO: answer(we_will_[code], WILL, WONT, ours); break;
    case DONT: answer(we_will_[code], WILL, WONT, false); break;
    case WILL: answer(we_do_[code], DO, DONT, code == 0 || code == 3); break;
    case WONT: answer(we_do_[code], DO, DONT, false); break;
  }
}

void telnet_filter::take(std::string_view bytes, std::string& data, std::string& replies) {
  for (unsigned char c : bytes) {
    switch (state_) {
      case t_data:
        if (c == IAC) state_ = t_iac;
        else data += static_cast<char>(c);
        break;
      case t_iac:
        if (c == IAC) { data += static_cast<char>(c); state_ = t_data; }
        else if (c >= WILL) { verb_ = c; state_ = t_option; }
        else if (c == SB) state_ = t_sub;
        else state_ = t_data;
        break;
      case t_option:
        option(verb_, c, replies);
        state_ = t_data;
        break;
      case t_sub:
        if (c == IAC) state_ = t_sub_iac;
        break;
      case t_sub_iac:
        state_ = c == SE ? t_data : t_sub;
        break;
    }
  }
}

void key_decoder::add(std::string_view bytes, time_point now) {
  if (bytes.empty()) return;
  pending_ += bytes;
  since_ = now;
}

void key_decoder::decode(time_point now, std::vector<int>& events) {
  bool timed_out = now - since_ >= std::chrono::milliseconds(kEscapeMs);
  std::string& p = pending_;
  std::size_t i = 0;
  while (i < p.size()) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (after_cr_) {
      after_cr_ = false;
      if (c == '\n' || c == 0) { ++i; continue; }
    }
    if (c == 0x1b) {
      int len = escape_length(std::string_view(p).substr(i));
      if (len == 0 && !timed_out) break;
      if (len == 0) {
        // Time is up: a lone ESC, or the broken start of a sequence, swallowed.
        if (p.size() - i == 1) events.push_back(0x1b);
        i = p.size();
        break;
      }
      if (len < 0) {
        events.push_back(0x1b);
        ++i;
        continue;
      }
      std::string_view seq = std::string_view(p).substr(i, static_cast<std::size_t>(len));
      i += static_cast<std::size_t>(len);
      if (len == 2 && !local) {
        // Over a line, ESC and a key close together are two keys.
        events.push_back(0x1b);
        events.push_back(static_cast<unsigned char>(seq[1]));
        continue;
      }
      if (local) {
        for (const auto& s : kSysopKeys)
          if (seq == s.sequence) events.push_back(s.event);
      }
      continue;
    }
    ++i;
    if (c == '\r') { events.push_back('\r'); after_cr_ = true; continue; }
    if (c == '\n') { events.push_back('\r'); continue; }
    if (c == 0x7F) { events.push_back('\b'); continue; }
    if (c == 0) continue;
    if (utf8 && c >= 0x80) {
      int len = utf8_length(c);
      if (len == 0) continue;
      std::size_t start = i - 1;
      if (p.size() - start < static_cast<std::size_t>(len)) {
        if (!timed_out) { i = start; break; }
        i = p.size();
        break;
      }
      char32_t cp = c & (0x7F >> len);
      bool ok = true;
      for (int j = 1; j < len; ++j) {
        unsigned char b = static_cast<unsigned char>(p[start + static_cast<std::size_t>(j)]);
        ok = ok && (b & 0xC0) == 0x80;
        cp = (cp << 6) | (b & 0x3F);
      }
      if (!ok) continue;  // a broken sequence: its lead byte goes, the rest is read again
      i = start + static_cast<std::size_t>(len);
      if (unsigned char b = cp437_from_unicode(cp); b != 0) events.push_back(b);
      continue;
    }
    events.push_back(c);
  }
  p.erase(0, i);
}

}  // namespace odkit
