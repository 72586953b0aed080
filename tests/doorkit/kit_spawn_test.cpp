// od_spawn: the child gets the caller's line through its descriptors, its screen output
// stays off the line, its status comes back, a hang-up ends it.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "../door/process_watch.h"
#include "doorkit/hand_over.h"
#include "kit_fixture.h"
#include "doorkit/opendoor.h"

namespace {

// On every kind of line a BBS hands a door: the child talks with the caller through the
// descriptors it is named (the words of its command line arrive as they stand, no shell
// reads them), its screen output goes to the child log and never onto the line, its status
// comes back, and the door reads the line again after it.
TEST(KitSpawn, ChildTalksOnTheCallersLineOfEachKindAndItsScreenStaysOff) {
  struct line_row {
    const char* what;
    harness::line_kind line;
    const char* status;    // the child's exit status, as SPAWN= shows it
    const char* typed;     // the line the caller sends the child
    const char* handed;    // the descriptors the child is named
  };
  const line_row rows[] = {
      {"socket", harness::line_kind::socket, "5", "hello", "fd=3 out=3 telnet=0"},
      // The pty is the door's controlling terminal: the child must get the foreground to read.
      {"pty", harness::line_kind::pty, "4", "tty", "fd=3 out=3 telnet=0"},
      {"pipes", harness::line_kind::pipes, "0", "pipe", "fd=3 out=4 telnet=0"},
  };
  for (const line_row& r : rows) {
    SCOPED_TRACE(r.what);
    kit_door door;
    door.line = r.line;
    door.env.push_back("KIT_CHILD_TALK=1");
    door.env.push_back("VELK_CHILD_LOG=" + door.bbs.path("child.log"));
    std::string out = door.bbs.path("args");
    auto& caller = door.start("DOOR.SYS", harness::door_sys({}),
                              {"spawn", std::string(KIT_TEST_CHILD) + " " + out + " " + r.status + " a;b |c $HOME `x`"});
    ASSERT_TRUE(caller.wait_for("CHILD ON LINE"));
    caller.type(std::string(r.typed) + "\r");
    ASSERT_TRUE(caller.wait_for(std::string("SPAWN=") + r.status)) << caller.screen();
    EXPECT_TRUE(caller.wait_for(std::string("CHILD GOT ") + r.typed));
    EXPECT_EQ(caller.received().find("CHILD SCREEN OUTPUT"), std::string::npos);
    EXPECT_EQ(door.bbs.read("child.log"), "CHILD SCREEN OUTPUT\n");
    EXPECT_EQ(door.bbs.read("args"), std::string("a;b\n|c\n$HOME\n`x`\n") + r.handed + "\n");
    caller.type("x");  // the door reads the line again
    EXPECT_EQ(caller.wait_exit(), 12);
  }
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

// The caller's time runs out while a child runs: the child's group is ended as at a
// hang-up (a child deaf to SIGTERM by SIGKILL after the grace), then the call as at any
// time limit, with its words, its status and the minutes written back.
TEST(KitSpawn, TimeLimitEndsTheChildItsGroupAndTheCall) {
  for (const char* deaf : {"", " deaf"}) {
    SCOPED_TRACE(*deaf ? "the child ignores SIGTERM" : "the child ends at SIGTERM");
    kit_door door;
    door.env.push_back("VELK_LIMIT_SCALE=" + std::to_string(1.0 / 120));  // a minute becomes 0.5 s
    harness::caller_data who;
    who.minutes = 4;
    std::string drop = harness::door_sys(who);
    std::string pids = door.bbs.path("pids");
    auto& caller = door.start("DOOR.SYS", drop, {"spawn", std::string(KIT_TEST_CHILD) + " --family " + pids + deaf});
    ASSERT_TRUE(caller.wait_until([&] { return door.bbs.exists("pids"); })) << caller.screen();
    pid_t child = 0, grandchild = 0;
    std::istringstream(door.bbs.read("pids")) >> child >> grandchild;
    ASSERT_GT(child, 1);
    ASSERT_GT(grandchild, 1);
    EXPECT_EQ(caller.wait_exit(4 * 500 + static_cast<int>(doorkit::kChildEnd.count()) + harness::kWaitMs),
              kOdExitTimeUp);  // the minutes, the child's grace
    EXPECT_TRUE(caller.wait_for("Your time for this call is used up. Returning you to the BBS.")) << caller.screen();
    EXPECT_EQ(caller.received().find("SPAWN="), std::string::npos) << "the door went on after the child";
    EXPECT_TRUE(door.before_exit_ran());
    std::string expected = drop;
    expected.replace(expected.find("\r\n240\r\n4\r\n"), 10, "\r\n0\r\n0\r\n");
    EXPECT_EQ(door.bbs.read("node1/DOOR.SYS"), expected);
    EXPECT_TRUE(process_gone(child));
    EXPECT_TRUE(caller.wait_until([&] { return process_gone(grandchild); }, 2000));
    if (!process_gone(grandchild)) ::kill(grandchild, SIGKILL);
  }
}

// A child that says much as it ends at the call's end (more than a pipe holds) is read to
// its last word, not killed blocked in a write.
TEST(KitSpawn, AChildsLastWordsAtTheCallsEndReachTheChildLog) {
  kit_door door;
  const std::string log = door.bbs.path("child.log");
  door.env.push_back("VELK_CHILD_LOG=" + log);
  door.env.push_back("VELK_LIMIT_SCALE=" + std::to_string(1.0 / 120));  // a minute becomes 0.5 s
  harness::caller_data who;
  who.minutes = 2;
  const char* script =
      "trap 'i=0; while [ $i -lt 3000 ]; do printf \"TIDY-%04d ..................................................\\n\" $i; "
      "i=$((i+1)); done; echo TIDIED; exit 0' TERM; echo STARTED; while :; do sleep 0.05; done";
  auto& caller = door.start("DOOR.SYS", harness::door_sys(who), {"spawn_words", "/bin/sh", "-c", script});
  ASSERT_TRUE(caller.wait_for("READY"));
  caller.type("x");
  EXPECT_EQ(caller.wait_exit(2 * 500 + static_cast<int>(doorkit::kChildEnd.count()) + harness::kRunMs), kOdExitTimeUp);
  std::string text = door.bbs.read("child.log");
  EXPECT_NE(text.find("TIDY-2999"), std::string::npos) << text.size() << " bytes";
  EXPECT_NE(text.find("TIDIED"), std::string::npos) << text.size() << " bytes";
}

// Inactivity leaves a child alone, as the caller types to it and not to the door; the
// door's own idle clock starts again when the child ends.
TEST(KitSpawn, InactivityDoesNotEndARunningChild) {
  using steady = std::chrono::steady_clock;
  kit_door door;
  door.env.push_back("VELK_LIMIT_SCALE=0.01");  // 30 s of inactivity become 0.3 s, a minute 0.6 s
  door.env.push_back("KIT_TEST_INACTIVITY=30");
  door.env.push_back("KIT_CHILD_TALK=1");
  std::string out = door.bbs.path("args");
  auto& caller = door.start("DOOR.SYS", harness::door_sys({}), {"spawn", std::string(KIT_TEST_CHILD) + " " + out + " 7"});
  ASSERT_TRUE(caller.wait_for("CHILD ON LINE"));
  // The child waits for its line while idle limits and minutes go by.
  steady::time_point until = steady::now() + std::chrono::milliseconds(1500);
  caller.wait_until([&] { return !caller.running() || steady::now() >= until; }, 3000);
  ASSERT_TRUE(caller.running()) << "ended with status " << caller.wait_exit(0).value_or(-1) << ":\n" << caller.screen();
  caller.type("late\r");
  ASSERT_TRUE(caller.wait_for("SPAWN=7")) << caller.screen();
  EXPECT_EQ(caller.wait_exit(5000), kOdExitInactive);
  EXPECT_TRUE(caller.wait_for("No key has been pressed for too long"));
}

TEST(KitSpawn, WordsWithBlanksArriveWhole) {
  kit_door door;
  std::string program = door.bbs.copy_program(KIT_TEST_CHILD, "My Tools/kit test child");
  std::string out = door.bbs.path("args");
  auto& caller = door.start("DOOR.SYS", harness::door_sys({}),
                            {"spawn_words", program, out, "3", "one word with blanks", "C:\\A B\\C.ZIP"});
  ASSERT_TRUE(caller.wait_for("READY"));
  caller.type("x");
  ASSERT_TRUE(caller.wait_until([&] { return door.bbs.read("args").find("fd=") != std::string::npos; }));
  caller.type("y");
  ASSERT_TRUE(caller.wait_for("SPAWN=3")) << caller.screen() << caller.stderr_text();
  EXPECT_EQ(door.bbs.read("args"), "one word with blanks\nC:\\A B\\C.ZIP\nfd=3 out=3 telnet=0\n");
}

TEST(KitSpawn, HangUpEndsTheChildAndTheGrandchildItStarted) {
  kit_door door;
  std::string pids = door.bbs.path("pids");
  auto& caller = door.start("DOOR.SYS", harness::door_sys({}), {"spawn_words", KIT_TEST_CHILD, "--family", pids});
  ASSERT_TRUE(caller.wait_for("READY"));
  caller.type("x");
  ASSERT_TRUE(caller.wait_until([&] { return door.bbs.exists("pids"); }));
  pid_t child = 0, grandchild = 0;
  std::istringstream(door.bbs.read("pids")) >> child >> grandchild;
  ASSERT_GT(child, 1);
  ASSERT_GT(grandchild, 1);
  caller.hang_up();
  // The grandchild ignores SIGTERM: only the end of the whole group takes it.
  EXPECT_EQ(caller.wait_exit(1500), kOdExitCarrierLost);
  EXPECT_TRUE(process_gone(child));
  EXPECT_TRUE(caller.wait_until([&] { return process_gone(grandchild); }, 2000));
  if (!process_gone(grandchild)) ::kill(grandchild, SIGKILL);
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

namespace {

// Two nodes share one VELK_CHILD_LOG while their children write lines in two pieces each and
// end on a line without its end: every line arrives whole, each on a line of its own.
TEST(KitSpawn, TwoNodesChildrenWriteWholeLinesIntoOneChildLog) {
  kit_door a, b;
  const std::string log = a.bbs.path("child.log");
  const char* script =
      "i=0; while [ $i -lt 300 ]; do printf 'NODE-%s-%03d' \"$0\" $i; printf ' END\\n' >&2; i=$((i+1)); done; "
      "printf 'LAST-%s' \"$0\"";
  for (kit_door* door : {&a, &b}) door->env.push_back("VELK_CHILD_LOG=" + log);
  auto& one = a.start("DOOR.SYS", harness::door_sys({}), {"spawn_words", "/bin/sh", "-c", script, "A"});
  auto& two = b.start("DOOR.SYS", harness::door_sys({}), {"spawn_words", "/bin/sh", "-c", script, "B"});
  ASSERT_TRUE(one.wait_for("READY"));
  ASSERT_TRUE(two.wait_for("READY"));
  one.type("x");
  two.type("x");
  // A child's last line reaches the log only once the child has ended; then the door waits
  // for the key after the spawn.
  for (auto [c, last] : {std::pair{&one, "LAST-A\n"}, std::pair{&two, "LAST-B\n"}}) {
    ASSERT_TRUE(c->wait_until([&, last = last] { return a.bbs.read("child.log").find(last) != std::string::npos; }, harness::kRunMs));
    ASSERT_TRUE(c->wait_until([&, c = c] { return door_test::children_of(c->pid()).empty(); }));
    c->type("y");
    ASSERT_TRUE(c->wait_for("SPAWN=0")) << c->screen();
    c->type("z");
    EXPECT_EQ(c->wait_exit(), 12);
  }
  std::istringstream in(a.bbs.read("child.log"));
  std::map<std::string, int> lines;
  for (std::string line; std::getline(in, line);) {
    bool whole = (line.size() == 14 && line.rfind("NODE-", 0) == 0 && line.substr(10) == " END") ||
                 line == "LAST-A" || line == "LAST-B";
    EXPECT_TRUE(whole) << "a torn line: \"" << line << "\"";
    ++lines[line.substr(0, 6)];
  }
  EXPECT_EQ(lines["NODE-A"], 300);
  EXPECT_EQ(lines["NODE-B"], 300);
  EXPECT_EQ(lines["LAST-A"], 1);
  EXPECT_EQ(lines["LAST-B"], 1);
  EXPECT_EQ(a.bbs.read("child.log").back(), '\n');
}

}  // namespace
