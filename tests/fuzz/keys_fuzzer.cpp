// The caller's bytes into keys: the telnet filter (on a telnet line) and the key decoder,
// with the bytes cut at chosen points and chosen pauses between them. Nothing is held once
// the escape time has passed; cut without pauses, the keys are those of the bytes in one
// piece; and without escape sequences or UTF-8, each Enter form is one Enter.
#include <vector>

#include "codec/telnet.h"
#include "fuzz_input.h"
#include "od_keys.h"

namespace {

using clock_type = std::chrono::steady_clock;

struct piece {
  std::string_view bytes;
  int pause_ms;
};

struct line_side {
  bool telnet;
  odkit::key_decoder decoder;
  codec::telnet_filter filter;
  std::vector<int> keys;
  std::string data;  // what the filter let through, in order

  void take(std::string_view bytes, clock_type::time_point now) {
    std::string clean, replies;
    if (telnet) {
      filter.take(bytes, clean, replies);
      bytes = clean;
    }
    data += bytes;
    decoder.add(bytes, now);
    decoder.decode(now, keys);
  }
};

// Enter forms, Backspace and NUL as the decoder must read them, from bytes without ESC
// or (with UTF-8 on) bytes of the upper half.
std::vector<int> plain_keys(std::string_view bytes) {
  std::vector<int> keys;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\r') {
      keys.push_back('\r');
      if (i + 1 < bytes.size() && (bytes[i + 1] == '\n' || bytes[i + 1] == '\0')) ++i;
    } else if (c == '\n') {
      keys.push_back('\r');
    } else if (c == 0x7F) {
      keys.push_back('\b');
    } else if (c != 0) {
      keys.push_back(c);
    }
  }
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::input in(data, size);
  std::uint8_t mode = in.byte();
  bool utf8 = mode & 1, local = mode & 2, telnet = mode & 4, binary = mode & 8;
  std::vector<piece> pieces;
  while (!in.empty()) {
    std::uint8_t pause = in.byte();
    pieces.push_back({in.piece(64), pause < 200 ? pause % 40 : pause});
  }

  auto side = [&] {
    line_side s{telnet, {}, {}, {}, {}};
    s.decoder.utf8 = utf8;
    s.decoder.local = local;
    if (binary) s.filter.assume(codec::telnet::kBinary, true, true);
    return s;
  };
  clock_type::time_point start{std::chrono::hours(1)};

  line_side timed = side();
  clock_type::time_point now = start;
  for (const piece& p : pieces) {
    now += std::chrono::milliseconds(p.pause_ms);
    timed.take(p.bytes, now);
  }
  now += std::chrono::milliseconds(odkit::kEscapeMs);
  timed.decoder.decode(now, timed.keys);
  FUZZ_CHECK(!timed.decoder.waiting());
  for (int k : timed.keys) FUZZ_CHECK(k > 0 && (local ? k < 256 + 8 : k < 256));

  line_side cut = side(), whole = side();
  std::string all;
  for (const piece& p : pieces) {
    cut.take(p.bytes, start);
    all += p.bytes;
  }
  whole.take(all, start);
  clock_type::time_point later = start + std::chrono::milliseconds(odkit::kEscapeMs);
  cut.decoder.decode(later, cut.keys);
  whole.decoder.decode(later, whole.keys);
  FUZZ_CHECK(cut.keys == whole.keys);
  FUZZ_CHECK(cut.data == whole.data);

  bool plain = whole.data.find('\x1b') == std::string::npos;
  if (utf8)
    for (unsigned char c : whole.data) plain = plain && c < 0x80;
  if (plain) FUZZ_CHECK(whole.keys == plain_keys(whole.data));
  return 0;
}
