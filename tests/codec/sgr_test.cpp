// Attribute codes: the shortest SGR as a table and checked for every transition; AVATAR.
#include <gtest/gtest.h>

#include "codec/sgr.h"

namespace {

struct sgr_case {
  int from;
  int to;
  const char* sequence;
};

TEST(AnsiAttribute, ShortestSequenceFromTheAttributeInForce) {
  const sgr_case cases[] = {
      {codec::kUnknownAttribute, 0x07, "\x1b[0m"},
      {codec::kUnknownAttribute, 0x0F, "\x1b[0;1m"},
      {codec::kUnknownAttribute, 0x1E, "\x1b[0;1;33;44m"},
      {codec::kUnknownAttribute, 0x8C, "\x1b[0;1;5;31m"},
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
    EXPECT_EQ(codec::ansi_attribute(c.from, c.to), c.sequence) << std::hex << c.from << " -> " << c.to;
  }
}

TEST(AnsiAttribute, NeverLongerThanAResetAndAlwaysCorrect) {
  // Replays each transition on a model of what SGR does and checks the result and length.
  for (int from = 0; from < 256; ++from) {
    for (int to = 0; to < 256; ++to) {
      std::string s = codec::ansi_attribute(from, to);
      std::string reset = codec::ansi_attribute(codec::kUnknownAttribute, to);
      ASSERT_LE(s.size(), reset.size());
      int fg = from & 7, bg = (from >> 4) & 7;
      bool bold = from & 8, blink = from & 0x80;
      if (!s.empty()) {
        ASSERT_EQ(s.substr(0, 2), "\x1b[");
        std::string params = s.substr(2, s.size() - 3);
        std::size_t pos = 0;
        static const int kPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        while (pos <= params.size()) {
          std::size_t semi = params.find(';', pos);
          int p = std::stoi(params.substr(pos, semi - pos));
          if (p == 0) { fg = 7; bg = 0; bold = false; blink = false; }
          else if (p == 1) bold = true;
          else if (p == 5) blink = true;
          else if (p >= 30 && p <= 37) fg = kPc[p - 30];
          else if (p >= 40 && p <= 47) bg = kPc[p - 40];
          if (semi == std::string::npos) break;
          pos = semi + 1;
        }
      }
      int now = fg | (bold ? 8 : 0) | (bg << 4) | (blink ? 0x80 : 0);
      ASSERT_EQ(now, to) << from << " -> " << to << " via " << s.substr(1);
    }
  }
}

TEST(AvatarAttribute, OneCodeAndBlinkApart) {
  const sgr_case cases[] = {
      {codec::kUnknownAttribute, 0x07, "\x16\x01\x07"},
      {0x07, 0x07, ""},
      {0x07, 0x1E, "\x16\x01\x1e"},
      {0x07, 0x8C, "\x16\x01\x0c\x16\x02"},  // AVATAR/0 has no blink bit in ^V^A
  };
  for (const auto& c : cases) EXPECT_EQ(codec::avatar_attribute(c.from, c.to), c.sequence) << std::hex << c.from << " -> " << c.to;
}

}  // namespace
