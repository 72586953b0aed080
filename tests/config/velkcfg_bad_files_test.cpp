// The utility on bad files: a DORIZAVU.DAT of random bytes at the right size is shown and
// written back byte for byte, and a save that meets a full disk leaves the old file whole.
#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <vector>

#include "as_nobody.h"
#include "cfg_fixture.h"

namespace fs = std::filesystem;

namespace cfgtest {
namespace {

class UtilityBadFile : public UtilityInFolder {
 protected:
  UtilityBadFile() : UtilityInFolder("velkcfg_bad_") {}

  std::string bytes() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void write(const std::string& image) const { std::ofstream(path_, std::ios::binary) << image; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    return out;
  }

};

// Any byte, reproducibly.
std::string random_record(unsigned seed) {
  std::string out(kConfigRecordSize, '\0');
  std::uint32_t x = seed * 2654435761u + 3;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>((x >> 16) & 0xFF);
  }
  return out;
}

// The utility starts on random bytes, shows the area list (scrolled past area 20), an area's
// form and the door settings, and ALT-X writes back exactly the bytes it read.
TEST_F(UtilityBadFile, RandomBytesAreShownAndWrittenBackUnchanged) {
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    std::string image = random_record(seed);
    write(image);
    ASSERT_TRUE(velkcfg::load(path_).ok());
    keys = {};
    con::attach(&keys);
    keys.press(con::scan::F2);
    for (int k = 0; k < 25; ++k) keys.press(con::scan::Down);
    keys.key(kEnter).key(kEsc).key(kEsc);
    keys.press(con::scan::F1).key(kEsc);
    keys.press(con::scan::AltX);
    velkcfg::menu();
    velk_result r = velkcfg::run_shell(path_);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_TRUE(bytes() == image);
    EXPECT_EQ(keys.frames.back(), keys.frames.front()) << "the main screen is put back";
  }
}

// A save that meets a full disk (a file size limit below the record's size, SIGXFSZ
// ignored): the sysop is told which file was not saved and why, the old file is there
// whole, and no temporary file is left beside it. Also where the file is written in place
// (it has a second name, which a rename would cut off).
TEST_F(UtilityBadFile, ASaveOnAFullDiskLeavesTheOldFileWhole) {
  for (bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "written in place" : "through a temporary file");
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_TRUE(velkcfg::load(path_).ok());  // the defaults, on disk
    if (linked) fs::create_hard_link(path_, dir_ / "SECOND.DAT");
    std::string old = bytes();
    std::string path = path_;
    std::string said = harness::in_child([&] {
      rlimit limit{10000, 10000};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      ::signal(SIGXFSZ, SIG_IGN);
      velk_result loaded = velkcfg::load(path);
      if (!loaded.ok()) return "load: " + loaded.message();
      set_text(velkcfg::file.area_name[0], "Changed At The Start");  // bytes below the limit
      velkcfg::file.ROn = 1234;                                       // and beyond it
      keys.press(con::scan::AltX);
      velk_result r = velkcfg::run_shell(path);
      return r.ok() ? std::string("saved") : r.message();
    });
    EXPECT_NE(said.find(path_), std::string::npos) << said;
    EXPECT_NE(said.find("would grow past the file size this program may write"), std::string::npos) << said;
    EXPECT_NE(said.find("the file was left as it was"), std::string::npos) << said;
    EXPECT_TRUE(bytes() == old);
    std::vector<std::string> left = names();
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected{"DORIZAVU.DAT"};
    if (linked) expected.push_back("SECOND.DAT");
    EXPECT_EQ(left, expected);
  }
}

}  // namespace
}  // namespace cfgtest
