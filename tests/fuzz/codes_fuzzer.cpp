// Door text with "@" attribute codes, as each terminal is sent it. The fuzzer reads the
// codes back with a terminal of its own (ANSI SGR and AVATAR): every character shows in
// the attribute the last "@" before it asked for, and the text is the text without the
// codes. On a plain terminal no code is sent at all.
#include <iconv.h>
#include <vector>

#include "codec/sgr.h"
#include "fuzz_input.h"
#include "od_codes.h"

namespace {

constexpr int kUnknown = codec::kUnknownAttribute;

// ANSI colour numbers in PC order (blue is 1 on a PC, 4 in ANSI).
constexpr int kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

struct cell {
  unsigned char ch;
  int attribute;
  bool operator==(const cell&) const = default;
};

// What a terminal shows for the bytes: each text byte with the attribute in force.
std::vector<cell> shown_text(std::string_view out, od_terminal terminal, int attribute) {
  std::vector<cell> cells;
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto c = static_cast<unsigned char>(out[i]);
    if (terminal == od_terminal::avatar && c == 0x16) {
      FUZZ_CHECK(i + 1 < out.size());
      if (out[i + 1] == '\x01') {
        FUZZ_CHECK(i + 2 < out.size());
        attribute = static_cast<unsigned char>(out[i + 2]);
        FUZZ_CHECK(attribute < 0x80);
        i += 2;
      } else {
        FUZZ_CHECK(out[i + 1] == '\x02' && attribute != kUnknown);
        attribute |= 0x80;
        i += 1;
      }
      continue;
    }
    if (terminal != od_terminal::avatar && c == 0x1b) {
      std::size_t m = out.find('m', i);
      FUZZ_CHECK(i + 1 < out.size() && out[i + 1] == '[' && m != std::string_view::npos);
      std::string_view params = out.substr(i + 2, m - i - 2);
      FUZZ_CHECK(!params.empty());
      while (!params.empty()) {
        std::size_t semi = params.find(';');
        std::string_view p = params.substr(0, semi);
        params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
        if (p == "0") {
          attribute = 0x07;
          continue;
        }
        // Anything but a reset changes a known attribute only.
        FUZZ_CHECK(attribute != kUnknown);
        if (p == "1") attribute |= 0x08;
        else if (p == "5") attribute |= 0x80;
        else if (p.size() == 2 && p[0] == '3' && p[1] >= '0' && p[1] <= '7') attribute = (attribute & ~0x07) | kPcColour[p[1] - '0'];
        else if (p.size() == 2 && p[0] == '4' && p[1] >= '0' && p[1] <= '7') attribute = (attribute & ~0x70) | kPcColour[p[1] - '0'] << 4;
        else FUZZ_CHECK(!"an SGR parameter a PC attribute does not use");
      }
      i = m;
      continue;
    }
    cells.push_back({c, attribute});
  }
  return cells;
}

// Code page 437 into UTF-8 by iconv, not by the codec under test.
std::string iconv_utf8(std::string_view cp437) {
  static iconv_t cd = ::iconv_open("UTF-8", "CP437");
  FUZZ_CHECK(cd != reinterpret_cast<iconv_t>(-1));
  std::string out(cp437.size() * 4, '\0');
  char* in_p = const_cast<char*>(cp437.data());
  std::size_t in_left = cp437.size();
  char* out_p = out.data();
  std::size_t out_left = out.size();
  FUZZ_CHECK(::iconv(cd, &in_p, &in_left, &out_p, &out_left) != static_cast<std::size_t>(-1));
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::input in(data, size);
  std::uint8_t mode = in.byte();
  auto terminal = static_cast<od_terminal>(mode % 4);
  int shown = mode & 4 ? kUnknown : in.byte();
  std::string_view text = in.rest();

  // The text as the door meant it, and the attribute of each of its characters. Bytes
  // that start terminal codes are no door text here, so they stand for other bytes.
  std::string meant;
  std::vector<cell> wanted;
  std::string door_text;
  int asked_for = shown;
  bool coded = false;  // a "@" with a byte after it came
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '@') {
      door_text += c;
      if (i + 1 < text.size()) {
        door_text += text[i + 1];
        asked_for = static_cast<unsigned char>(text[i + 1]);
        coded = true;
      }
      ++i;
      continue;
    }
    if (c == '\x1b' || c == '\x16') c = '.';
    door_text += c;
    meant += c;
    wanted.push_back({static_cast<unsigned char>(c), asked_for});
  }

  int asked = 0x07, now_shown = shown;
  std::string out;
  odkit::append_with_codes(out, door_text, terminal, false, asked, now_shown);
  FUZZ_CHECK(asked == (coded ? asked_for : 0x07));
  if (terminal == od_terminal::plain) {
    FUZZ_CHECK(out == meant);
    FUZZ_CHECK(now_shown == shown);
  } else {
    std::vector<cell> cells = shown_text(out, terminal, shown);
    // Before the first code the terminal shows what it showed, known or not.
    for (std::size_t i = 0; i < cells.size(); ++i)
      if (wanted[i].attribute == kUnknown) cells[i].attribute = kUnknown;
    FUZZ_CHECK(cells == wanted);
    if (coded) FUZZ_CHECK(now_shown == asked);
  }

  std::string utf8_out;
  asked = 0x07, now_shown = shown;
  odkit::append_with_codes(utf8_out, door_text, od_terminal::plain, true, asked, now_shown);
  FUZZ_CHECK(utf8_out == iconv_utf8(meant));
  return 0;
}
