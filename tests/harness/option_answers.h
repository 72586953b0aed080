// A program's answers to its own options (--help, --version, the words it refuses), as a
// table whose rows all run one way: the row's words given to the program on the line the
// test sets up, its exit status, the line it must print (a regular expression, matched
// whole) on the stream that line belongs to, and nothing at all on the other stream.
//
//   harness::launch how;  how.program = DSZ_PATH;  how.line = harness::line_kind::pipes;
//   for (const harness::option_row& r : rows) harness::expect_answer(how, r);
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "caller_harness.h"

namespace harness {

struct option_row {
  std::vector<std::string> words;
  int status;
  bool on_stdout;    // where the expected line stands; the other stream stays empty
  const char* line;  // a whole line, as a regular expression
};

// Whether the text has a line (ended by LF, or by CR LF as a terminal sends it) that the
// pattern matches whole.
inline bool has_line(const std::string& text, const std::regex& pattern) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (std::regex_match(line, pattern)) return true;
  }
  return false;
}

// What the program wrote, for the checks a table adds of its own.
struct option_answer {
  std::string out;  // standard output (on a pty, the terminal)
  std::string err;
};

// Runs how's program with the row's words to its end, checks the row, and gives what it wrote.
inline option_answer expect_answer(launch how, const option_row& r) {
  how.args = r.words;
  caller c(how);
  EXPECT_EQ(c.wait_exit(), r.status) << c.screen();
  option_answer a{c.received(), c.stderr_text()};
  EXPECT_TRUE(has_line(r.on_stdout ? a.out : a.err, std::regex(r.line))) << "stdout:\n" << a.out << "stderr:\n" << a.err;
  EXPECT_EQ(r.on_stdout ? a.err : a.out, "") << (r.on_stdout ? "on stderr" : "on stdout");
  return a;
}

}  // namespace harness
