// dsz's own options beside DSZ's words: --help and --version answer on standard output and
// leave before any line or file is looked at; another word beginning with "--" is refused
// with the usage, which names the manual page, as every usage error of dsz does.
#include <gtest/gtest.h>

#include "caller_harness.h"
#include "option_answers.h"

namespace {

TEST(DszOptions, HelpAndVersionAnswerAndOtherDoubleDashWordsAreRefused) {
  const char* usage = R"(dsz: usage: dsz \[con\] .* PATH\.\.\.  \(dsz --help, velk-dsz\(1\)\))";
  const harness::option_row rows[] = {
      {{"--help"}, 0, true, R"(usage: dsz \[con\] .*sz\|sb\|sx\|rz\|rb\|rx \[-flags\] PATH\.\.\.)"},
      {{"--help"}, 0, true, R"(.*velk-dsz\(1\).*)"},
      {{"--version"}, 0, true, R"(dsz \(VELK TAPE\) [0-9]+\.[0-9]+\.[0-9]+)"},
      // After DSZ's words too: none of them begins with "--".
      {{"port", "1", "sz", "C:\\GAME.ZIP", "--version"}, 0, true, R"(dsz \(VELK TAPE\) [0-9]+\.[0-9]+\.[0-9]+)"},
      {{"--bogus"}, 1, false, R"(dsz: unknown option "--bogus"; dsz knows only --help and --version besides DSZ's words)"},
      {{"--bogus"}, 1, false, usage},
      {{"sz", "--\x07"}, 1, false, R"(dsz: unknown option "--\\x07".*)"},
      // One dash is DSZ's own: a flag after the command, nothing before it.
      {{"-h"}, 1, false, R"(dsz: "-h" is not a dsz option or command)"},
      {{"-h"}, 1, false, usage},
  };
  for (const harness::option_row& r : rows) {
    SCOPED_TRACE(r.words.back() + " -> " + r.line);
    harness::temp_tree folder;
    harness::launch how;
    how.program = DSZ_PATH;
    how.cwd = folder.root();
    how.line = harness::line_kind::pipes;
    harness::expect_answer(how, r);
  }
}

}  // namespace
