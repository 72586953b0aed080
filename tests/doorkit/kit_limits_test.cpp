// Ends of the call: carrier loss, hang-up signals, the time limit, inactivity, and the
// drop file written back.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include "kit_fixture.h"
#include "doorkit/opendoor.h"

namespace {

TEST(KitLimits, CarrierLossEndsTheCallWhereverTheDoorWaits) {
  struct wait_case {
    std::vector<std::string> mode;
    const char* shown;
    harness::line_kind line;
  };
  const wait_case cases[] = {
      {{"wait"}, "WAITING", harness::line_kind::socket},
      {{"wait"}, "WAITING", harness::line_kind::pty},
      {{"sleep", "600000"}, "SLEEPING", harness::line_kind::socket},
      {{"sleep", "600000"}, "SLEEPING", harness::line_kind::pty},
      {{"input", "10", "32", "127"}, "PROMPT:", harness::line_kind::socket},
      {{"wait"}, "WAITING", harness::line_kind::pipes},
  };
  for (const auto& c : cases) {
    kit_door door;
    door.env = {"VELK_PAUSE_SCALE=1"};  // a real ten-minute pause
    door.line = c.line;
    auto& caller = door.start("DOOR.SYS", harness::door_sys({}), c.mode);
    ASSERT_TRUE(caller.wait_for(c.shown)) << c.mode[0];
    caller.hang_up();
    EXPECT_EQ(caller.wait_exit(5000), kOdExitCarrierLost) << c.mode[0];
    EXPECT_TRUE(door.before_exit_ran()) << c.mode[0];
  }
}

TEST(KitLimits, WritingToAGoneCallerEndsTheCall) {
  kit_door door;
  auto& caller = door.start("DOOR.SYS", harness::door_sys({}), {"flood"});
  ASSERT_TRUE(caller.wait_for("LINE 1"));
  caller.hang_up();
  EXPECT_EQ(caller.wait_exit(5000), kOdExitCarrierLost);
  EXPECT_TRUE(door.before_exit_ran());
}

TEST(KitLimits, KeysArriveWhileTheDoorPolls) {
  kit_door door;
  auto& caller = door.start("DOOR.SYS", harness::door_sys({}), {"poll"});
  ASSERT_TRUE(caller.wait_for("POLLING"));
  caller.type("a\r\nq");
  ASSERT_TRUE(caller.wait_for("KEY=71"));
  EXPECT_EQ(caller.row(2), "KEY=61");
  EXPECT_EQ(caller.row(3), "KEY=0D");
  EXPECT_EQ(caller.wait_exit(), 12);
}

TEST(KitLimits, HangUpSignalsEndTheCall) {
  // In a pause, and in a door that only writes and never waits for a key.
  struct signal_case {
    int sig;
    std::vector<std::string> mode;
    const char* shown;
  };
  const signal_case cases[] = {
      {SIGHUP, {"sleep", "600000"}, "SLEEPING"}, {SIGTERM, {"sleep", "600000"}, "SLEEPING"},
      {SIGHUP, {"flood"}, "LINE 1"},             {SIGTERM, {"flood"}, "LINE 1"},
  };
  for (const auto& c : cases) {
    kit_door door;
    door.env = {"VELK_PAUSE_SCALE=1"};
    auto& caller = door.start("DOOR.SYS", harness::door_sys({}), c.mode);
    ASSERT_TRUE(caller.wait_for(c.shown)) << c.sig << " " << c.mode[0];
    ::kill(caller.pid(), c.sig);
    EXPECT_EQ(caller.wait_exit(5000), kOdExitCarrierLost) << c.sig << " " << c.mode[0];
    EXPECT_TRUE(door.before_exit_ran()) << c.mode[0];
  }
}

TEST(KitLimits, LocalTerminalGetsItsScreenBackAfterAHangUpSignal) {
  kit_door door;
  door.line = harness::line_kind::pty;
  door.env = {"VELK_PAUSE_SCALE=1"};
  harness::caller_data who;
  who.local = true;
  auto& caller = door.start("DOOR.SYS", harness::door_sys(who), {"sleep", "600000"});
  ASSERT_TRUE(caller.wait_for("SLEEPING"));
  ::kill(caller.pid(), SIGTERM);
  EXPECT_EQ(caller.wait_exit(5000), kOdExitCarrierLost);
  EXPECT_NE(caller.received().find("\x1b[?1049l"), std::string::npos) << "the door's screen buffer is left";
}

TEST(KitLimits, InactivityEndsTheCallWithAMessage) {
  kit_door door;
  door.env = {"VELK_LIMIT_SCALE=0.01", "KIT_TEST_INACTIVITY=30"};  // 30 s become 0.3 s
  auto& caller = door.start("DOOR.SYS", harness::door_sys({}), {"wait"});
  ASSERT_TRUE(caller.wait_for("WAITING"));
  EXPECT_EQ(caller.wait_exit(3000), kOdExitInactive);
  EXPECT_TRUE(caller.wait_for("No key has been pressed for too long"));
  EXPECT_TRUE(door.before_exit_ran());
}

// Keys that keep coming for longer than the limit keep the call open. Each key waits for
// the door's answer, then 100 ms for an end that must not come (a window of its own, not a
// deadline that patience widens): against the 1.2 s limit a loaded machine has more than a
// second of slack between two keys.
TEST(KitLimits, KeysKeepInactivityAway) {
  using std::chrono::milliseconds;
  kit_door door;
  door.env = {"VELK_LIMIT_SCALE=0.04", "KIT_TEST_INACTIVITY=30"};  // 30 s become 1.2 s
  auto& caller = door.start("DOOR.SYS", harness::door_sys({}), {"keys"});
  ASSERT_TRUE(caller.wait_for("READY"));
  std::size_t seen = 0;  // where the next answer is looked for
  auto answered = [&] {
    std::size_t at = caller.received().find("KEY=61", seen);
    if (at == std::string::npos) return false;
    seen = at + 6;
    return true;
  };
  // The door's idle clock started before READY was seen, so a kit whose keys did not count
  // would end the call inside this loop.
  auto start = std::chrono::steady_clock::now();
  int keys = 0;
  while (std::chrono::steady_clock::now() - start < milliseconds(1200 + 300)) {
    caller.type("a");
    ASSERT_TRUE(caller.wait_until(answered)) << "no answer to key " << keys + 1;
    ++keys;
    auto window = std::chrono::steady_clock::now() + milliseconds(100);
    caller.wait_until([&] { return !caller.running() || std::chrono::steady_clock::now() >= window; });
    ASSERT_TRUE(caller.running()) << "ended after key " << keys;
  }
  caller.type("q");
  EXPECT_EQ(caller.wait_exit(), 12) << "after " << keys << " keys";
}

TEST(KitLimits, TimeLimitCountsDownAndEndsTheCall) {
  kit_door door;
  door.env = {"VELK_LIMIT_SCALE=0.005"};  // a minute becomes 0.3 s
  harness::caller_data who;
  who.minutes = 2;
  auto& caller = door.start("DOOR.SYS", harness::door_sys(who), {"wait"});
  ASSERT_TRUE(caller.wait_for("WAITING"));
  EXPECT_EQ(caller.wait_exit(3000), kOdExitTimeUp);
  EXPECT_TRUE(caller.wait_for("Your time for this call is used up"));
  EXPECT_TRUE(door.before_exit_ran());
}

TEST(KitLimits, DropFileGetsTheMinutesBackAndNothingElse) {
  kit_door door;
  harness::caller_data who;
  who.minutes = 45;
  std::string original = harness::door_sys(who);
  auto& caller = door.start("DOOR.SYS", original, {"minutes", "17"});
  ASSERT_TRUE(caller.wait_for("SET"));
  caller.type("x");
  EXPECT_EQ(caller.wait_exit(), 12);
  std::string expected = original;
  expected.replace(expected.find("\r\n2700\r\n45\r\n"), 12, "\r\n1020\r\n17\r\n");
  EXPECT_EQ(door.bbs.read("node1/DOOR.SYS"), expected);
}

TEST(KitLimits, DropFileUntouchedWhenTheMinutesStayed) {
  // Also a DOOR.SYS whose seconds are not a whole number of minutes.
  std::string door_sys = harness::door_sys({});
  door_sys.replace(door_sys.find("\r\n3600\r\n60\r\n"), 12, "\r\n3599\r\n59\r\n");
  const std::pair<const char*, std::string> files[] = {{"DORINFO1.DEF", harness::dorinfo_def({})},
                                                       {"DOOR.SYS", door_sys}};
  for (const auto& [name, original] : files) {
    kit_door door;
    auto& caller = door.start(name, original, {"info"});
    ASSERT_TRUE(caller.wait_for("INFO DONE"));
    caller.type("x");
    EXPECT_EQ(caller.wait_exit(), 12);
    EXPECT_EQ(door.bbs.read(std::string("node1/") + name), original) << name;
  }
}

}  // namespace
