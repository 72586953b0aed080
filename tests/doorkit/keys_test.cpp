// The caller's bytes into keys, without a connection: tables, timing, and garbage.
#include <gtest/gtest.h>

#include "codec/telnet.h"
#include "od_keys.h"

namespace {

using odkit::key_decoder;
using steady = std::chrono::steady_clock;

// Time is passed in, so nothing sleeps. The first decode sees the bytes as they arrive; the
// second, kEscapeMs later, releases a lone ESC that was being held back in case a sequence
// followed.
std::vector<int> decode(std::string_view bytes, bool local = false, bool utf8 = false, bool late = true) {
  key_decoder d;
  d.local = local;
  d.utf8 = utf8;
  steady::time_point t0 = steady::now();
  d.add(bytes, t0);
  std::vector<int> events;
  d.decode(t0, events);
  if (late) d.decode(t0 + std::chrono::milliseconds(odkit::kEscapeMs), events);
  return events;
}

TEST(KeyDecoder, BytesIntoKeys) {
  struct key_case {
    std::string bytes;
    std::vector<int> keys;
    bool local;
    bool utf8;
  };
  // A literal is split after some hex escapes, as in "\x1b" "d", because the compiler would
  // otherwise take the d as another hex digit. Text with a NUL inside needs its length given.
  // Cursor keys are swallowed whole, and DEL and backspace both become '\b'.
  const key_case cases[] = {
      {"a\rb", {'a', '\r', 'b'}, false, false},
      {"a\r\nb", {'a', '\r', 'b'}, false, false},
      {std::string("a\r\0b", 4), {'a', '\r', 'b'}, false, false},
      {"a\nb", {'a', '\r', 'b'}, false, false},
      {"\r\r\n\n", {'\r', '\r', '\r'}, false, false},  // CR, CR LF, LF: three Enters
      {"x\x7f\by", {'x', '\b', '\b', 'y'}, false, false},
      {"\x1b[A\x1b[1;5D\x1bOB\x1b[[A" "z", {'z'}, false, false},
      {"\x1b", {0x1b}, false, false},
      {"\x1bq", {0x1b, 'q'}, false, false},        // ESC then a key, over a line
      {"\x1b\x1b", {0x1b, 0x1b}, false, false},
      {"\x1b[12", {}, false, false},              // a sequence cut off is swallowed
      {"\x1bOP\x1b[12~\x1bh\x1bU\x1b" "d", {0x1b, 'h', 0x1b, 'U', 0x1b, 'd'}, false, false},  // no sysop keys over a line
      {"\x1bOP\x1b[12~\x1bh\x1bU\x1b" "d\x1bx",
       {odkit::kSysopHelp, odkit::kSysopStatus, odkit::kSysopHangUp, odkit::kSysopMoreTime, odkit::kSysopLessTime},
       true, false},
      {"\xc3\xa9\xe2\x96\x88!", {0x82, 0xDB, '!'}, false, true},  // UTF-8 back to code page 437
      {"\xe2\x82\xac" "a", {'a'}, false, true},                   // no 437 glyph: dropped
      {"\xc3(", {'('}, false, true},                              // broken sequence
      {"\x82\xDB", {0x82, 0xDB}, false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.bytes, c.local, c.utf8), c.keys) << c.bytes;
}

TEST(KeyDecoder, LoneEscapeWaitsForItsTimer) {
  key_decoder d;
  steady::time_point t0 = steady::now();
  std::vector<int> events;
  d.add("\x1b", t0);
  d.decode(t0 + std::chrono::milliseconds(10), events);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(d.waiting());
  // The ESC was still held, so these bytes complete its sequence and no stray '[' or 'B' comes
  // out.
  d.add("[B", t0 + std::chrono::milliseconds(20));  // the rest of a cursor key, a little later
  d.decode(t0 + std::chrono::milliseconds(21), events);
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(d.waiting());
  // The timer runs from this ESC's own arrival at 30 ms, and reaching kEscapeMs exactly is enough
  // to release it.
  d.add("\x1b", t0 + std::chrono::milliseconds(30));
  d.decode(t0 + std::chrono::milliseconds(30 + odkit::kEscapeMs), events);
  EXPECT_EQ(events, std::vector<int>{0x1b});
}

// The Enter is reported as soon as CR arrives, so the decoder has to remember that CR across
// reads. The NUL uses that memory up, which makes the later LF a new Enter.
TEST(KeyDecoder, EnterSplitAcrossReadsCountsOnce) {
  key_decoder d;
  steady::time_point t0 = steady::now();
  std::vector<int> events;
  d.add("\r", t0);
  d.decode(t0, events);
  // The length is needed: a string built from "\0" alone would be empty.
  d.add(std::string("\0", 1), t0 + std::chrono::milliseconds(5));
  d.decode(t0 + std::chrono::milliseconds(5), events);
  d.add("\n", t0 + std::chrono::milliseconds(6));
  d.decode(t0 + std::chrono::milliseconds(6), events);
  EXPECT_EQ(events, (std::vector<int>{'\r', '\r'}));  // CR NUL, then a lone LF
}

TEST(KeyDecoder, SurvivesGarbage) {
  unsigned seed = 99;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0xFF;
  };
  for (bool local : {false, true}) {
    for (bool utf8 : {false, true}) {
      // One decoder and one filter serve all the rounds of a mode, so sequences get cut at random
      // points between reads and state carries over.
      key_decoder d;
      d.local = local;
      d.utf8 = utf8;
      codec::telnet_filter f;
      steady::time_point t = steady::now();
      for (int round = 0; round < 2000; ++round) {
        std::string bytes;
        int n = static_cast<int>(next() % 16);
        for (int i = 0; i < n; ++i) {
          int r = static_cast<int>(next());
          // Weighted towards bytes that start or steer sequences: of 256 values, 40 give ESC, 20
          // give 0xFF, which opens a telnet command, 20 give '[' and 10 give CR. The rest draw a
          // new random byte.
          bytes += static_cast<char>(r < 40 ? 0x1b : r < 60 ? 0xff : r < 80 ? '[' : r < 90 ? '\r' : next());
        }
        std::string data, replies;
        f.take(bytes, data, replies);
        d.add(data, t);
        t += std::chrono::milliseconds(next() % 100);
        std::vector<int> events;
        d.decode(t, events);
        // Codes from 256 up are sysop keys and may appear only in local mode, whatever bytes a
        // remote caller sends.
        for (int e : events) ASSERT_TRUE((e >= 0 && e < 256) || (local && e >= 256 && e <= odkit::kSysopLessTime));
      }
      std::vector<int> events;
      // After a quiet second even an unfinished sequence has to be settled, so nothing may be left
      // waiting.
      d.decode(t + std::chrono::seconds(1), events);
      EXPECT_FALSE(d.waiting());
    }
  }
}

}  // namespace
