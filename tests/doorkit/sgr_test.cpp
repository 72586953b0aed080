/*
 * Checks the two translations from DOS screen bytes to a terminal: attribute changes into SGR
 * escape sequences, and CP437 bytes into UTF-8. A table pins the exact sequence for chosen
 * transitions. A sweep over all 65,536 pairs then replays what ansi_attribute gives on a small
 * terminal model, so correctness there rests on no expected strings. The CP437 test takes fixed
 * samples first, then sends each byte from 0x80 up to Unicode and back.
 */
#include <gtest/gtest.h>

#include "od_cp437.h"
#include "od_sgr.h"

namespace {

struct sgr_case {
  // Either the attribute byte in force or kUnknownAttribute, when nothing can be assumed and the
  // sequence must begin with a reset.
  int from;
  int to;
  const char* sequence;
};

TEST(AnsiAttribute, ShortestSequenceFromTheAttributeInForce) {
  const sgr_case cases[] = {
      {odkit::kUnknownAttribute, 0x07, "\x1b[0m"},
      {odkit::kUnknownAttribute, 0x0F, "\x1b[0;1m"},
      {odkit::kUnknownAttribute, 0x1E, "\x1b[0;1;33;44m"},
      {odkit::kUnknownAttribute, 0x8C, "\x1b[0;1;5;31m"},
      {0x07, 0x07, ""},
      {0x07, 0x0F, "\x1b[1m"},          // only brightness added
      {0x0F, 0x07, "\x1b[0m"},          // brightness off takes a reset
      {0x0F, 0x0E, "\x1b[33m"},         // bright stays, colour changes
      {0x0E, 0x0A, "\x1b[32m"},
      {0x0B, 0x03, "\x1b[0;36m"},
      {0x07, 0x17, "\x1b[44m"},
      {0x1F, 0x0F, "\x1b[40m"},
      {0x0C, 0x09, "\x1b[34m"},
      {0x8F, 0x0F, "\x1b[0;1m"},        // blink off takes a reset
      {0x07, 0x4E, "\x1b[1;33;41m"},
      {0x4E, 0x0F, "\x1b[0;1m"},        // a reset is shorter than "37;40"
      {0x70, 0x07, "\x1b[0m"},
      {0x08, 0x00, "\x1b[0;30m"},
      {0x01, 0x02, "\x1b[32m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(odkit::ansi_attribute(c.from, c.to), c.sequence) << std::hex << c.from << " -> " << c.to;
  }
}

TEST(AnsiAttribute, NeverLongerThanAResetAndAlwaysCorrect) {
  // Replays each transition on a model of what SGR does and checks the result and length.
  for (int from = 0; from < 256; ++from) {
    for (int to = 0; to < 256; ++to) {
      std::string s = odkit::ansi_attribute(from, to);
      std::string reset = odkit::ansi_attribute(odkit::kUnknownAttribute, to);
      ASSERT_LE(s.size(), reset.size());
      int fg = from & 7, bg = (from >> 4) & 7;
      bool bold = from & 8, blink = from & 0x80;
      if (!s.empty()) {
        ASSERT_EQ(s.substr(0, 2), "\x1b[");
        // Takes off the two leading bytes and the final letter: "\x1b[0;1m" is 6 bytes long, so 3
        // are kept, "0;1".
        std::string params = s.substr(2, s.size() - 3);
        std::size_t pos = 0;
        // SGR counts red as 1 and blue as 4, the attribute byte the other way round: 34 gives
        // kPc[4] = 1, blue.
        static const int kPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        while (pos <= params.size()) {
          std::size_t semi = params.find(';', pos);
          int p = std::stoi(params.substr(pos, semi - pos));
          if (p == 0) { fg = 7; bg = 0; bold = false; blink = false; }
          else if (p == 1) bold = true;
          else if (p == 5) blink = true;
          else if (p >= 30 && p <= 37) fg = kPc[p - 30];
          else if (p >= 40 && p <= 47) bg = kPc[p - 40];
          // The last number has no semicolon after it; without this break, npos + 1 would wrap to
          // 0 and the loop would start over.
          if (semi == std::string::npos) break;
          pos = semi + 1;
        }
      }
      int now = fg | (bold ? 8 : 0) | (bg << 4) | (blink ? 0x80 : 0);
      ASSERT_EQ(now, to) << from << " -> " << to << " via " << s.substr(1);
    }
  }
}

TEST(Cp437, HighBytesBecomeTheirGlyphsControlsStay) {
  EXPECT_EQ(odkit::cp437_to_utf8("\xDA\xC4\xBF"), "\u250C\u2500\u2510");
  EXPECT_EQ(odkit::cp437_to_utf8("\xFE\xB3\xDB\xDC\xDF\xDD\xDE"), "\u25A0\u2502\u2588\u2584\u2580\u258C\u2590");
  EXPECT_EQ(odkit::cp437_to_utf8("\x1b[0m\r\n\b"), "\x1b[0m\r\n\b");
  EXPECT_EQ(odkit::cp437_to_utf8("\x81\xE1"), "\u00FC\u00DF");
  for (int b = 0x80; b < 0x100; ++b) {
    std::string u = odkit::cp437_to_utf8(std::string(1, static_cast<char>(b)));
    char32_t cp = 0;
    unsigned char lead = static_cast<unsigned char>(u[0]);
    // U+00FC comes as C3 BC: 3 << 6 is 0xC0, and 0x3C more makes 0xFC.
    if (u.size() == 2) cp = ((lead & 0x1F) << 6) | (u[1] & 0x3F);
    else cp = ((lead & 0x0F) << 12) | ((u[1] & 0x3F) << 6) | (u[2] & 0x3F);
    EXPECT_EQ(odkit::cp437_from_unicode(cp), b);
  }
}

}  // namespace
