// The caller's time running out while TAPE restores: TAPE (the stand-in, which writes the
// first part of the file into its temporary file and waits for the rest, removing it at
// SIGTERM as TAPE does) is ended as at a hang-up, and the call as at any time limit. The
// caller reads the time-up words, the door ends with the time-up status and writes the
// time left (none) back into the drop file; no process of the call is left, nothing
// half-written lies in the restore folder, and the log holds the call's entry and no
// restore, as for any call that ends at its limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "door_fixture.h"
#include "log_check.h"
#include "process_watch.h"

namespace {

namespace fs = std::filesystem;
using door_test::door_bbs;
using door_test::log_entry;
using door_test::log_kind;

// Twelve minutes of half a second each: time enough to reach the restore on a busy machine.
constexpr int kMinuteMs = 500;
constexpr double kLimitScale = kMinuteMs / 60000.0;
constexpr int kMinutes = 12;
const std::string kTimeUp = "Your time for this call is used up. Returning you to the BBS.";

// A file that shows TAPE at work: hidden (its temporary file) and holding data.
bool writing_into(const std::string& folder) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().filename().string()[0] == '.' && e.is_regular_file(ec) && e.file_size(ec) > 0) return true;
  return false;
}

std::string hidden_entries(const std::string& folder) {
  std::string found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().filename().string()[0] == '.') found += e.path().filename().string() + " ";
  return found;
}

struct line_row {
  const char* name;
  harness::line_kind line;
  bool local;  // the sysop at the console: TAPE gets the terminal, the door's screen comes back
};

class TimeLimit : public ::testing::TestWithParam<line_row> {};

TEST_P(TimeLimit, EndsARestoreWhoseTapeOutlastsTheCall) {
  door_test::orphan_reaper reaper;
  door_bbs d;
  d.open_area(1, "Area One", {"GAME.ZIP  a game on tape"});
  set_text(d.rec.RestTime, "N");
  set_text(d.rec.file_bbs[0], "Y");
  set_text(d.rec.tape_dir, "C:\\TAPE\\");
  d.bbs.make_dir("drive_c/TAPE");
  fs::create_symlink(TAPE_STANDIN_PATH, d.bbs.path("drive_c/TAPE/TAPE"));
  d.who.minutes = kMinutes;
  d.who.local = GetParam().local;
  d.line = GetParam().line;
  if (d.who.local) d.env.insert(d.env.end(), {"LANG=C", "LC_ALL=", "LC_CTYPE="});
  d.env.push_back("VELK_LIMIT_SCALE=" + std::to_string(kLimitScale));
  d.env.push_back("TAPE_STANDIN_HOLD=GAME.ZIP");
  d.env.push_back("VELK_CHILD_LOG=" + d.bbs.path("child.log"));

  harness::caller& c = d.start_in_area(1);
  door_test::queue_by_name(c, "a", "Add To Que: ", {"game.zip"});
  ASSERT_TRUE(c.press("r"));
  ASSERT_TRUE(c.wait_until([&] { return writing_into(d.bbs.path("drive_c/R1")) || !c.running(); }));
  ASSERT_TRUE(c.running()) << "the time ran out before TAPE wrote:\n" << c.screen();
  std::vector<pid_t> tape = door_test::children_of(c.pid());
  ASSERT_EQ(tape.size(), 1u) << "the door's children while TAPE writes";

  EXPECT_EQ(c.wait_exit(kMinutes * kMinuteMs + harness::kRunMs), 3) << c.screen();  // velkt200(1): time used up
  ASSERT_TRUE(c.wait_for_bytes(kTimeUp)) << c.screen();
  if (d.who.local) {
    // The words on the door's own screen, taken back from TAPE; then the sysop's own.
    const std::string& sent = c.received();
    std::size_t words = sent.find(kTimeUp);
    std::size_t released = sent.rfind("\x1b[?1049l", words), taken = sent.rfind("\x1b[?1049h", words);
    EXPECT_TRUE(released != std::string::npos && taken != std::string::npos && released < taken)
        << "the door's screen was not taken back from TAPE";
    EXPECT_NE(sent.find("\x1b[?1049l", words), std::string::npos) << "the sysop's screen was not given back";
  } else {
    EXPECT_NE(c.screen().find(kTimeUp), std::string::npos) << c.screen();
  }

  // No process of the call is left: TAPE was reaped by the door, nothing else outlived it.
  EXPECT_TRUE(::kill(tape[0], 0) != 0 || door_test::is_zombie(tape[0])) << door_test::describe(tape[0]);
  EXPECT_EQ(door_test::left_running(), std::vector<std::string>{});

  // Nothing half-written: TAPE's temporary file is gone, and GAME.ZIP never came.
  EXPECT_EQ(hidden_entries(d.bbs.path("drive_c/R1")), "");
  EXPECT_FALSE(d.bbs.exists("drive_c/R1/GAME.ZIP"));
  EXPECT_FALSE(d.bbs.exists("drive_c/R1/DISK1.BBS"));

  // The call's entry, and no restore, no exit lines: a call ended by its limit.
  std::vector<log_entry> entries;
  std::string why;
  EXPECT_TRUE(door_test::read_log(d.log(), entries, why)) << why;
  EXPECT_EQ(entries, (std::vector<log_entry>{{log_kind::blank, ""}, {log_kind::header, ""}, {log_kind::entered, "JOHN CALLER"}}))
      << d.log();

  // The drop file as the BBS wrote it but for the time left: none (seconds and minutes).
  std::string expected = harness::door_sys(d.who);
  std::string minutes = "\r\n" + std::to_string(kMinutes * 60) + "\r\n" + std::to_string(kMinutes) + "\r\n";
  expected.replace(expected.find(minutes), minutes.size(), "\r\n0\r\n0\r\n");
  EXPECT_EQ(d.bbs.read("node1/DOOR.SYS"), expected);
}

// A BBS's pseudo-terminal is the door's controlling terminal, whose foreground TAPE's
// group holds until it is ended.
INSTANTIATE_TEST_SUITE_P(Lines, TimeLimit,
                         ::testing::Values(line_row{"socket", harness::line_kind::socket, false},
                                           line_row{"pty", harness::line_kind::pty, false},
                                           line_row{"local_console", harness::line_kind::pty, true}),
                         [](const ::testing::TestParamInfo<line_row>& info) { return std::string(info.param.name); });

}  // namespace
