// What the caller receives: "@" codes, the SGR sent, plain-text callers, UTF-8.
#include <gtest/gtest.h>

#include "kit_fixture.h"

namespace {

// A default caller_data counts as an ANSI caller, so plain_caller has only to switch ansi off.
harness::caller_data ansi_caller() { return {}; }

harness::caller_data plain_caller() {
  harness::caller_data who;
  who.ansi = false;
  return who;
}

// The door prints each text through "%s", then "@\x07|END" in a second od_printf call, so row 1
// holds the text and the marker together. A last "@" must not carry over into that call: it would
// pair with the marker's own "@" and set 0x40.
TEST(KitOutput, AtCodesSetTheAttributeAfterFormatting) {
  struct at_case {
    const char* text;
    const char* shown;
    int column;     // 1-based column of the checked character
    int attribute;  // its attribute on the caller's screen
  };
  // A literal is split where a hex digit follows an escape, since \x takes in every hex digit
  // after it: "\x1EAB" would be read as a single escape.
  const at_case cases[] = {
      {"@\x0BHELLO", "HELLO|END", 1, 0x0B},
      {"@\x1E" "AB", "AB|END", 2, 0x1E},
      {"@\x0C\xFE", "\u25A0|END", 1, 0x0C},
      {"@\x4F" "X@\x07Y", "XY|END", 1, 0x4F},
      {"@\x4F" "X@\x07Y", "XY|END", 2, 0x07},
      {"A@@B", "AB|END", 2, 0x40},     // "@" then "@": attribute 0x40
      {"@\x8E" "Z", "Z|END", 1, 0x8E},
      {"@\x0E" "AB@", "AB|END", 2, 0x0E},  // a last "@" has no byte to set: it is dropped
  };
  for (const auto& c : cases) {
    kit_door door;
    auto& caller = door.start("DOOR.SYS", harness::door_sys(ansi_caller()), {"printf", c.text});
    ASSERT_TRUE(caller.wait_for("|END")) << c.text;
    EXPECT_EQ(caller.row(1), c.shown) << c.text;
    EXPECT_EQ(caller.at(1, c.column).attribute, c.attribute) << c.text;
    // The key releases the door's od_get_key(true), after which it leaves through od_exit(12,
    // false).
    caller.type("x");
    EXPECT_EQ(caller.wait_exit(), 12);
  }
}

TEST(KitOutput, SendsOnlyTheChangeOfAttribute) {
  kit_door door;
  auto& caller = door.start("DOOR.SYS", harness::door_sys(ansi_caller()), {"printf", "@\x07" "a@\x0F" "b@\x0E" "c@\x0E" "d@\x07" "e"});
  ASSERT_TRUE(caller.wait_for("|END"));
  // From 0x07 to 0x0F only bold is added (1); 0x0F to 0x0E keeps bold and changes the colour (33);
  // the repeated 0x0E sends nothing, so "cd" stays together. Going back to 0x07 has to drop bold,
  // which the reset (0) does.
  EXPECT_NE(caller.received().find("\x1b[0ma\x1b[1mb\x1b[33mcd\x1b[0me"), std::string::npos)
      << caller.received();
}

TEST(KitOutput, PlainCallerGetsNoEscapeCodes) {
  kit_door door;
  auto& caller = door.start("DOOR.SYS", harness::door_sys(plain_caller()), {"calls"});
  ASSERT_TRUE(caller.wait_for("|END"));
  const std::string& got = caller.received();
  EXPECT_EQ(got.find('\x1b'), std::string::npos) << got;
  EXPECT_EQ(got, "\f@plain@AT5,10|END");  // form feed for the clear, no cursor move
}

TEST(KitOutput, AnsiCallerGetsClearCursorAndColour) {
  kit_door door;
  auto& caller = door.start("DOOR.SYS", harness::door_sys(ansi_caller()), {"calls"});
  ASSERT_TRUE(caller.wait_for("|END"));
  EXPECT_EQ(caller.row(1), "@plain@");  // od_disp_str shows "@" as it stands
  EXPECT_EQ(caller.at(1, 1).attribute, 0x1E);
  EXPECT_EQ(caller.row(5), "         AT5,10|END");
  EXPECT_EQ(caller.at(5, 10).attribute, 0x1E);
  // "AT5,10" fills columns 10 to 15, so column 16 is the "|" printed after the attribute went back
  // to 0x07.
  EXPECT_EQ(caller.at(5, 16).attribute, 0x07);
}

TEST(KitOutput, CodePage437AsItStandsOrUtf8WhenAsked) {
  {
    kit_door door;
    auto& caller = door.start("DOOR.SYS", harness::door_sys(ansi_caller()), {"printf", "\xDA\xC4\xBF"});
    ASSERT_TRUE(caller.wait_for("|END"));
    // The screen row reads the same in both halves of this test, so only the raw bytes show which
    // encoding was sent.
    EXPECT_NE(caller.received().find("\xDA\xC4\xBF"), std::string::npos);
    EXPECT_EQ(caller.row(1), "\u250C\u2500\u2510|END");
  }
  {
    kit_door door;
    door.env.push_back("VELK_UTF8=1");
    door.utf8 = true;
    auto& caller = door.start("DOOR.SYS", harness::door_sys(ansi_caller()), {"printf", "\xDA\xC4\xBF"});
    ASSERT_TRUE(caller.wait_for("|END"));
    EXPECT_NE(caller.received().find("\u250C\u2500\u2510"), std::string::npos);
    EXPECT_EQ(caller.row(1), "\u250C\u2500\u2510|END");
  }
}

TEST(KitOutput, TelnetLineDoublesIac) {
  kit_door door;
  door.env.push_back("VELK_TELNET=1");
  door.telnet = true;
  auto& caller = door.start("DOOR.SYS", harness::door_sys(ansi_caller()), {"printf", "a\xFF" "b"});
  ASSERT_TRUE(caller.wait_for("|END"));
  // 0xFF is telnet's command byte, so as data it goes out twice and the caller's screen shows it
  // once, as code page 437's no-break space.
  EXPECT_NE(caller.received().find("a\xFF\xFF" "b"), std::string::npos);
  EXPECT_EQ(caller.row(1), "a\u00A0b|END");
}

}  // namespace

namespace {

TEST(KitOutput, AvatarCallerGetsAvatarCodes) {
  kit_door door;
  harness::caller_data who;
  std::string text = harness::door32_sys(who, 2, -1);
  // Both strings are 8 characters and only the first "1" changes. If the pair of lines were not
  // found, replace would throw and fail the test instead of running it with another emulation.
  text.replace(text.find("\r\n1\r\n1\r\n"), 8, "\r\n2\r\n1\r\n");  // emulation 2: AVATAR
  auto& caller = door.start("DOOR32.SYS", text, {"calls"});
  ASSERT_TRUE(caller.wait_for_bytes("|END"));
  EXPECT_EQ(caller.received().find('\x1b'), std::string::npos) << caller.received();
  // 0x16 0x01 sets the attribute in the next byte; 0x16 0x08 moves the cursor to the row and
  // column that follow, here 5 and 10.
  EXPECT_NE(caller.received().find("\x0c\x16\x01\x07\x16\x01\x1e@plain@\x16\x08\x05\x0a" "AT5,10\x16\x01\x07|END"),
            std::string::npos);
}

TEST(KitOutput, LocalTerminalFollowsItsLocale) {
  for (const char* lang : {"LANG=C.UTF-8", "LANG=C"}) {
    kit_door door;
    door.line = harness::line_kind::pty;
    door.env.push_back(lang);
    // LC_ALL and LC_CTYPE outrank LANG, so they are emptied lest the tester's own locale decide
    // the result.
    door.env.push_back("LC_ALL=");
    door.env.push_back("LC_CTYPE=");
    bool utf8 = std::string(lang) == "LANG=C.UTF-8";
    door.utf8 = utf8;
    harness::caller_data who;
    who.local = true;
    auto& caller = door.start("DOOR.SYS", harness::door_sys(who), {"printf", "\xC9\xCD\xBB"});
    ASSERT_TRUE(caller.wait_for("|END")) << lang;
    EXPECT_EQ(caller.row(1), "\u2554\u2550\u2557|END") << lang;
    // The code page 437 bytes must be present under LANG=C and absent under the UTF-8 locale, so
    // one comparison covers both passes.
    EXPECT_EQ(caller.received().find("\xC9\xCD\xBB") != std::string::npos, !utf8) << lang;
  }
}

}  // namespace
