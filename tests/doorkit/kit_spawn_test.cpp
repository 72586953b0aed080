// od_spawn: the child gets the caller's line through its descriptors, its screen output
// stays off the line, its status comes back, a hang-up ends it.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "kit_fixture.h"
#include "opendoor.h"

namespace {

TEST(KitSpawn, ChildTalksOnTheCallersLineAndItsScreenStaysOff) {
  kit_door door;
  door.env.push_back("KIT_CHILD_TALK=1");
  door.env.push_back("VELK_CHILD_LOG=" + door.bbs.path("child.log"));
  std::string out = door.bbs.path("args");
  auto& caller = door.start("DOOR.SYS", harness::door_sys({}),
                            {"spawn", std::string(KIT_TEST_CHILD) + " " + out + " 5 a;b |c $HOME `x`"});
  ASSERT_TRUE(caller.wait_for("CHILD ON LINE"));
  caller.type("hello\r");
  ASSERT_TRUE(caller.wait_for("SPAWN=5")) << caller.screen();
  EXPECT_TRUE(caller.wait_for("CHILD GOT hello"));
  EXPECT_EQ(caller.received().find("CHILD SCREEN OUTPUT"), std::string::npos);
  EXPECT_EQ(door.bbs.read("child.log"), "CHILD SCREEN OUTPUT\n");
  EXPECT_EQ(door.bbs.read("args"), "a;b\n|c\n$HOME\n`x`\nfd=3 out=3 telnet=0\n");
  caller.type("x");
  EXPECT_EQ(caller.wait_exit(), 12);
}

TEST(KitSpawn, ChildReadsABbsPseudoTerminal) {
  // The pty is the door's controlling terminal: the child must get the foreground to read.
  kit_door door;
  door.line = harness::line_kind::pty;
  door.env.push_back("KIT_CHILD_TALK=1");
  std::string out = door.bbs.path("args");
  auto& caller = door.start("DOOR.SYS", harness::door_sys({}), {"spawn", std::string(KIT_TEST_CHILD) + " " + out + " 4"});
  ASSERT_TRUE(caller.wait_for("CHILD ON LINE"));
  caller.type("tty\r");
  ASSERT_TRUE(caller.wait_for("SPAWN=4")) << caller.screen();
  EXPECT_TRUE(caller.wait_for("CHILD GOT tty"));
  EXPECT_EQ(caller.received().find("CHILD SCREEN OUTPUT"), std::string::npos);
  caller.type("x");  // the door reads the line again
  EXPECT_EQ(caller.wait_exit(), 12);
}

TEST(KitSpawn, PipesAreHandedDownAsTwoDescriptors) {
  kit_door door;
  door.line = harness::line_kind::pipes;
  door.env.push_back("KIT_CHILD_TALK=1");
  std::string out = door.bbs.path("args");
  auto& caller = door.start("DOOR.SYS", harness::door_sys({}), {"spawn", std::string(KIT_TEST_CHILD) + " " + out + " 0"});
  ASSERT_TRUE(caller.wait_for("CHILD ON LINE"));
  caller.type("pipe\r");
  ASSERT_TRUE(caller.wait_for("SPAWN=0"));
  EXPECT_TRUE(caller.wait_for("CHILD GOT pipe"));
  EXPECT_EQ(door.bbs.read("args"), "fd=3 out=4 telnet=0\n");
}

TEST(KitSpawn, TelnetLineIsNamedToTheChild) {
  kit_door door;
  door.env.push_back("VELK_TELNET=1");
  door.telnet = true;
  std::string out = door.bbs.path("args");
  auto& caller = door.start("DOOR.SYS", harness::door_sys({}), {"spawn", std::string(KIT_TEST_CHILD) + " " + out + " 0"});
  ASSERT_TRUE(caller.wait_for("SPAWN=0"));
  EXPECT_EQ(door.bbs.read("args"), "fd=3 out=3 telnet=1\nbinary=0\n");  // this caller answers no offer
}

TEST(KitSpawn, AProgramThatCannotStartGivesTheFailureValue) {
  kit_door door;
  auto& caller = door.start("DOOR.SYS", harness::door_sys({}), {"spawn", "C:\\TAPE\\NOSUCH RESTORE X"});
  ASSERT_TRUE(caller.wait_for("SPAWN=" + std::to_string(kOdSpawnFailed)));
  EXPECT_NE(caller.stderr_text().find("NOSUCH"), std::string::npos);
  caller.type("x");
  EXPECT_EQ(caller.wait_exit(), 12);
}

TEST(KitSpawn, HangUpWhileTheChildRunsEndsBoth) {
  kit_door door;
  std::string pid_file = door.bbs.path("child.pid");
  auto& caller = door.start("DOOR.SYS", harness::door_sys({}),
                            {"spawn", "sh -c echo${IFS}$$>" + pid_file + ";exec${IFS}sleep${IFS}600"});
  ASSERT_TRUE(caller.wait_until([&] { return door.bbs.read("child.pid").size() > 1; }));
  pid_t child = std::atoi(door.bbs.read("child.pid").c_str());
  ASSERT_GT(child, 1);
  caller.hang_up();
  EXPECT_EQ(caller.wait_exit(1500), kOdExitCarrierLost);
  EXPECT_TRUE(door.before_exit_ran());
  // The child is gone (once its new parent has reaped it).
  EXPECT_TRUE(caller.wait_until([&] { return ::kill(child, 0) != 0 && errno == ESRCH; }, 2000));
}

TEST(KitSpawn, LocalChildUsesTheTerminalAndTheDoorScreenComesBack) {
  kit_door door;
  door.line = harness::line_kind::pty;
  harness::caller_data who;
  who.local = true;
  std::string out = door.bbs.path("args");
  auto& caller = door.start("DOOR.SYS", harness::door_sys(who), {"spawn", std::string(KIT_TEST_CHILD) + " " + out + " 2"});
  ASSERT_TRUE(caller.wait_for("SPAWN=2")) << caller.screen();
  EXPECT_NE(caller.received().find("CHILD SCREEN OUTPUT"), std::string::npos);
  EXPECT_EQ(caller.screen().find("CHILD SCREEN OUTPUT"), std::string::npos) << caller.screen();
  EXPECT_EQ(caller.row(1), "SPAWNING");
  EXPECT_EQ(caller.row(2), "SPAWN=2");
  EXPECT_NE(caller.row(24).find("John Caller"), std::string::npos);  // the status line too
  caller.type("x");  // raw again: one key, no Enter
  EXPECT_EQ(caller.wait_exit(), 12);
}

}  // namespace
