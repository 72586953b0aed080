// The name rules of DOS paths, as a table: which names stay in the folder they are joined
// to, which words name a place of their own, and where a path's file name starts.
#include "dos_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DosNames, BareNamesPlacesAndTheNamePart) {
  struct name_case {
    const char* text;
    bool bare;          // stays in the folder it is joined to
    bool place;         // names a folder or a drive for the command interpreter
    const char* name;   // the file name of the path
  };
  const name_case cases[] = {
      {"GAME.ZIP", true, false, "GAME.ZIP"},
      {"game.zip", true, false, "game.zip"},
      {"READ ME.TXT", true, false, "READ ME.TXT"},  // a blank is no separator
      {"", false, false, ""},
      {".", false, false, "."},
      {"..", false, false, ".."},
      {"...", true, false, "..."},
      {"..\\GAME.ZIP", false, true, "GAME.ZIP"},
      {"SUB\\GAME.ZIP", false, true, "GAME.ZIP"},
      {"SUB/GAME.ZIP", false, true, "GAME.ZIP"},
      {"C:GAME.ZIP", false, true, "GAME.ZIP"},      // a drive's current folder
      {"C:", false, true, ""},
      {"c:\\files\\", false, true, ""},
      {"C:\\FILES\\GAME.ZIP", false, true, "GAME.ZIP"},
      {"/srv/bbs/files.bbs", false, true, "files.bbs"},
      {"AB:C", false, false, "C"},                  // a colon past the drive's place: no drive
      {"1:X", false, false, "X"},                   // no letter, no drive
      {"TAPE", true, false, "TAPE"},
  };
  for (const auto& c : cases) {
    std::string_view text = c.text;
    EXPECT_EQ(dos::is_bare_name(text), c.bare) << text;
    EXPECT_EQ(dos::names_a_place(text), c.place) << text;
    EXPECT_EQ(text.substr(dos::name_start(text)), c.name) << text;
  }
}

TEST(DosNames, DrivesAndSeparators) {
  EXPECT_TRUE(dos::has_drive("C:"));
  EXPECT_TRUE(dos::has_drive("z:\\"));
  EXPECT_FALSE(dos::has_drive("C"));
  EXPECT_FALSE(dos::has_drive(":C"));
  EXPECT_FALSE(dos::has_drive("1:"));
  EXPECT_TRUE(dos::is_drive_alone("d:"));
  EXPECT_FALSE(dos::is_drive_alone("D:\\"));
  EXPECT_FALSE(dos::is_drive_alone("D:X"));
  for (char c : std::string("\\/")) EXPECT_TRUE(dos::is_separator(c)) << c;
  for (char c : std::string(":. A")) EXPECT_FALSE(dos::is_separator(c)) << c;
}

}  // namespace
