#include "dos_dir.h"

#include <cstdlib>

#include "dos_time.h"
#include "temp_tree.h"

TEST_F(TempTree, FindFileSeesRegularVisibleFilesOnly) {
  write("drive_c/REST/Game.zip", std::string(12999, 'x'));
  write("drive_c/REST/.hidden", "x");
  write("drive_c/REST/SUBDIR/a", "x");
  EXPECT_EQ(dos::find_file("C:\\REST\\GAME.ZIP"), 12999u);
  EXPECT_EQ(dos::find_file("C:\\REST\\.HIDDEN"), std::nullopt);
  EXPECT_EQ(dos::find_file("C:\\REST\\SUBDIR"), std::nullopt);
  EXPECT_EQ(dos::find_file("C:\\REST\\NONE.ZIP"), std::nullopt);
  EXPECT_EQ(dos::find_file("C:\\NOWHERE\\GAME.ZIP"), std::nullopt);
}

TEST_F(TempTree, DirectoryIndexAnswersLikeFindFile) {
  write("drive_c/REST/Game.zip", std::string(5, 'x'));
  write("drive_c/REST/other.TXT", "");
  write("drive_c/REST/.hidden", "x");
  write("drive_c/REST/SUBDIR/a", "x");
  dos::dir_index index("C:\\rest\\");
  EXPECT_EQ(index.size(), 2u);
  EXPECT_EQ(index.find("game.ZIP"), 5u);
  EXPECT_EQ(index.find("OTHER.TXT"), 0u);
  EXPECT_EQ(index.find(".hidden"), std::nullopt);
  EXPECT_EQ(index.find("SUBDIR"), std::nullopt);
  EXPECT_EQ(dos::dir_index("C:\\MISSING\\").size(), 0u);
}

TEST(LocalTime, HonoursTz) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  ::setenv("TZ", "UTC0", 1);
  int utc = dos::local_now().tm_hour;
  ::setenv("TZ", "XXX-5", 1);  // five hours east of UTC
  int east = dos::local_now().tm_hour;
  EXPECT_EQ((utc + 5) % 24, east);
  EXPECT_EQ(dos::format_now("%H%M").size(), 4u);
  if (old) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
}

TEST_F(TempTree, DirectoryIndexContainsFollowsLinksToFilesOnly) {
  write("drive_c/REST/real.zip", "abc");
  std::filesystem::create_directories(root_ / "drive_c/REST/folder");
  std::filesystem::create_symlink("real.zip", root_ / "drive_c/REST/link.zip");
  std::filesystem::create_symlink("folder", root_ / "drive_c/REST/dirlink");
  std::filesystem::create_symlink("gone", root_ / "drive_c/REST/dangling");
  dos::dir_index index("C:\\REST\\");
  EXPECT_TRUE(index.contains("REAL.ZIP"));
  EXPECT_TRUE(index.contains("LINK.ZIP"));
  EXPECT_EQ(index.find("LINK.ZIP"), 3u);
  EXPECT_FALSE(index.contains("DIRLINK"));
  EXPECT_FALSE(index.contains("DANGLING"));
  EXPECT_FALSE(index.contains("FOLDER"));
  EXPECT_FALSE(index.contains("NONE"));
}
