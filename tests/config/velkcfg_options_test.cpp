// velkcfg's command line: on a terminal where the editor would start (a pseudo-terminal of
// 80 by 25, a known TERM), --help and --version answer on standard output and leave, and
// any other argument is refused with the usage on standard error; in every case before the
// terminal is drawn on or DORIZAVU.DAT is created.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "caller_harness.h"
#include "config_record.h"

namespace {

// A terminal's lines: its CR LF ends as LF.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool has_line(const std::string& text, const std::regex& line) {
  for (const std::string& l : lines_of(text))
    if (std::regex_match(l, line)) return true;
  return false;
}

TEST(VelkcfgOptions, AnswersOrRefusesBeforeTheTerminalOrTheFileIsTouched) {
  struct row {
    std::vector<std::string> words;
    int status;
    bool on_stdout;    // where the expected line stands; the other stream stays empty
    const char* line;  // a whole line, as a regular expression
  };
  const char* usage = R"(usage: velkcfg  \(velkcfg --help, velkcfg\(1\)\))";
  const row rows[] = {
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
  for (const row& r : rows) {
    SCOPED_TRACE(r.words[0] + " -> " + r.line);
    harness::temp_tree folder;
    harness::launch how;
    how.program = VELKCFG_BIN;
    how.args = r.words;
    how.env = {"TERM=xterm-256color", "LC_ALL=C.UTF-8"};
    how.cwd = folder.root();
    how.line = harness::line_kind::pty;
    how.utf8 = true;
    harness::caller c(how);
    EXPECT_EQ(c.wait_exit(), r.status) << c.screen();
    const std::string out = c.received(), err = c.stderr_text();
    EXPECT_TRUE(has_line(r.on_stdout ? out : err, std::regex(r.line))) << "stdout:\n" << out << "stderr:\n" << err;
    EXPECT_EQ(r.on_stdout ? err : out, "") << (r.on_stdout ? "on stderr" : "on the terminal");
    EXPECT_EQ(out.find('\x1B'), std::string::npos) << "the terminal was drawn on";
    EXPECT_FALSE(folder.exists(kVelkFileName)) << "DORIZAVU.DAT was created";
  }
}

}  // namespace
