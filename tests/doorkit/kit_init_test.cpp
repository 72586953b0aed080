// od_init as a BBS meets it: drop files found or refused, fields, the connection kinds.
#include <gtest/gtest.h>

#include "kit_fixture.h"
#include "doorkit/opendoor.h"

namespace {

// One drop file is read and the door's info mode prints each field on its own row, so the check is
// a row-by-row comparison. Speed, port and node are set here; the other expected values are the
// harness's defaults. The file name is in lower case, unlike in the other tests, so finding it is
// part of what is checked.
TEST(KitInit, FieldsReachTheDoor) {
  kit_door door;
  harness::caller_data who;
  who.baud = 115200;
  who.com = 2;
  who.node = 3;
  auto& caller = door.start("door.sys", harness::door_sys(who), {"info"});
  ASSERT_TRUE(caller.wait_for("INFO DONE")) << caller.stderr_text();
  // PORT counts from zero, so com = 2 is expected as PORT=1. The BBS name is the fallback text, as
  // neither this file nor a setting supplies one.
  const char* rows[] = {"NAME=John Caller", "REAL=John Caller", "ALIAS=JC", "SEC=50", "MIN=60",
                        "BBS=the BBS", "BAUD=115200", "PORT=1", "NODE=3", "TERM=ansi", "ROWS=24"};
  // The 11 is the length of rows and has to change with it: a larger bound would read past the
  // array, a smaller one would leave the last fields unchecked.
  for (int i = 0; i < 11; ++i) EXPECT_EQ(caller.row(i + 1), rows[i]);
}

TEST(KitInit, BbsNameFromTheFileElseTheSetting) {
  {
    // Both the file and the setting give a name here, and the file's must win.
    kit_door door;
    door.env.push_back("VELK_BBS_NAME=Setting BBS");
    auto& caller = door.start("DORINFO1.DEF", harness::dorinfo_def({}), {"info"});
    ASSERT_TRUE(caller.wait_for("INFO DONE"));
    EXPECT_EQ(caller.row(6), "BBS=Velk Test BBS");
  }
  {
    // The same setting with a DOOR.SYS, which supplies no name to the door, so the setting shows
    // through.
    kit_door door;
    door.env.push_back("VELK_BBS_NAME=Setting BBS");
    auto& caller = door.start("DOOR.SYS", harness::door_sys({}), {"info"});
    ASSERT_TRUE(caller.wait_for("INFO DONE"));
    EXPECT_EQ(caller.row(6), "BBS=Setting BBS");
  }
}

TEST(KitInit, RemoteCallerWithoutSpeedGetsTheSetting) {
  kit_door door;
  door.env.push_back("VELK_BAUD=57600");
  auto& caller = door.start("DOOR32.SYS", harness::door32_sys({}, 2, -1), {"info"});
  ASSERT_TRUE(caller.wait_for("INFO DONE"));
  EXPECT_EQ(caller.row(7), "BAUD=38400");  // the file gives one
  kit_door zero;
  zero.env.push_back("VELK_BAUD=57600");
  std::string text = harness::door32_sys({}, 2, -1);
  // Only the first "38400" is turned into 0. If the harness stopped writing that speed, find would
  // return npos and replace would throw, so the test cannot pass on an unchanged file.
  text.replace(text.find("38400"), 5, "0");
  auto& second = zero.start("DOOR32.SYS", text, {"info"});
  ASSERT_TRUE(second.wait_for("INFO DONE"));
  EXPECT_EQ(second.row(7), "BAUD=57600");
}

TEST(KitInit, Door32SocketHandle) {
  kit_door door;
  auto& caller = door.start("DOOR32.SYS", harness::door32_sys({}, 2, 0), {"info"});  // the socket is on 0
  ASSERT_TRUE(caller.wait_for("INFO DONE")) << caller.stderr_text();
  caller.type("x");
  EXPECT_EQ(caller.wait_exit(), 12);

  kit_door bad;
  auto& refused = bad.start("DOOR32.SYS", harness::door32_sys({}, 2, 77), {"info"});
  EXPECT_EQ(refused.wait_exit(), kOdExitNoConnection);
  EXPECT_NE(refused.stderr_text().find("DOOR32.SYS, line 2"), std::string::npos) << refused.stderr_text();
  EXPECT_EQ(refused.received(), "");

  kit_door serial;
  // Handle 0 was accepted above with type 2, so here the refusal can only come from type 1, a
  // serial line.
  auto& no_serial = serial.start("DOOR32.SYS", harness::door32_sys({}, 1, 0), {"info"});
  EXPECT_EQ(no_serial.wait_exit(), kOdExitNoConnection);
  EXPECT_NE(no_serial.stderr_text().find("serial"), std::string::npos);
}

// 0xFF is telnet's IAC and has to be sent twice to count as data, so a doubled byte on the raw
// line tells that the kit took the line for telnet. VELK_TELNET overrides the default in both
// directions.
TEST(KitInit, TelnetByDefaultOnlyOnADoor32Socket) {
  struct telnet_case {
    const char* setting;  // nullptr: unset
    bool door32_socket;
    bool doubled;
  };
  const telnet_case cases[] = {
      {nullptr, true, true}, {nullptr, false, false}, {"VELK_TELNET=0", true, false},
      {"VELK_TELNET=1", false, true}, {"SBBSNNUM=3", true, false},  // Synchronet's relay socket
  };
  for (const auto& c : cases) {
    kit_door door;
    if (c.setting != nullptr) door.env.push_back(c.setting);
    std::string drop = c.door32_socket ? harness::door32_sys({}, 2, 0) : harness::door32_sys({}, 2, -1);
    auto& caller = door.start("DOOR32.SYS", drop, {"printf", "\xFF"});
    // Waiting for the end mark makes sure the byte before it has arrived; otherwise a missing
    // second 0xFF could just mean it was still on its way.
    ASSERT_TRUE(caller.wait_for_bytes("|END"));
    EXPECT_EQ(caller.received().find("\xFF\xFF") != std::string::npos, c.doubled)
        << (c.setting ? c.setting : "unset") << " socket " << c.door32_socket;
  }
}

TEST(KitInit, NoUsableDropFileStopsBeforeAnyOutput) {
  {
    kit_door door;
    // The directory exists but is empty, so the refusal is about the missing file. run is used
    // below because start would write a drop file first.
    door.bbs.make_dir("node1");
    auto& caller = door.run(door.bbs.path("node1"), {"info"});
    EXPECT_EQ(caller.wait_exit(), kOdExitNoDropFile);
    EXPECT_NE(caller.stderr_text().find("no drop file"), std::string::npos) << caller.stderr_text();
    EXPECT_NE(caller.stderr_text().find(door.bbs.path("node1")), std::string::npos);
    EXPECT_EQ(caller.received(), "");
    EXPECT_FALSE(door.bbs.exists("mark"));  // od_before_exit is not set yet: not called
  }
  {
    kit_door door;
    std::string text = harness::door_sys({});
    text.replace(0, 5, "LPT1:");
    auto& caller = door.start("DOOR.SYS", text, {"info"});
    EXPECT_EQ(caller.wait_exit(), kOdExitNoDropFile);
    EXPECT_NE(caller.stderr_text().find(door.bbs.path("node1/DOOR.SYS") + ", line 1"), std::string::npos)
        << caller.stderr_text();
    EXPECT_EQ(caller.received(), "");
  }
}

// A negative speed once passed for a local log-on ("the door has no terminal"), and a level
// of -1 for 0, which left the caller before an empty area list: both are the drop file's
// fault, told with its line before any output.
TEST(KitInit, ANegativeSpeedOrLevelIsRefusedNamingTheLine) {
  struct refusal_case {
    int line;
    const char* value;
    const char* says;
  };
  const refusal_case cases[] = {
      {2, "-1", "the caller's speed \"-1\" is not a speed; it must be the caller's speed in bit/s, or 0 for a local log-on"},
      {15, "-1", "the security level \"-1\" is below 0; it must be the caller's level, 0 to 65535"},
      {15, "ten", "the security level \"ten\" is not a number"},
  };
  for (const auto& c : cases) {
    std::string text = harness::door_sys({});
    std::size_t at = 0;
    for (int l = 1; l < c.line; ++l) at = text.find("\r\n", at) + 2;
    // The CR LF itself stays, so the lines after it keep their numbers.
    text.replace(at, text.find("\r\n", at) - at, c.value);
    kit_door door;
    auto& caller = door.start("DOOR.SYS", text, {"info"});
    EXPECT_EQ(caller.wait_exit(), kOdExitNoDropFile) << c.says;
    std::string said = caller.stderr_text();
    EXPECT_NE(said.find(door.bbs.path("node1/DOOR.SYS") + ", line " + std::to_string(c.line)), std::string::npos) << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_EQ(said.find("terminal"), std::string::npos) << said;
    EXPECT_EQ(caller.received(), "");
  }
}

TEST(KitInit, SynchronetPtyIsPutInRawMode) {
  // A pseudo-terminal in line mode with echo: without raw mode the kernel would echo the
  // key and hold it until Enter.
  kit_door door;
  door.line = harness::line_kind::pty;
  auto& caller = door.start("DOOR.SYS", harness::door_sys({}), {"keys"});
  ASSERT_TRUE(caller.wait_for("READY"));
  caller.type("a");
  ASSERT_TRUE(caller.wait_for("KEY=61"));
  EXPECT_EQ(caller.row(2), "KEY=61");  // no echo of "a"
  caller.type("\r");
  // A terminal in line mode would normally turn Enter's CR into a newline, 0A; getting 0D shows
  // that this translation is off too.
  ASSERT_TRUE(caller.wait_for("KEY=0D"));
  caller.type("q");
  EXPECT_EQ(caller.wait_exit(), 12);
}

TEST(KitInit, LocalLogOnUsesTheTerminalWithStatusLine) {
  kit_door door;
  door.line = harness::line_kind::pty;
  harness::caller_data who;
  who.local = true;
  auto& caller = door.start("DOOR.SYS", harness::door_sys(who), {"status"});
  ASSERT_TRUE(caller.wait_for("STATUS ON"));
  EXPECT_NE(caller.row(24).find("John Caller"), std::string::npos) << caller.screen();
  EXPECT_NE(caller.row(24).find("Time left   60 min"), std::string::npos) << caller.row(24);
  EXPECT_EQ(caller.at(24, 2).attribute, 0x70);
  caller.type("\x1bOP");  // F1: the help page, whose second line is the door's
  ASSERT_TRUE(caller.wait_for("Kit test door, for the tests"));
  EXPECT_NE(caller.row(24).find("Alt-H"), std::string::npos);
  // The last literal is split because d is a hex digit: "\x1bd" would be read as one escape, not
  // ESC and d. The letter u is no hex digit and needs no split. The time goes 60 + 1 + 1 - 1 = 61.
  caller.type("\x1bu\x1bu\x1b" "d");  // two minutes more, one less
  caller.type("\x1bOQ");
  ASSERT_TRUE(caller.wait_for("Time left   61 min"));
  caller.type("x");
  ASSERT_TRUE(caller.wait_for("STATUS OFF"));
  EXPECT_EQ(caller.row(24), "");
  // The status line is off by now, yet the sysop's key must still work.
  caller.type("\x1bh");  // the sysop ends the call
  EXPECT_EQ(caller.wait_exit(), kOdExitSysop);
  EXPECT_TRUE(door.before_exit_ran());
  // DOOR.SYS holds the time left as seconds and then minutes, so 61 minutes must be written back
  // as 3660 and 61. The line ends on both sides keep a longer number from matching.
  EXPECT_NE(door.bbs.read("node1/DOOR.SYS").find("\r\n3660\r\n61\r\n"), std::string::npos);
}

// A DOOR.SYS that names COM1: with speed 0 once passed for a local log-on: the caller on
// the line got five minutes for five Alt-U and could end the call with Alt-H.
TEST(KitInit, ACallerOnAComPortWithSpeedZeroGetsNoSysopKeys) {
  harness::caller_data who;
  who.baud = 0;
  who.com = 1;
  {
    kit_door door;
    door.env.push_back("VELK_BAUD=");
    auto& caller = door.start("DOOR.SYS", harness::door_sys(who), {"info"});
    ASSERT_TRUE(caller.wait_for("INFO DONE")) << caller.stderr_text();
    EXPECT_EQ(caller.row(7), "BAUD=115200");
    EXPECT_EQ(caller.row(8), "PORT=0");
  }
  kit_door door;
  std::string original = harness::door_sys(who);
  // The keys mode prints each byte it gets, so a sysop key that the kit does not act on shows up
  // as ESC and its letter.
  auto& caller = door.start("DOOR.SYS", original, {"keys"});
  ASSERT_TRUE(caller.wait_for("READY")) << caller.stderr_text();
  for (int i = 0; i < 5; ++i) caller.type("\x1bu");
  caller.type("\x1bh");
  caller.type("q");
  EXPECT_EQ(caller.wait_exit(), 12) << "the call went on to the door's own end";
  // READY is on row 1, the five Alt-U fill rows 2 to 11 as pairs, and Alt-H and q take rows 12 to
  // 14. All of it fits on the screen, so no row has scrolled away when it is compared.
  std::vector<std::string> want = {"READY"};
  for (int i = 0; i < 5; ++i) {
    want.push_back("KEY=1B");
    want.push_back("KEY=75");
  }
  for (const char* k : {"KEY=1B", "KEY=68", "KEY=71"}) want.push_back(k);
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(caller.row(static_cast<int>(i) + 1), want[i]);
  EXPECT_EQ(door.bbs.read("node1/DOOR.SYS"), original) << "no minutes were given";
}

}  // namespace
