// The local screen during a restore, as the sysop at the console reads it. While TAPE (the
// stand-in, which says its line and holds) runs, the terminal shows its own screen, with
// TAPE's line and the door's line for the sysop that came just before it; the door's
// screen, drawn again once TAPE has ended, shows the door's lines for the sysop, each once,
// as they are said; the terminal's own screen, given back after the call, gets the line
// said after TAPE too. A remote caller's line never carries any of it: TAPE's line goes to
// the child log and the door's to its standard error.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "door_fixture.h"
#include "process_watch.h"

namespace {

namespace fs = std::filesystem;
using door_test::count_of;
using door_test::door_bbs;

const std::string kTapeSays = "TAPE: restoring GAME.ZIP from volume 1 (stand-in)";
const std::string kCommand = "velkt200: C:\\TAPE\\TAPE RESTORE C:\\T1\\GAME.ZIP C:\\R1\\GAME.ZIP /O/P/-S/V=1";
const std::string kEnded = "TAPE ended with status 143: it was ended by signal 15";

struct screen_row {
  const char* name;
  harness::line_kind line;
  bool local;           // the sysop's own log-on, on the terminal the door runs on
  bool stderr_on_line;  // the door started from that terminal: its stderr is the terminal too
};

// The screen shown, its rows of 80 cells one after the other, so a line that wrapped reads
// whole.
std::string flat(const harness::caller& c) {
  std::string all;
  for (int r = 1; r <= 25; ++r) {
    std::string row = c.row(r);
    row.resize(80, ' ');
    all += row;
  }
  return all;
}

// Starts the door as the fixture does, on a terminal that keeps a screen of its own under
// the door's, as xterm and tmux do.
std::unique_ptr<harness::caller> start(door_bbs& d, harness::line_kind line, bool stderr_on_line) {
  write_velk_file(d.rec, d.bbs.path(kVelkFileName));
  d.bbs.write("node1/DOOR.SYS", harness::door_sys(d.who));
  harness::launch how;
  how.program = VELKT200_PATH;
  how.args = {d.bbs.path("node1")};
  how.env = d.env;
  how.cwd = d.bbs.root();
  how.line = line;
  how.alternate_screen = true;
  how.stderr_on_line = stderr_on_line;
  return std::make_unique<harness::caller>(how);
}

// Area 1 with GAME.ZIP on tape, TAPE (the stand-in, when there is one) in C:\TAPE\.
void tape_area(door_bbs& d, bool local, bool with_tape) {
  d.open_area(1, "Area One", {"GAME.ZIP  a game on tape"});
  set_text(d.rec.RestTime, "N");
  set_text(d.rec.tape_dir, "C:\\TAPE\\");
  d.bbs.make_dir("drive_c/TAPE");
  if (with_tape) fs::create_symlink(TAPE_STANDIN_PATH, d.bbs.path("drive_c/TAPE/TAPE"));
  d.who.local = local;
  d.env.push_back("VELK_CHILD_LOG=" + d.bbs.path("child.log"));
  if (local) d.env.insert(d.env.end(), {"LANG=C", "LC_ALL=", "LC_CTYPE="});  // code page 437 on the terminal
}

class LocalScreen : public ::testing::TestWithParam<screen_row> {};

TEST_P(LocalScreen, ShowsTapesLinesAndTheSysopsAsTheyComeAndTheCallerNever) {
  const screen_row& row = GetParam();
  door_test::orphan_reaper reaper;
  door_bbs d;
  tape_area(d, row.local, true);
  d.env.insert(d.env.end(), {"TAPE_STANDIN_HOLD=GAME.ZIP", "TAPE_STANDIN_SAY=" + kTapeSays});
  std::unique_ptr<harness::caller> call = start(d, row.line, row.stderr_on_line);
  harness::caller& c = *call;
  door_test::enter_area(c, 1);
  door_test::queue_by_name(c, "a", "Add To Que: ", {"game.zip"});
  ASSERT_TRUE(c.press("r"));

  // TAPE holds: what the sysop sees now is seen while it runs.
  if (row.local) {
    ASSERT_TRUE(c.wait_until([&] {
      std::string s = flat(c);
      return s.find(kTapeSays) != std::string::npos && s.find(kCommand) != std::string::npos;
    })) << "the terminal's own screen while TAPE runs:\n" << c.screen();
  } else {
    ASSERT_TRUE(c.wait_until([&] { return d.bbs.read("child.log").find(kTapeSays) != std::string::npos; }))
        << d.bbs.read("child.log");
  }
  std::vector<pid_t> tape = door_test::children_of(c.pid());
  ASSERT_EQ(tape.size(), 1u) << "TAPE is not running";
  ASSERT_EQ(::kill(tape[0], SIGTERM), 0);

  ASSERT_TRUE(c.wait_for("Could Not Be Restored")) << c.screen();
  ASSERT_TRUE(c.wait_for("Any Key To Continue")) << c.screen();
  if (row.local) {
    // The door's screen again: its lines for the sysop once each, TAPE's line not drawn in.
    std::string door_screen = flat(c);
    EXPECT_EQ(count_of(door_screen, kCommand), 2u) << c.screen();  // before TAPE, and in the one after it
    EXPECT_EQ(count_of(door_screen, kEnded), 1u) << c.screen();
    EXPECT_EQ(door_screen.find(kTapeSays), std::string::npos) << c.screen();
  } else {
    // Nothing of it came down the caller's line, from the menu's R to here.
    EXPECT_EQ(c.received().find(kTapeSays), std::string::npos) << c.screen();
    EXPECT_EQ(c.received().find("TAPE RESTORE"), std::string::npos) << c.screen();
  }
  c.clear_received();  // the old menu is still on the screen: the new one is awaited by its bytes
  ASSERT_TRUE(c.press(" "));
  ASSERT_TRUE(c.wait_for_bytes("CURRENT FILE AREA:")) << c.screen();
  ASSERT_TRUE(c.press("q"));
  ASSERT_EQ(c.wait_exit(), 12) << c.screen();

  if (row.local) {
    // The terminal's own screen, given back after the call, gets the line it missed.
    const std::string& sent = c.received();
    std::size_t given_back = sent.rfind("\x1b[?1049l");
    ASSERT_NE(given_back, std::string::npos);
    EXPECT_NE(sent.find(kEnded, given_back), std::string::npos) << door_test::u(sent.substr(given_back));
  } else {
    EXPECT_EQ(c.received().find("TAPE RESTORE"), std::string::npos) << c.screen();
  }
  // Standard error keeps the door's lines, where it is not the terminal that shows them.
  if (!row.stderr_on_line) {
    std::string errors = c.stderr_text();
    EXPECT_EQ(count_of(errors, kCommand + "\n"), 1u) << errors;
    EXPECT_EQ(count_of(errors, kEnded), 1u) << errors;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, LocalScreen,
    ::testing::Values(screen_row{"local_console", harness::line_kind::pty, true, false},
                      screen_row{"local_console_stderr_there_too", harness::line_kind::pty, true, true},
                      screen_row{"remote_socket", harness::line_kind::socket, false, false},
                      screen_row{"remote_pty", harness::line_kind::pty, false, false}),
    [](const ::testing::TestParamInfo<screen_row>& info) { return std::string(info.param.name); });

// A line with no child after it (TAPE is missing): on the door's screen at once, once,
// whichever stderr the door has; stderr keeps it where it is not that terminal.
TEST(LocalScreenLines, ALineWithNoChildAfterItShowsOnceOnTheDoorsScreen) {
  const std::string kMissing = "velkt200: the tape program C:\\TAPE\\TAPE was not found";
  for (bool stderr_on_line : {false, true}) {
    SCOPED_TRACE(stderr_on_line ? "stderr is the terminal" : "stderr is a file");
    door_bbs d;
    tape_area(d, true, false);
    std::unique_ptr<harness::caller> call = start(d, harness::line_kind::pty, stderr_on_line);
    harness::caller& c = *call;
    door_test::enter_area(c, 1);
    door_test::queue_by_name(c, "a", "Add To Que: ", {"game.zip"});
    ASSERT_TRUE(c.press("r"));
    ASSERT_TRUE(c.wait_for("Any Key To Continue")) << c.screen();
    std::string shown = flat(c);
    EXPECT_EQ(count_of(shown, kMissing), 1u) << c.screen();
    EXPECT_LT(shown.find(kMissing), shown.find("Could Not Be Restored")) << c.screen();
    if (!stderr_on_line) {
      EXPECT_EQ(count_of(c.stderr_text(), kMissing), 1u) << c.stderr_text();
    }
  }
}

}  // namespace
