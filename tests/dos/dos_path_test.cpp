#include "dos_name.h"
#include "dos_path.h"

#include <cstdlib>

#include "in_temp_tree.h"

TEST_F(TempTree, PathsMapDrivesSeparatorsAndCase) {
  write("drive_c/FILES/Restored/Foo.ZIP", "x");
  write("srv/Area1/files.bbs", "x");
  write("host/Dup/a", "x");
  write("host/DUP/b", "x");
  write("host/dup/c", "x");
  write("host/Exact/x", "x");
  write("host/EXACT/y", "x");
  std::string srv = (root_ / "srv").string();
  ::setenv("VELK_DRIVE_D", (srv + "/").c_str(), 1);
  ::unsetenv("VELK_DRIVE_C");
  ::unsetenv("VELK_DRIVE_E");

  struct { std::string dos; std::string host; } cases[] = {
      {"C:\\FILES\\RESTORED\\FOO.ZIP", "drive_c/FILES/Restored/Foo.ZIP"},
      {"c:\\files\\restored\\foo.zip", "drive_c/FILES/Restored/Foo.ZIP"},      // lower-case drive
      {"C:/FILES\\restored/foo.zip", "drive_c/FILES/Restored/Foo.ZIP"},        // mixed separators
      {"C:\\FILES\\RESTORED\\", "drive_c/FILES/Restored/"},                    // trailing backslash
      {"D:\\AREA1\\FILES.BBS", srv + "/Area1/files.bbs"},                      // mapped drive
      {"E:\\X\\Y", "drive_e/X/Y"},                                             // unmapped, missing
      {"C:\\FILES\\RESTORED\\NEW.ZIP", "drive_c/FILES/Restored/NEW.ZIP"},      // missing last
      {"C:\\FILES\\NOPE\\restored\\a", "drive_c/FILES/NOPE/restored/a"},       // missing middle
      {"host\\dup\\c", "host/dup/c"},                                          // exact name first
      {"host\\dUp\\a", "host/DUP/a"},                                          // else first sorted
      {"host\\exact\\y", "host/EXACT/y"},
      {"host/Exact/x", "host/Exact/x"},
      {(root_ / "srv" / "AREA1").string(), srv + "/Area1"},            // absolute host path
      {"", "."},
  };
  for (auto& c : cases) EXPECT_EQ(dos::host_path(c.dos), c.host) << c.dos;
  ::unsetenv("VELK_DRIVE_D");
}

// DOS keeps ".." at a drive's root, so no path typed into the utility or composed from a
// listing reaches a host folder outside the drive; a host path keeps its dots.
TEST_F(TempTree, DotsNeverClimbOutOfADrive) {
  write("drive_c/FILES/Restored/Foo.ZIP", "x");
  write("etc/passwd", "x");
  std::string srv = (root_ / "srv").string();
  ::setenv("VELK_DRIVE_D", srv.c_str(), 1);
  ::unsetenv("VELK_DRIVE_C");

  struct { std::string dos; std::string host; } cases[] = {
      {"C:\\..\\..\\..\\etc\\", "drive_c/etc/"},                             // the fault's own path
      {"C:\\..\\..\\..\\etc\\passwd", "drive_c/etc/passwd"},
      {"C:\\..", "drive_c"},
      {"C:\\..\\", "drive_c/"},
      {"C:..\\FILES", "drive_c/FILES"},                                     // no backslash after the colon
      {"C:\\FILES\\..\\FILES\\restored\\foo.zip", "drive_c/FILES/Restored/Foo.ZIP"},
      {"C:\\FILES\\RESTORED\\..\\..\\..\\FILES", "drive_c/FILES"},          // down, then up past the root
      {"c:/files/./restored/.\\foo.zip", "drive_c/FILES/Restored/Foo.ZIP"}, // "." is dropped
      {"C:\\.\\", "drive_c/"},
      {"D:\\..\\..\\X", srv + "/X"},                                        // a mapped drive too
      {"D:\\A\\..\\..\\B\\..\\C", srv + "/C"},
      {"../etc", "../etc"},                                                 // host paths keep their meaning
      {"./etc/../etc", "./etc/../etc"},
      {"/tmp/../tmp", "/tmp/../tmp"},
  };
  for (auto& c : cases) EXPECT_EQ(dos::host_path(c.dos), c.host) << c.dos;
  ::unsetenv("VELK_DRIVE_D");
}

TEST(SameName, IgnoresCaseOnly) {
  EXPECT_TRUE(dos::same_name("files.bbs", "FILES.BBS"));
  EXPECT_FALSE(dos::same_name("FILES.BBS", "FILES.BB"));
  EXPECT_FALSE(dos::same_name("A", "B"));
}

TEST_F(TempTree, DriveTroubleNamesTheSettingToFix) {
  write("drive_d/x", "x");
  write("a-file", "x");
  ::unsetenv("VELK_DRIVE_C");
  ::unsetenv("VELK_DRIVE_D");
  struct {
    const char* path;
    const char* set;  // VELK_DRIVE_C, or null
    std::string says;  // empty: no trouble
  } cases[] = {
      {"C:\\LOGS\\", nullptr,
       "drive C: is not mapped: set VELK_DRIVE_C to the host folder of drive C (now C:\\ means " + (root_ / "drive_c").string() +
           ", which does not exist)"},
      {"d:\\LOGS\\", nullptr, ""},  // its stand-in drive_d is there
      {"C:\\LOGS\\", "/no/such/folder",
       "drive C: is mapped by VELK_DRIVE_C to /no/such/folder, which does not exist: set VELK_DRIVE_C to the host folder of "
       "drive C, or make that folder"},
      {"C:\\LOGS\\", "a-file", "drive C: is mapped by VELK_DRIVE_C to a-file, which is not a folder: set VELK_DRIVE_C"},
      {"C:\\LOGS\\", ".", ""},
      {"/srv/logs/", nullptr, ""},  // a host path has no drive
      {"LOGS\\", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.set) ::setenv("VELK_DRIVE_C", c.set, 1);
    std::string said = dos::drive_trouble(c.path);
    if (c.says.empty()) {
      EXPECT_EQ(said, "");
    } else {
      EXPECT_EQ(said.substr(0, c.says.size()), c.says);
    }
    ::unsetenv("VELK_DRIVE_C");
  }
}

TEST(DosNameFault, NamesWhatNoDosNameHolds) {
  struct {
    const char* name;
    const char* fault;  // its start; empty: a DOS name
  } cases[] = {
      {"GAME.ZIP", ""},          {"game.zip", ""},       {"A", ""},
      {"12345678.123", ""},      {"A-B_C!.{}~", ""},     {"LONGNAMEFILE.ZIP", "it is longer than a DOS name"},
      {"GAME.ZIPX", "it is longer"}, {"SPACE X.ZIP", "it holds a blank"}, {"TAB\tX.ZIP", "it holds a control byte"},
      {"A.B.C", "it holds more than one dot"}, {".HIDDEN", "it has nothing before its dot"},
      {"A+B.ZIP", "it holds \"+\""}, {"", "it is empty"},
  };
  for (const auto& c : cases) {
    std::string fault = dos::dos_name_fault(c.name);
    if (*c.fault == '\0') {
      EXPECT_EQ(fault, "") << c.name;
    } else {
      EXPECT_EQ(fault.rfind(c.fault, 0), 0u) << c.name << ": " << fault;
    }
  }
}
