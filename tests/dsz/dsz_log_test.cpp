// The DSZLOG line: DSZ's columns, read back whole, and the letters that mean success.
#include <gtest/gtest.h>

#include "dsz_log.h"

namespace {

using dszlog::entry;

// Checks the log line in both directions: each entry must format to the exact text, and that text
// must parse back to an equal entry, with or without its line end. Further down come names that
// hold line breaks, lines the parser must refuse, and the letter that stands for each protocol and
// direction.
TEST(DszLog, FormatsDszColumnsAndReadsThemBack) {
  struct row {
    entry e;
    const char* line;
  };
  // Numbers are padded on the left to a least width: 128 bytes fill six places after the letter
  // and a space, while 67108864 takes eight and moves the rest along. The name "big file.bin"
  // holds a space, so the parser has to find the last number from the end of the line.
  const row rows[] = {
      {{'Z', 51200, 38400, 3840, 0, 0, 1024, "C:\\FILES\\RESTORED\\GAME.ZIP", -1},
       "Z  51200 38400 bps 3840 cps   0 errors     0 1024 C:\\FILES\\RESTORED\\GAME.ZIP -1"},
      {{'x', 128, 2400, 230, 3, 0, 128, "C:\\UP\\A.TXT", -1}, "x    128  2400 bps  230 cps   3 errors     0  128 C:\\UP\\A.TXT -1"},
      {{'E', 0, 0, 0, 0, 0, 1024, "B.ZIP", -1}, "E      0     0 bps    0 cps   0 errors     0 1024 B.ZIP -1"},
      // Wider numbers push the columns on rather than being cut.
      {{'b', 67108864, 500000000, 50000000, 1234, 0, 1024, "/srv/files/big file.bin", 7},
       "b 67108864 500000000 bps 50000000 cps 1234 errors     0 1024 /srv/files/big file.bin 7"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(dszlog::format_line(r.e), r.line);
    auto back = dszlog::parse_line(std::string(r.line) + "\r\n");
    // Stops the test here, as reading an empty optional below would be undefined.
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, r.e);
    EXPECT_EQ(dszlog::parse_line(r.line), r.e);
  }
}

// The name is cut at its CR, leaving A.ZIP; written whole, its tail would stand in the log as a
// second line.
TEST(DszLog, ALineBreakInANameEndsIt) {
  entry e{'Z', 1, 1, 1, 0, 0, 1024, "A.ZIP\r\nZ 1 1 bps", -1};
  EXPECT_EQ(dszlog::format_line(e), "Z      1     1 bps    1 cps   0 errors     0 1024 A.ZIP -1");
}

TEST(DszLog, RefusesWhatIsNoLogLine) {
  // Apart from the first three, which stop short, each line has one flaw: no name before the -1, a
  // wrong unit, two letters, a leading space, a stray character in a number, a last field that is
  // no number.
  for (const char* line : {"", "Z", "Z  51200 38400 bps 3840 cps   0 errors     0 1024",
                           "Z  51200 38400 bps 3840 cps   0 errors     0 1024 -1",
                           "Z  51200 38400 bit 3840 cps   0 errors     0 1024 A -1",
                           "ZZ 51200 38400 bps 3840 cps   0 errors     0 1024 A -1",
                           " Z 51200 38400 bps 3840 cps   0 errors     0 1024 A -1",
                           "Z  5120x 38400 bps 3840 cps   0 errors     0 1024 A -1",
                           "Z  51200 38400 bps 3840 cps   0 errors     0 1024 A x"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(dszlog::parse_line(line).has_value());
  }
}

TEST(DszLog, LettersPerProtocolAndDirection) {
  using dszlog::direction;
  using dszlog::protocol;
  const std::tuple<protocol, direction, char> rows[] = {
      {protocol::zmodem, direction::sent, 'Z'},     {protocol::zmodem, direction::received, 'z'},
      {protocol::ymodem, direction::sent, 'B'},     {protocol::ymodem, direction::received, 'b'},
      {protocol::xmodem, direction::sent, 'X'},     {protocol::xmodem, direction::received, 'x'},
  };
  for (auto [p, d, letter] : rows) {
    EXPECT_EQ(dszlog::success_letter(p, d), letter);
    // The letter is all that is passed, so upper and lower case must both count as success.
    EXPECT_TRUE(dszlog::went_through(letter));
  }
  for (char letter : {dszlog::kFailed, dszlog::kLineLost, 'Q', ' '}) EXPECT_FALSE(dszlog::went_through(letter));
}

}  // namespace
