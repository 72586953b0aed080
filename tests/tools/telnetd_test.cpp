// velk-telnetd on the demo tree: callers on a loopback port, a node each, their ends told
// in words, and a stop on SIGINT that ends running doors as a BBS does and leaves no
// process behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <regex>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "demo_fixture.h"

namespace {

using demo_test::demo_tree;

using demo_test::listening;

void to_menu(harness::caller& c) {
  ASSERT_TRUE(c.wait_for("Any Key To Continue")) << c.screen();
  c.type(" ");
  ASSERT_TRUE(c.wait_for("CHOOSE AREA:")) << c.screen();
  c.type("1\r");
  ASSERT_TRUE(c.wait_for("CURRENT FILE AREA:")) << c.screen();
}

bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(TelnetListener, TwoCallersAtOnceOnTheirOwnNodesTheirEndsToldAndANodeTakenAgain) {
  demo_tree t;
  listening l(t);
  ASSERT_GT(l.port, 0);
  harness::caller first(harness::dial{l.port});
  harness::caller second(harness::dial{l.port});
  ASSERT_NO_FATAL_FAILURE(to_menu(first));
  ASSERT_NO_FATAL_FAILURE(to_menu(second));  // both in the door at once
  EXPECT_TRUE(l.says("node 1: 127\\.0\\.0\\.1:[0-9]+ called")) << l.said();
  EXPECT_TRUE(l.says("node 2: 127\\.0\\.0\\.1:[0-9]+ called")) << l.said();
  // The drop file of a socket door: type 2 and the handle the door was given.
  EXPECT_EQ(demo_test::dos_lines(t.bbs.read("node2/DOOR32.SYS"))[0], "2");
  EXPECT_EQ(demo_test::dos_lines(t.bbs.read("node2/DOOR32.SYS"))[1], "3");
  EXPECT_EQ(demo_test::dos_lines(t.bbs.read("node2/DOOR32.SYS"))[10], "2");

  for (harness::caller* c : {&first, &second}) {
    c->type("Q");
    EXPECT_TRUE(c->wait_until([&] { return !c->connected(); })) << c->screen();
    EXPECT_NE(c->screen().find("Back at VELK Demo BBS"), std::string::npos) << c->screen();
  }
  EXPECT_TRUE(l.says("node 1: [0-9.:]+: the caller quit \\(status 12\\)")) << l.said();
  EXPECT_TRUE(l.says("node 2: [0-9.:]+: the caller quit \\(status 12\\)")) << l.said();

  // Node 1 is free again; a caller who drops the line is told as such.
  harness::caller third(harness::dial{l.port});
  ASSERT_TRUE(third.wait_for("Any Key To Continue"));
  EXPECT_TRUE(l.says("node 1: [0-9.:]+ called(.|\n)*node 1: [0-9.:]+ called")) << l.said();
  third.hang_up();
  EXPECT_TRUE(l.says("the caller hung up \\(status 1\\)")) << l.said();

  ::kill(l.process->pid(), SIGINT);
  EXPECT_EQ(l.process->wait_exit(), 0) << l.said() << l.process->stderr_text();
  EXPECT_NE(l.said().find("stopped"), std::string::npos) << l.said();
  ASSERT_EQ(l.doors().size(), 3u) << l.said();
  for (pid_t door : l.doors()) EXPECT_TRUE(gone(door)) << door;
}

// Ctrl-C while a caller is in the door: the door gets the BBS's hang-up, the line closes,
// and the listener leaves once the door has been reaped.
TEST(TelnetListener, SigintEndsACallInProgressAndLeavesNoProcess) {
  demo_tree t;
  listening l(t);
  ASSERT_GT(l.port, 0);
  harness::caller c(harness::dial{l.port});
  ASSERT_NO_FATAL_FAILURE(to_menu(c));
  ::kill(l.process->pid(), SIGINT);
  EXPECT_TRUE(c.wait_until([&] { return !c.connected(); })) << c.screen();
  EXPECT_EQ(l.process->wait_exit(), 0) << l.said() << l.process->stderr_text();
  EXPECT_NE(l.said().find("sending SIGHUP to 1 running door"), std::string::npos) << l.said();
  EXPECT_NE(l.said().find("node 1: "), std::string::npos);
  EXPECT_NE(l.said().find("ended at shut-down"), std::string::npos) << l.said();
  ASSERT_EQ(l.doors().size(), 1u) << l.said();
  EXPECT_TRUE(gone(l.doors()[0]));
}

// The guide's way: the listener runs the wrapper script a BBS would run, which enters the
// working folder, sets the door's settings and execs the door; the caller's socket goes
// through the shell to the door.
TEST(TelnetListener, RunsTheDoorThroughAWrapperScriptAsABbsWould) {
  demo_tree t;
  std::string wrapper = t.bbs.write("velk-door", "#!/bin/sh\ncd '" + t.bbs.root() +
                                                     "' || exit 2\nexport VELK_BBS_NAME=\"Wrapped BBS\"\nexec '" +
                                                     VELKT200_PATH + "' \"$1\" 2>>door.err\n");
  ASSERT_EQ(::chmod(wrapper.c_str(), 0755), 0);
  listening l(t, wrapper);
  ASSERT_GT(l.port, 0);
  harness::caller c(harness::dial{l.port});
  ASSERT_NO_FATAL_FAILURE(to_menu(c));
  c.type("Q");
  EXPECT_TRUE(c.wait_for("Returning To Wrapped BBS")) << c.screen();
  EXPECT_TRUE(l.says("node 1: [0-9.:]+: the caller quit \\(status 12\\)")) << l.said();
  EXPECT_TRUE(t.bbs.exists("door.err")) << "the wrapper's redirection";
  ::kill(l.process->pid(), SIGINT);
  EXPECT_EQ(l.process->wait_exit(), 0) << l.said() << l.process->stderr_text();
}

}  // namespace
