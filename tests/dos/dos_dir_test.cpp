#include "dos_dir.h"

#include <cstdlib>
#include <sys/stat.h>
#include <time.h>

#include "dos_time.h"
#include "in_temp_tree.h"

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

TEST_F(TempTree, DirectoryIndexFindsEveryNameInAnyCaseAndTheFirstOfNamesInBothCases) {
  // Enough names for the table to grow past its first size, each found in other cases.
  std::filesystem::create_directories(root_ / "drive_c/REST");
  for (int i = 0; i < 3000; ++i) write("drive_c/REST/File" + std::to_string(i) + ".zip", std::string(i % 7, 'x'));
  // Names that differ only in case are one file to DOS: the first in sorted order, as
  // host_path takes it.
  write("drive_c/REST/TWIN.TXT", "12");
  write("drive_c/REST/twin.txt", "1234");
  dos::dir_index index("C:\\REST\\");
  EXPECT_EQ(index.size(), 3001u);
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(index.find("FILE" + std::to_string(i) + ".ZIP"), static_cast<std::uint64_t>(i % 7)) << i;
    ASSERT_TRUE(index.contains("file" + std::to_string(i) + ".Zip")) << i;
  }
  EXPECT_FALSE(index.contains("FILE3000.ZIP"));
  EXPECT_FALSE(index.contains("FILE1.ZI"));
  EXPECT_FALSE(index.contains(""));
  EXPECT_EQ(index.find("Twin.Txt"), 2u);
  EXPECT_EQ(index.find("Twin.Txt"), dos::find_file("C:\\REST\\Twin.Txt"));
}

TEST_F(TempTree, DirectoryIndexIsUnchangedOnlyWhileItsFolderIs) {
  for (const char* f : {"KEPT", "ADDED", "REMOVED", "REPLACED"}) write(std::string("drive_c/") + f + "/GAME.ZIP", "x");
  // A folder changed within a timestamp's grain of the scan is never taken as unchanged: a
  // change in the same tick would leave its times as they were.
  EXPECT_FALSE(dos::dir_index("C:\\KEPT\\").unchanged());
  EXPECT_FALSE(dos::dir_index("C:\\MISSING\\").unchanged()) << "a folder that cannot be read";

  // Once its times are older than the grain (two seconds, FAT's), an index of it holds until
  // a name comes or goes. The wait is for the clock to pass that point, not a guess.
  timespec newest{};
  for (const char* f : {"KEPT", "ADDED", "REMOVED", "REPLACED"}) {
    struct stat st {};
    ASSERT_EQ(::stat((root_ / "drive_c" / f).c_str(), &st), 0);
    if (st.st_ctim.tv_sec > newest.tv_sec || (st.st_ctim.tv_sec == newest.tv_sec && st.st_ctim.tv_nsec > newest.tv_nsec))
      newest = st.st_ctim;
  }
  timespec settled{newest.tv_sec + 2, newest.tv_nsec + 100'000'000};
  if (settled.tv_nsec >= 1'000'000'000) {
    ++settled.tv_sec;
    settled.tv_nsec -= 1'000'000'000;
  }
  while (::clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &settled, nullptr) != 0) {
  }
  dos::dir_index kept("C:\\KEPT\\"), added("C:\\ADDED\\"), removed("C:\\REMOVED\\"), replaced("C:\\REPLACED\\");
  write("drive_c/ADDED/NEW.ZIP", "x");
  std::filesystem::remove(root_ / "drive_c/REMOVED/GAME.ZIP");
  std::filesystem::rename(root_ / "drive_c/REPLACED", root_ / "drive_c/OLD");
  std::filesystem::create_directories(root_ / "drive_c/REPLACED");
  EXPECT_TRUE(kept.unchanged());
  EXPECT_TRUE(kept.unchanged()) << "asking changes nothing";
  EXPECT_FALSE(added.unchanged()) << "a file added";
  EXPECT_FALSE(removed.unchanged()) << "a file removed";
  EXPECT_FALSE(replaced.unchanged()) << "another folder under the name";
}
