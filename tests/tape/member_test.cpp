// SOURCE against member names as DOS compares them.
#include "tape_error.h"
#include "tape_member.h"

#include <gtest/gtest.h>

namespace {

// The root may be empty or lack its last separator. The wanted name uses forward slashes and keeps
// the letter case of the source, not of the root.
struct wanted_case {
  const char* source;
  const char* root;
  const char* wanted;
};

// The root is matched without regard to case or slash direction, but on whole folder names:
// ONTAPEX begins with ONTAPE and still lies outside it, so its full path stays.
TEST(Member, WantedPathDropsDriveAndRoot) {
  const wanted_case cases[] = {
      {"C:\\FILES\\ONTAPE\\GAME.ZIP", "C:\\FILES\\ONTAPE\\", "GAME.ZIP"},
      {"c:/files/ontape/game.zip", "C:\\FILES\\ONTAPE\\", "game.zip"},
      {"C:\\FILES\\ONTAPE\\GAME.ZIP", "c:\\files\\ontape", "GAME.ZIP"},
      {"C:\\FILES\\ONTAPE\\SUB\\GAME.ZIP", "C:\\FILES\\ONTAPE\\", "SUB/GAME.ZIP"},
      {"C:\\FILES\\ONTAPE\\GAME.ZIP", "", "FILES/ONTAPE/GAME.ZIP"},
      {"C:\\FILES\\.\\ONTAPE\\\\GAME.ZIP", "", "FILES/ONTAPE/GAME.ZIP"},
      // Another drive's root names the same folders: DOS drops the drive either way.
      {"D:\\FILES\\ONTAPE\\GAME.ZIP", "C:\\FILES\\ONTAPE\\", "GAME.ZIP"},
      // Not under the root: the whole path stands.
      {"C:\\OTHER\\GAME.ZIP", "C:\\FILES\\ONTAPE\\", "OTHER/GAME.ZIP"},
      {"C:\\FILES\\ONTAPEX\\GAME.ZIP", "C:\\FILES\\ONTAPE\\", "FILES/ONTAPEX/GAME.ZIP"},
      {"/FILES/GAME.ZIP", "\\FILES", "GAME.ZIP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " root " + c.root);
    EXPECT_EQ(tape::wanted_member(c.source, c.root), c.wanted);
  }
}

// A source is refused if a ".." part stands anywhere in it, or if nothing is left to name a file
// once the drive and root slash are gone.
TEST(Member, SourcesRefused) {
  for (const char* source : {"C:\\FILES\\..\\ETC\\PASSWD", "..\\GAME.ZIP", "C:/FILES/ONTAPE/..", "C:", "C:\\"}) {
    SCOPED_TRACE(source);
    // EXPECT_THROW sees only the type, so the inner handler checks the code and throws again;
    // without that second throw the check would find no exception.
    EXPECT_THROW(
        try { tape::wanted_member(source, "C:\\FILES\\ONTAPE\\"); } catch (const tape::error& e) {
          EXPECT_EQ(e.code(), tape::status::usage);
          throw;
        },
        tape::error);
  }
}

struct match_case {
  const char* member;
  const char* wanted;
  bool matches;
};

// The whole path must match, not its last part. A leading "./" or "/" is dropped from the member,
// but ".." is not resolved, and an empty member matches no wanted name.
TEST(Member, Matching) {
  const match_case cases[] = {
      {"GAME.ZIP", "GAME.ZIP", true},
      {"game.zip", "GAME.ZIP", true},
      {"Game.Zip", "game.ZIP", true},
      {"./GAME.ZIP", "GAME.ZIP", true},
      {"/GAME.ZIP", "GAME.ZIP", true},
      {".//./GAME.ZIP", "GAME.ZIP", true},
      {"files/ontape/game.zip", "FILES/ONTAPE/GAME.ZIP", true},
      {"FILES\\ONTAPE\\GAME.ZIP", "FILES/ONTAPE/GAME.ZIP", true},
      {"./files\\ontape/game.zip", "FILES/ONTAPE/GAME.ZIP", true},
      {"sub/GAME.ZIP", "GAME.ZIP", false},
      {"GAME.ZIP", "SUB/GAME.ZIP", false},
      {"GAME.ZI", "GAME.ZIP", false},
      {"GAME.ZIPX", "GAME.ZIP", false},
      {"../GAME.ZIP", "GAME.ZIP", false},
      {"x/../GAME.ZIP", "x/y/GAME.ZIP", false},
      {"", "GAME.ZIP", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.member) + " for " + c.wanted);
    EXPECT_EQ(tape::member_matches(c.member, c.wanted), c.matches);
  }
}

}  // namespace
