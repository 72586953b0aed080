// DORIZAVU.DAT through the utility: created before the main screen, written whole at
// ALT-X, and a failed write reported with the file's name.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <vector>

#include "as_nobody.h"
#include "cfg_fixture.h"

namespace fs = std::filesystem;

namespace cfgtest {
namespace {

class UtilityFile : public UtilityInFolder {
 protected:
  UtilityFile() : UtilityInFolder("velkcfg_") {}
  void SetUp() override {
    UtilityInFolder::SetUp();
    std::memset(&velkcfg::file, 0, sizeof velkcfg::file);
  }

  std::vector<unsigned char> bytes() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  static std::vector<unsigned char> defaults_image() {
    config_record rec;
    set_defaults(rec);
    auto p = reinterpret_cast<const unsigned char*>(&rec);
    return {p, p + sizeof rec};  // the hosts we build for are little-endian
  }

};

TEST_F(UtilityFile, AltXInAnEmptyFolderWritesTheDefaults) {
  ASSERT_TRUE(velkcfg::load(path_).ok());
  EXPECT_EQ(bytes(), defaults_image());  // there before the main screen
  keys.press(con::scan::AltX);
  ASSERT_TRUE(velkcfg::run_shell(path_).ok());
  EXPECT_EQ(bytes().size(), 30108u);
  EXPECT_EQ(bytes(), defaults_image());
}

TEST_F(UtilityFile, EditedValuesAreOnDiskAtTheirOffsets) {
  ASSERT_TRUE(velkcfg::load(path_).ok());
  // Area 2: access level 65535 and volume -1; door settings: opening time 730.
  keys.press(con::scan::F2).press(con::scan::Down).key(kEnter).key(kEnter);
  for (int k = 0; k < 10; ++k) {
    if (k == 3) keys.type("-1");
    if (k == 9) keys.type("65535");
    keys.key(kEnter);
  }
  keys.key(kEsc).press(con::scan::F1).key(kEnter);
  for (int k = 0; k < 8; ++k) {
    if (k == 6) keys.type("730");
    keys.key(kEnter);
  }
  keys.press(con::scan::AltX);
  ASSERT_TRUE(velkcfg::run_shell(path_).ok());

  auto img = bytes();
  ASSERT_EQ(img.size(), 30108u);
  auto want = defaults_image();
  want[14250 + 2] = 0xFF;
  want[14250 + 3] = 0xFF;
  want[29700 + 2] = 0xFF;
  want[29700 + 3] = 0xFF;
  want[30104] = 730 & 0xFF;
  want[30105] = 730 >> 8;
  EXPECT_EQ(img, want);

  // And the next start reads it back as edited.
  std::memset(&velkcfg::file, 0, sizeof velkcfg::file);
  ASSERT_TRUE(velkcfg::load(path_).ok());
  EXPECT_EQ(velkcfg::file.area_sec[1], 65535);
  EXPECT_EQ(velkcfg::file.volumn_number[1], -1);
  EXPECT_EQ(velkcfg::file.ROn, 730);
}

TEST_F(UtilityFile, AFileOfTheWrongSizeIsRefusedAndLeftAsItWas) {
  std::ofstream(path_, std::ios::binary) << std::string(100, 'x');
  velk_result r = velkcfg::load(path_);
  EXPECT_EQ(r.status, velk_status::wrong_size);
  EXPECT_NE(r.message().find(path_), std::string::npos);
  EXPECT_NE(r.message().find("100 bytes"), std::string::npos);
  EXPECT_EQ(bytes(), std::vector<unsigned char>(100, 'x'));
}

TEST_F(UtilityFile, AFailedWriteIsReportedWithTheFileName) {
  // The file's place is taken by a folder, so the rename of the new file onto it fails.
  fs::create_directories(path_ + "/keep");
  set_defaults(velkcfg::file);
  keys.press(con::scan::AltX);
  velk_result r = velkcfg::run_shell(path_);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.message().find(path_), std::string::npos);
  EXPECT_TRUE(fs::exists(path_ + "/keep"));
  for (const auto& e : fs::directory_iterator(dir_))  // no temporary file left behind
    EXPECT_EQ(e.path().filename(), "DORIZAVU.DAT");
  EXPECT_EQ(keys.paused_ms, 2000);  // the closing box is still shown
}

TEST_F(UtilityFile, AFileThatCouldNotBeSavedIsToldBeforeAnyEditing) {
  // Edits that ALT-X could not save would be lost work: the start is refused, with the
  // file and what to do. A missing file that can be created is no problem.
  ASSERT_TRUE(velkcfg::load(path_).ok());
  auto written = bytes();
  ::chmod(path_.c_str(), 0444);
  velk_result r = velkcfg::load(path_);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.message().find(path_ + " is read-only (mode 0444)"), std::string::npos) << r.message();
  EXPECT_NE(r.message().find("chmod u+w " + path_), std::string::npos) << r.message();
  EXPECT_NE(r.message().find("could not save your edits"), std::string::npos) << r.message();
  EXPECT_EQ(bytes(), written);
}

TEST_F(UtilityFile, AFileMadeReadOnlyDuringTheSessionIsNotReplacedAtAltX) {
  ASSERT_TRUE(velkcfg::load(path_).ok());
  struct stat before {};
  ::stat(path_.c_str(), &before);
  ::chmod(path_.c_str(), 0444);
  velkcfg::file.ROn = 1234;
  keys.press(con::scan::AltX);
  velk_result r = velkcfg::run_shell(path_);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.message().find("read-only"), std::string::npos) << r.message();
  struct stat after {};
  ::stat(path_.c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino) << "not replaced by a rename";
  EXPECT_EQ(bytes(), defaults_image());
  EXPECT_EQ(keys.paused_ms, 2000);  // the closing box is still shown
}

TEST_F(UtilityFile, AWritableFileInAReadOnlyFolderIsSavedAtAltX) {
  ASSERT_TRUE(velkcfg::load(path_).ok());
  ::chown(path_.c_str(), harness::unprivileged_uid(), harness::unprivileged_gid());
  ::chmod(dir_.c_str(), 0555);
  std::string path = path_;
  std::string said = harness::as_unprivileged([&] {
    velk_result loaded = velkcfg::load(path);
    if (!loaded.ok()) return "load: " + loaded.message();
    velkcfg::file.ROn = 1234;
    keys.press(con::scan::AltX);
    velk_result r = velkcfg::run_shell(path);
    return r.ok() ? std::string("saved") : r.message();
  });
  ::chmod(dir_.c_str(), 0755);
  EXPECT_EQ(said, "saved");
  config_record back;
  ASSERT_TRUE(read_velk_file(back, path_).ok());
  EXPECT_EQ(back.ROn, 1234);
}

}  // namespace
}  // namespace cfgtest
