// The local log-on's screen in the terminal's size: the status line on its two bottom
// rows also after the sysop resizes the terminal, while the door waits or a child runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "kit_fixture.h"
#include "doorkit/opendoor.h"

namespace {

// The sysop resizes the door's terminal: the size is set on its pty, whose foreground
// group gets SIGWINCH, as from a terminal emulator's window.
void resize_terminal(pid_t door, int rows) {
  int fd = ::open(("/proc/" + std::to_string(door) + "/fd/0").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = 80;
  EXPECT_EQ(::ioctl(fd, TIOCSWINSZ, &ws), 0);
  ::close(fd);
}

bool holds(const std::string& row, const char* text) { return row.find(text) != std::string::npos; }

TEST(KitLocal, TheStatusLineFollowsAResizedTerminal) {
  // The caller harness's screen keeps 25 rows: a terminal made smaller shows the door's
  // rows at its top, and what lies below them is left as it was.
  kit_door door;
  door.line = harness::line_kind::pty;
  harness::caller_data who;
  who.local = true;
  auto& caller = door.start("DOOR.SYS", harness::door_sys(who), {"status"});
  ASSERT_TRUE(caller.wait_for("STATUS ON"));
  ASSERT_TRUE(holds(caller.row(24), "John Caller")) << caller.screen();

  resize_terminal(caller.pid(), 20);
  ASSERT_TRUE(caller.wait_until([&] { return holds(caller.row(19), "John Caller"); })) << caller.screen();
  EXPECT_TRUE(holds(caller.row(20), "F1 = help")) << caller.screen();
  EXPECT_EQ(caller.at(19, 2).attribute, 0x70);
  EXPECT_EQ(caller.row(1), "STATUS ON");

  // Taller again: the status line leaves rows 19 and 20 to the door.
  resize_terminal(caller.pid(), 25);
  ASSERT_TRUE(caller.wait_until([&] { return !holds(caller.row(19), "John Caller"); })) << caller.screen();
  EXPECT_TRUE(holds(caller.row(24), "John Caller")) << caller.screen();
  EXPECT_EQ(caller.row(1), "STATUS ON");

  // The status line off clears the rows it had in the terminal's size.
  resize_terminal(caller.pid(), 20);
  ASSERT_TRUE(caller.wait_until([&] { return holds(caller.row(19), "John Caller"); })) << caller.screen();
  caller.type("x");
  ASSERT_TRUE(caller.wait_for("STATUS OFF"));
  EXPECT_EQ(caller.row(19), "");
  EXPECT_EQ(caller.row(20), "");
  caller.type("x");
  EXPECT_EQ(caller.wait_exit(), 12);
}

TEST(KitLocal, AResizeWhileAChildRunsCountsWhenTheDoorsScreenComesBack) {
  // The child's group has the terminal's foreground, so the resize is its to hear; the door
  // reads the size again as it takes the terminal back. The child reads one line of the
  // terminal, in the mode the kit found it in.
  kit_door door;
  door.line = harness::line_kind::pty;
  harness::caller_data who;
  who.local = true;
  auto& caller = door.start("DOOR.SYS", harness::door_sys(who),
                            {"spawn_words", KIT_TEST_CHILD, "--on-line", "sh", "-c", "echo CHILD READY; read line"});
  ASSERT_TRUE(caller.wait_for("READY"));
  caller.type("k");
  ASSERT_TRUE(caller.wait_for("CHILD READY")) << caller.screen();
  resize_terminal(caller.pid(), 20);
  caller.type("x\r");
  ASSERT_TRUE(caller.wait_until([&] { return holds(caller.row(19), "John Caller"); })) << caller.screen();
  EXPECT_TRUE(holds(caller.row(20), "F1 = help")) << caller.screen();
  EXPECT_EQ(caller.row(1), "READY");
  caller.type("y");
  ASSERT_TRUE(caller.wait_for("SPAWN=0")) << caller.screen();
  caller.type("q");
  EXPECT_EQ(caller.wait_exit(), 12);
}

}  // namespace
