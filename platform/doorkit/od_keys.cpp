// The key decoder of od_keys.h: Enter forms, escape sequences and the sysop key table.
#include "od_keys.h"

#include "codec/cp437.h"

namespace odkit {

namespace {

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
      if (int b = codec::unicode_to_cp437(cp); b > 0) events.push_back(b);
      continue;
    }
    events.push_back(c);
  }
  p.erase(0, i);
}

}  // namespace odkit
