// Code page 437: the table checked against glibc's iconv for all 256 bytes, the cell
// glyphs of the control bytes, typed characters back, the ASCII stand-ins.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <string>

#include "codec/cp437.h"

namespace {

// The test's own decoder, so a wrong glyph in the codec's table shows.
std::string iconv_convert(const char* from, const char* to, std::string in) {
  // iconv_open takes the target encoding first, the reverse of this helper's order.
  iconv_t cd = ::iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "iconv knows no " << from << " to " << to;
    return {};
  }
  // Four bytes out for each byte in covers the widest growth here, an ASCII byte becoming four of
  // UTF-32.
  std::string out(in.size() * 4 + 4, '\0');
  char* src = in.data();
  std::size_t src_left = in.size();
  char* dst = out.data();
  std::size_t dst_left = out.size();
  if (::iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<std::size_t>(-1))
    ADD_FAILURE() << "iconv stopped: " << std::strerror(errno);
  ::iconv_close(cd);
  // dst_left counts the bytes iconv did not fill, so what remains is exactly the converted text.
  out.resize(out.size() - dst_left);
  return out;
}

char32_t decode_utf8(const std::string& u) {
  char32_t cp = 0;
  // Naming the byte order keeps a byte order mark out of the result and puts the high byte first,
  // as the shifts below need: 00 00 26 3A gives 0x263A.
  std::string utf32 = iconv_convert("UTF-8", "UTF-32BE", u);
  EXPECT_EQ(utf32.size(), 4u) << "not one character: " << u;
  for (unsigned char b : utf32) cp = (cp << 8) | b;
  return cp;
}

TEST(Cp437, EveryByteAsIconvDecodesIt) {
  // iconv keeps 0x00-0x1F and 0x7F as the controls, as a terminal stream carries them.
  for (int b = 0; b < 256; ++b) {
    std::string byte(1, static_cast<char>(b));
    std::string want = iconv_convert("CP437", "UTF-8", byte);
    EXPECT_EQ(codec::cp437_to_utf8(byte), want) << "byte " << std::hex << b;
    char32_t cp = decode_utf8(want);
    EXPECT_EQ(codec::cp437_to_unicode(static_cast<unsigned char>(b)), cp) << std::hex << b;
    EXPECT_EQ(codec::unicode_to_cp437(cp), b) << std::hex << b;
    // The glyph check skips the controls because the two views differ there: iconv gives U+0001
    // for byte 0x01, the cell glyph is U+263A.
    bool control = b < 0x20 || b == 0x7F;
    if (!control) {
      EXPECT_EQ(codec::cp437_glyph(static_cast<unsigned char>(b)), cp) << std::hex << b;
    }
  }
  // The joined string starts with a NUL, so a conversion that stopped at one would fail here
  // though the single bytes passed.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(codec::cp437_to_utf8(all), iconv_convert("CP437", "UTF-8", all));
}

TEST(Cp437, CellsShowPicturesOfTheControlBytes) {
  struct glyph_case {
    unsigned char byte;
    char32_t glyph;
  };
  const glyph_case cases[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x07, U'\u2022'}, {0x0D, U'\u266A'}, {0x10, U'\u25BA'},
      {0x1B, U'\u2190'}, {0x1F, U'\u25BC'}, {0x7F, U'\u2302'}, {'A', U'A'},       {0xB0, U'\u2591'},
      {0xDB, U'\u2588'}, {0xF0, U'\u2261'}, {0xC9, U'\u2554'}, {0xFE, U'\u25A0'},
  };
  for (const auto& c : cases) EXPECT_EQ(codec::cp437_glyph(c.byte), c.glyph) << int(c.byte);
  EXPECT_EQ(codec::unicode_to_cp437(U'\u263A'), -1);  // typed smileys are not keys
  EXPECT_EQ(codec::unicode_to_cp437(U'\u20AC'), -1);
  EXPECT_EQ(codec::unicode_to_cp437(27), 27);
  // Text conversion leaves controls alone, so escape sequences survive; the glyph table above
  // turns the same 0x1B into an arrow.
  EXPECT_EQ(codec::cp437_to_utf8("\x1b[0m\r\n\b"), "\x1b[0m\r\n\b");
}

TEST(Cp437, AsciiStandIns) {
  struct ascii_case {
    unsigned char byte;
    char shown;
  };
  const ascii_case cases[] = {{0xC4, '-'}, {0xB3, '|'}, {0xDA, '+'}, {0xB0, '#'}, {0x00, ' '},
                              {0x01, '*'}, {0x7F, '*'}, {'x', 'x'},  {0x82, 'e'}, {0xFF, ' '}};
  for (const auto& c : cases) EXPECT_EQ(codec::cp437_to_ascii(c.byte), c.shown) << int(c.byte);
  for (int b = 0; b < 256; ++b) {
    char a = codec::cp437_to_ascii(static_cast<unsigned char>(b));
    EXPECT_TRUE(a >= 0x20 && a < 0x7F) << b;
  }
}

TEST(Utf8, EncodesEveryPlaneAsIconvDoes) {
  // The values sit around the changes of UTF-8 length: U+07FF is the last of two bytes, U+0800 the
  // first of three, and U+10FFFF the highest code point, in four.
  for (char32_t cp : {U'A', U'\u00E9', U'\u07FF', U'\u0800', U'\u2502', U'\uFFFD', U'\U0001F600', U'\U0010FFFF'}) {
    std::string mine;
    codec::append_utf8(mine, cp);
    std::string utf32;
    // Builds the big-endian input by hand, high byte first: U+2502 becomes 00 00 25 02.
    for (int shift = 24; shift >= 0; shift -= 8) utf32 += static_cast<char>((cp >> shift) & 0xFF);
    EXPECT_EQ(mine, iconv_convert("UTF-32BE", "UTF-8", utf32)) << std::hex << static_cast<unsigned>(cp);
  }
}

}  // namespace
