// Keys from the caller: Enter forms, Backspace, escape sequences, od_input_str.
#include <gtest/gtest.h>

#include "kit_fixture.h"

namespace {

// Types raw bytes at the test door and checks which keys come out of the kit. The keys mode shows
// a KEY= line in hex for each key it reads, so an extra or lost key shifts the rows below it.
// Tests wait for the door's first words before typing, and all start from the default caller's
// DOOR.SYS built here.
std::string door_sys() { return harness::door_sys({}); }

TEST(KitInput, InputStrKeepsLimitsRangesAndBackspace) {
  struct input_case {
    const char* max;
    const char* lowest;
    const char* highest;
    const char* typed;
    const char* result;
  };
  // In "1a2b3c4" the letters lie outside 48 to 57 and the 4 is a fourth digit, leaving 123. Four
  // deletions after "12" remove two characters and then do nothing.
  const input_case cases[] = {
      {"3", "48", "57", "007\r", "[007]"},
      {"3", "48", "57", "1a2b3c4\r", "[123]"},       // others ignored, past the limit ignored
      {"3", "48", "57", "12\b3\r", "[13]"},           // Backspace
      {"3", "48", "57", "12\x7f\x7f\x7f\x7f" "9\r", "[9]"},  // 0x7F and Backspace at the start
      {"3", "48", "57", "\r", "[]"},
      {"12", "32", "127", "Game.ZIP\r\n", "[Game.ZIP]"},
      {"12", "32", "127", "A\x1b[DB\r", "[AB]"},     // a cursor key is swallowed whole
      {"5", "32", "127", "x\x1bOAy\r", "[xy]"},
  };
  for (const auto& c : cases) {
    kit_door door;
    auto& caller = door.start("DOOR.SYS", door_sys(), {"input", c.max, c.lowest, c.highest});
    ASSERT_TRUE(caller.wait_for("PROMPT:"));
    caller.type(c.typed);
    ASSERT_TRUE(caller.wait_for("NEXT")) << c.typed << "\n" << caller.screen();
    EXPECT_EQ(caller.row(2), c.result) << c.typed;
    // Skips the 7 characters of "PROMPT:". What is left on the caller's row must equal the result,
    // so Backspace has to erase on the screen too.
    std::string echoed = caller.row(1).substr(7);
    EXPECT_EQ("[" + echoed + "]", c.result) << "echo of " << c.typed;
    caller.type("x");
    EXPECT_EQ(caller.wait_exit(), 12);
  }
}

TEST(KitInput, EachEnterFormCountsOnce) {
  // CR NUL needs its length given, since a plain literal would end at the NUL.
  const std::string forms[] = {"\r", "\r\n", std::string("\r\0", 2), "\n"};
  for (const auto& enter : forms) {
    kit_door door;
    auto& caller = door.start("DOOR.SYS", door_sys(), {"keys"});
    ASSERT_TRUE(caller.wait_for("READY"));
    caller.type("a" + enter + "b" + enter + "q");
    ASSERT_TRUE(caller.wait_for("KEY=71"));
    const char* want[] = {"READY", "KEY=61", "KEY=0D", "KEY=62", "KEY=0D", "KEY=71", ""};
    for (int row = 1; row <= 7; ++row) EXPECT_EQ(caller.row(row), want[row - 1]) << "Enter of " << enter.size() << " bytes";
    EXPECT_EQ(caller.wait_exit(), 12);
  }
}

TEST(KitInput, LoneEscapeIsAKeySequencesAreNot) {
  kit_door door;
  auto& caller = door.start("DOOR.SYS", door_sys(), {"keys"});
  ASSERT_TRUE(caller.wait_for("READY"));
  caller.type("\x1b[A\x1b[1;5C\x1b[11~");
  // Nothing follows the Escape until its key has shown, so the kit must recognise it without
  // waiting for another byte.
  caller.type("\x1b");
  ASSERT_TRUE(caller.wait_for("KEY=1B"));
  caller.type("q");
  ASSERT_TRUE(caller.wait_for("KEY=71"));
  EXPECT_EQ(caller.row(2), "KEY=1B");
  EXPECT_EQ(caller.row(3), "KEY=71");
}

TEST(KitInput, TelnetCommandsAreRemovedFromInput) {
  kit_door door;
  door.env.push_back("VELK_TELNET=1");
  // Both ends must speak telnet: the setting turns it on in the door, this flag in the harness,
  // which then doubles the 0xFF typed below.
  door.telnet = true;
  auto& caller = door.start("DOOR.SYS", door_sys(), {"keys"});
  ASSERT_TRUE(caller.wait_for("READY"));
  // A window-size subnegotiation, DO ECHO, a doubled 0xFF (a key), then q.
  caller.send_raw(std::string("\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0\xff\xfd\x01", 12));
  caller.type("\xff");
  caller.type("q");
  ASSERT_TRUE(caller.wait_for("KEY=71"));
  EXPECT_EQ(caller.row(2), "KEY=FF");
  EXPECT_EQ(caller.row(3), "KEY=71");
  // DO ECHO was answered with WILL ECHO.
  EXPECT_NE(caller.received().find("\xff\xfb\x01"), std::string::npos);
}

TEST(KitInput, ClearKeybufferThrowsAwayWhatArrived) {
  kit_door door;
  auto& caller = door.start("DOOR.SYS", door_sys(), {"clear"});
  ASSERT_TRUE(caller.wait_for("READY"));
  caller.type("1234567");
  // The z must wait for this, or it could be thrown away with the digits.
  ASSERT_TRUE(caller.wait_for("CLEARED"));
  caller.type("z");
  ASSERT_TRUE(caller.wait_for("KEY=7A"));
}

}  // namespace
