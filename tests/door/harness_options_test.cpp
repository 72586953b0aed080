// The door's command line as a sysop tries it at a shell: --help and --version answer on
// standard output and leave before any drop file is looked for; another word beginning with
// "--" is refused with the usage on standard error; any other word is still the drop file's
// folder.
#include <gtest/gtest.h>

#include <string>

#include "door_fixture.h"
#include "option_answers.h"

namespace {

using door_test::door_bbs;

TEST(DoorOptions, HelpAndVersionAnswerAndOtherDoubleDashWordsAreRefused) {
  const std::string usage = R"(usage: velkt200 \[DROPDIR\]  \(velkt200 --help, velkt200\(1\)\))";
  // Statuses as velkt200(1) gives them: 0 for --help and --version, 2 for an unknown option.
  const harness::option_row rows[] = {
      {{"--help"}, 0, true, R"(usage: velkt200 \[DROPDIR\])"},
      {{"--help"}, 0, true, R"(.*velkt200\(1\).*)"},
      // The settings a sysop sets for the door are named in its help.
      {{"--help"}, 0, true, R"(  VELK_DRIVE_X +the host folder of DOS drive X.*)"},
      {{"--help"}, 0, true, R"(  VELK_CHILD_LOG +.*)"},
      {{"--help"}, 0, true, R"(  VELK_RESTORE_REQUESTS +1: .*)"},
      {{"--version"}, 0, true, R"(velkt200 \(VELK TAPE\) [0-9]+\.[0-9]+\.[0-9]+)"},
      // An option after the drop file's folder is still an option.
      {{"node1", "--version"}, 0, true, R"(velkt200 \(VELK TAPE\) [0-9]+\.[0-9]+\.[0-9]+)"},
      {{"--bogus"}, 2, false,
       R"(velkt200: unknown option "--bogus"; give the door the folder of the drop file \(or the drop file\), or --help or --version)"},
      {{"--bogus"}, 2, false, usage.c_str()},
      {{"--bogus", "--help"}, 2, false, R"(velkt200: unknown option "--bogus".*)"},
      {{"--\x1B[2J"}, 2, false, R"(velkt200: unknown option "--\\x1B\[2J".*)"},
      // One dash is no option: a folder may be called so, and the kit looks for it.
      {{"-x"}, 2, false, R"(velk door kit: the drop-file folder "-x" does not exist.*)"},
  };
  for (const harness::option_row& r : rows) {
    std::string said = r.words[0] + (r.words.size() > 1 ? " " + r.words[1] : "");
    SCOPED_TRACE(said);
    door_bbs d;
    d.open_area(1, "Area One");
    write_velk_file(d.rec, d.bbs.path(kVelkFileName));
    harness::launch how;
    how.program = VELKT200_PATH;
    how.env = d.env;
    how.cwd = d.bbs.root();
    how.line = harness::line_kind::pipes;
    harness::expect_answer(how, r);
    EXPECT_FALSE(d.log_exists()) << "no call was taken";
  }
}

}  // namespace
