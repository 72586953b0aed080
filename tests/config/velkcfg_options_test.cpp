// velkcfg's command line: on a terminal where the editor would start (a pseudo-terminal of
// 80 by 25, a known TERM), --help and --version answer on standard output and leave, and
// any other argument is refused with the usage on standard error; in every case before the
// terminal is drawn on or DORIZAVU.DAT is created.
#include <gtest/gtest.h>

#include <string>

#include "caller_harness.h"
#include "config_record.h"
#include "option_answers.h"

namespace {

TEST(VelkcfgOptions, AnswersOrRefusesBeforeTheTerminalOrTheFileIsTouched) {
  const char* usage = R"(usage: velkcfg  \(velkcfg --help, velkcfg\(1\)\))";
  const harness::option_row rows[] = {
      {{"--help"}, 0, true, "usage: velkcfg"},
      {{"--help"}, 0, true, R"(.*ALT-X +save the file and leave.*)"},
      {{"--help"}, 0, true, R"(See velkcfg\(1\)\.)"},
      {{"--version"}, 0, true, R"(velkcfg \(VELK TAPE\) [0-9]+\.[0-9]+\.[0-9]+)"},
      {{"--bogus"}, 2, false, R"(velkcfg: unknown option "--bogus"; velkcfg knows only --help and --version)"},
      {{"--bogus"}, 2, false, usage},
      {{"-h"}, 2, false, R"(velkcfg: "-h" is no option, and velkcfg takes no arguments: .*DORIZAVU\.DAT)"},
      {{"DORIZAVU.DAT"}, 2, false, R"(velkcfg: "DORIZAVU\.DAT" is no option, .*)"},
      {{"DORIZAVU.DAT"}, 2, false, usage},
  };
  for (const harness::option_row& r : rows) {
    SCOPED_TRACE(r.words[0] + " -> " + r.line);
    harness::temp_tree folder;
    harness::launch how;
    how.program = VELKCFG_BIN;
    how.env = {"TERM=xterm-256color", "LC_ALL=C.UTF-8"};
    how.cwd = folder.root();
    how.line = harness::line_kind::pty;
    how.utf8 = true;
    harness::option_answer said = harness::expect_answer(how, r);
    EXPECT_EQ(said.out.find('\x1B'), std::string::npos) << "the terminal was drawn on";
    EXPECT_FALSE(folder.exists(kVelkFileName)) << "DORIZAVU.DAT was created";
  }
}

}  // namespace
