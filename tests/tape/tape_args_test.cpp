// The command line as the door composes it, and the slips that are usage errors.
#include "tape_args.h"
#include "tape_error.h"

#include <gtest/gtest.h>
#include <sstream>

namespace {

// Splits on whitespace alone, so an empty line gives an empty vector (the "no command" row) and a
// path in these tables can't hold a space.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

// /P and /-S have no field here, so for them the rows show only that they are accepted.
struct good_case {
  const char* line;
  const char* source;
  const char* dest;
  bool overwrite;
  int volume;
};

TEST(TapeArgs, AcceptedLines) {
  const good_case cases[] = {
      {"RESTORE C:\\FILES\\ONTAPE\\GAME.ZIP C:\\FILES\\RESTORED\\GAME.ZIP /O/P/-S/V=3", "C:\\FILES\\ONTAPE\\GAME.ZIP",
       "C:\\FILES\\RESTORED\\GAME.ZIP", true, 3},
      {"RESTORE A B /O /P /-S /V=3", "A", "B", true, 3},
      {"restore a b /o/p/-s/v=7", "a", "b", true, 7},
      {"Restore a b /P/-S/V=7", "a", "b", false, 7},
      {"RESTORE a b /V=-1", "a", "b", false, -1},
      {"RESTORE a b /O/P/-S/V=-32768", "a", "b", true, -32768},
      {"RESTORE a b /O/P/-S/V=32767", "a", "b", true, 32767},
      {"RESTORE a b /V=0", "a", "b", false, 0},
      {"RESTORE a b /V=1 /V=2", "a", "b", false, 2},
      // DEST is taken by position, so a host path that begins with "/" is no switch.
      {"RESTORE /srv/a /srv/b /V=1", "/srv/a", "/srv/b", false, 1},
      // Nor is a file a help word there: the door names HELP so where the tape folder is empty.
      {"RESTORE HELP HELP /O/P/-S/V=2", "HELP", "HELP", true, 2},
      {"RESTORE /? --help /V=1", "/?", "--help", false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto args = tape::parse_args(words(c.line));
    EXPECT_EQ(args.source, c.source);
    EXPECT_EQ(args.dest, c.dest);
    EXPECT_EQ(args.overwrite, c.overwrite);
    EXPECT_EQ(args.volume, c.volume);
  }
}

// A help word after the command asks for help on it, wherever it stands but in place of
// RESTORE's files with switches after them.
TEST(TapeArgs, HelpAfterACommandIsHelpOnIt) {
  struct help_case {
    const char* line;
    tape::verb on;
  };
  const help_case cases[] = {
      {"--help", tape::verb::help},         {"HELP", tape::verb::help},
      {"RESTORE --help", tape::verb::restore}, {"RESTORE a /?", tape::verb::restore},
      {"RESTORE a b -h", tape::verb::restore}, {"RESTORE a b /V=1 --help", tape::verb::restore},
      {"INDEX /V=1 help", tape::verb::index},  {"WHERE --help", tape::verb::where},
      {"ARCHIVE --help", tape::verb::archive}, {"REQUESTS -h", tape::verb::requests},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto args = tape::parse_args(words(c.line));
    EXPECT_EQ(args.what, tape::verb::help);
    EXPECT_EQ(args.help_on, c.on);
  }
}

// /Q where the long work shows its progress: INDEX, VERIFY, ARCHIVE.
TEST(TapeArgs, QuietForTheLongCommands) {
  for (const char* line : {"INDEX /V=* /Q", "index /v=3/q", "VERIFY /Q /V=1", "ARCHIVE /A=1 /DAYS=30 /TO=archive=x.tar /Q"}) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(tape::parse_args(words(line)).quiet);
  }
  EXPECT_FALSE(tape::parse_args(words("INDEX /V=1")).quiet);
}

struct bad_case {
  const char* line;
  const char* says;  // part of the message
};

TEST(TapeArgs, UsageErrors) {
  const bad_case cases[] = {
      {"", "no command"},
      {"BACKUP a b /V=1", "unknown command \"BACKUP\""},
      {"RESTORE", "needs SOURCE"},
      {"RESTORE a", "needs DEST"},
      {"RESTORE a b", "no volume"},
      {"RESTORE a b /O/P/-S", "no volume"},
      {"RESTORE a b /V=", "needs a volume number"},
      {"RESTORE a b /V", "unknown switch \"/V\""},
      {"RESTORE a b /V=3x", "needs a volume number"},
      {"RESTORE a b /V=+3", "needs a volume number"},
      {"RESTORE a b /V=32768", "outside -32768 to 32767"},
      {"RESTORE a b /V=-32769", "outside -32768 to 32767"},
      {"RESTORE a b /V=99999999999", "outside -32768 to 32767"},
      {"RESTORE a b /X/V=1", "unknown switch \"/X\""},
      {"RESTORE a b /S/V=1", "unknown switch \"/S\""},
      {"RESTORE a b /O//V=1", "empty switch"},
      {"RESTORE a b /V=1/", "empty switch"},
      {"RESTORE a b c /V=1", "unexpected word \"c\""},
      {"RESTORE a b /V=1/Q", "unknown switch \"/Q\" for RESTORE"},  // the door's lines stay as they are
      {"LIST /V=1 /Q", "unknown switch \"/Q\" for LIST"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    try {
      tape::parse_args(words(c.line));
      ADD_FAILURE() << "accepted";
    } catch (const tape::error& e) {
      EXPECT_EQ(e.code(), tape::status::usage);
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

}  // namespace
