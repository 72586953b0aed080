#include "dos_path.h"

#include <cstdlib>

#include "temp_tree.h"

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
