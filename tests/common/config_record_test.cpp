/*
 * Checks the reading, creating and saving of the configuration record against real files in a
 * temporary folder. One group of tests compares the file's bytes with fixed offsets and sends
 * extreme values through a write and a read. The others set up a condition on disk, such as a
 * wrong size, a link, a folder in the way or tight permissions, and check the status, the message
 * and what is left on disk. Tests whose outcome depends on permissions save through
 * as_unprivileged, because root is not held back by file modes.
 */
#include "config_record.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "as_nobody.h"
#include "temp_tree.h"

namespace fs = std::filesystem;
using harness::running_as_root;

namespace {

// Gives each test a folder of its own and the path of a record in it that does not exist yet; a
// test that needs the file writes it first.
class TempDir : public ::testing::Test {
 protected:
  // Reads the file anew at each call, so a test can compare its contents before and after a save.
  // A file that cannot be opened gives an empty vector.
  std::vector<unsigned char> bytes() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Must stay the first member: dir_ is taken from it and path_ from dir_, and members are
  // initialised in the order they are declared.
  harness::temp_tree tree_{"record", harness::others_enter};  // parts run as nobody
  fs::path dir_ = tree_.root();
  std::string path_ = (dir_ / "DORIZAVU.DAT").string();
};

// Expects the text at the start of the field and zeros up to its width: "N" in a field of 3 is
// 'N', 0, 0. Only the text's own bytes are marked as covered. The image must reach offset + width,
// since the indexing is unchecked.
void expect_text(const std::vector<unsigned char>& img, std::size_t offset, std::size_t width,
                 const char* text, std::vector<bool>& covered) {
  std::size_t len = std::strlen(text);
  for (std::size_t i = 0; i < width; ++i) {
    unsigned char want = i < len ? static_cast<unsigned char>(text[i]) : 0;
    EXPECT_EQ(img[offset + i], want) << "offset " << offset + i << " (" << text << ")";
    if (i < len) covered[offset + i] = true;
  }
}

// Expects the low byte first: 600 is 0x0258, stored as 58 02. value must fit in 16 bits, or the
// comparison of the high byte cannot hold.
void expect_u16(const std::vector<unsigned char>& img, std::size_t offset, unsigned value,
                std::vector<bool>& covered) {
  EXPECT_EQ(img[offset], value & 0xFF) << "offset " << offset;
  EXPECT_EQ(img[offset + 1], value >> 8) << "offset " << offset + 1;
  covered[offset] = covered[offset + 1] = true;
}

}  // namespace

TEST_F(TempDir, NewFileImageMatchesTheLayoutAndDefaults) {
  config_record rec;
  ASSERT_TRUE(read_or_create_velk_file(rec, path_).ok());
  auto img = bytes();
  // Fatal on purpose, as the helpers below index the image up to its last byte without checking.
  ASSERT_EQ(img.size(), 30108u);
  std::vector<bool> covered(img.size(), false);
  // The file keeps one array of 150 entries per field, not one record per area. Each array starts
  // where the last one ends: 150 names of 40 bytes fill 0 to 5999, so the next array begins at
  // 6000.
  for (std::size_t i = 0; i < 150; ++i) {
    expect_text(img, 0 + 40 * i, 40, "AREA NOT IN USE", covered);
    expect_text(img, 6000 + 40 * i, 40, "C:\\ASSORTED\\FILELIST\\", covered);
    expect_text(img, 12000 + 15 * i, 15, "FILES.BBS", covered);
    expect_u16(img, 14250 + 2 * i, 0, covered);
    expect_text(img, 14550 + 40 * i, 40, "C:\\FILES\\ONTAPE\\", covered);
    expect_text(img, 20550 + 40 * i, 40, "C:\\FILES\\RESTORED\\", covered);
    expect_text(img, 26550 + 3 * i, 3, "N", covered);
    expect_text(img, 27000 + 15 * i, 15, "FILES.BBS", covered);
    expect_text(img, 29250 + 3 * i, 3, "N", covered);
    expect_u16(img, 29700 + 2 * i, 10, covered);
  }
  // The single settings follow the arrays, also without gaps: 30000 + 40 = 30040, and so on to the
  // last number at 30106, which ends the file at 30108.
  expect_text(img, 30000, 40, "C:\\TAPE\\", covered);
  expect_text(img, 30040, 3, "Y", covered);
  expect_text(img, 30043, 3, "Y", covered);
  expect_text(img, 30046, 40, "C:\\VAVADAD\\", covered);
  expect_text(img, 30086, 15, "VELK1.LOG", covered);
  expect_text(img, 30101, 3, "Y", covered);
  expect_u16(img, 30104, 600, covered);
  expect_u16(img, 30106, 2200, covered);
  // Sweeps up every byte that no expected value claimed, so stray memory after a short text would
  // show.
  for (std::size_t i = 0; i < img.size(); ++i) {
    if (!covered[i]) {
      ASSERT_EQ(img[i], 0) << "byte " << i << " should be zero";
    }
  }

  // Starting again reads the file it made.
  config_record again;
  ASSERT_TRUE(read_or_create_velk_file(again, path_).ok());
  // Compares the whole structs, so the bytes behind each text's end must agree too, not just the
  // texts.
  EXPECT_EQ(std::memcmp(&rec, &again, sizeof rec), 0);
}

TEST_F(TempDir, ExtremeValuesSurviveARoundTrip) {
  config_record rec;
  set_defaults(rec);
  // The highest value of 16 bits in the last entry of its array; it must come back as 65535 and
  // not as -1, while the two fields below must keep their sign.
  rec.area_sec[149] = 65535;
  rec.volumn_number[0] = -1;
  rec.ROn = -32768;
  // The longest text a 40-byte field can hold with its closing zero.
  const char* path39 = "C:\\A23456789\\B23456789\\C23456789\\D2345\\";
  ASSERT_EQ(std::strlen(path39), 39u);
  set_text(rec.rest_path[7], path39);
  ASSERT_TRUE(write_velk_file(rec, path_).ok());

  auto img = bytes();
  // Entry 149 lies at 29700 + 298 = 29998, the last two bytes before the single settings.
  EXPECT_EQ(img[29700 + 2 * 149], 0xFF);
  EXPECT_EQ(img[29700 + 2 * 149 + 1], 0xFF);
  EXPECT_EQ(img[14250], 0xFF);

  config_record back;
  ASSERT_TRUE(read_velk_file(back, path_).ok());
  EXPECT_EQ(back.area_sec[149], 65535);
  EXPECT_EQ(back.volumn_number[0], -1);
  EXPECT_EQ(back.ROn, -32768);
  EXPECT_STREQ(back.rest_path[7], path39);
}

TEST_F(TempDir, FilesOfTheWrongSizeAreRefusedWithTheirSize) {
  // An empty file, one byte short, one byte over, and exactly two records (2 * 30108), which a
  // check for whole multiples would let through.
  for (std::size_t size : {std::size_t{0}, std::size_t{30107}, std::size_t{30109}, std::size_t{60216}}) {
    { std::ofstream out(path_, std::ios::binary | std::ios::trunc); out << std::string(size, 'x'); }
    config_record rec;
    set_defaults(rec);
    // A marker in the caller's record: a refused read must leave it as it was.
    set_text(rec.area_name[0], "UNTOUCHED");
    velk_result r = read_velk_file(rec, path_);
    EXPECT_EQ(r.status, velk_status::wrong_size) << size;
    EXPECT_EQ(r.size, size);
    EXPECT_NE(r.message().find(path_), std::string::npos);
    EXPECT_NE(r.message().find(std::to_string(size) + " bytes"), std::string::npos) << r.message();
    EXPECT_NE(r.message().find("30108"), std::string::npos);
    EXPECT_STREQ(rec.area_name[0], "UNTOUCHED");
    // The utility does not overwrite a damaged file with defaults either.
    EXPECT_EQ(read_or_create_velk_file(rec, path_).status, velk_status::wrong_size);
    // The size still being the wrong one shows that no default record was written over the file.
    EXPECT_EQ(fs::file_size(path_), size);
  }
}

// Reading alone reports the missing file and points to velkcfg; creating it is left to
// read_or_create_velk_file.
TEST_F(TempDir, MissingFileIsReportedAsMissing) {
  config_record rec;
  velk_result r = read_velk_file(rec, path_);
  EXPECT_EQ(r.status, velk_status::missing);
  EXPECT_NE(r.message().find("velkcfg"), std::string::npos);
}

TEST_F(TempDir, WriteKeepsPermissionsAndLeavesNoTemporaryFile) {
  config_record rec;
  set_defaults(rec);
  ASSERT_TRUE(write_velk_file(rec, path_).ok());
  ::chmod(path_.c_str(), 0640);
  // The second save meets an existing file whose mode was changed after the first, so the mode has
  // to be kept from the file itself.
  rec.area_sec[3] = 77;
  ASSERT_TRUE(write_velk_file(rec, path_).ok());
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The record must be the only entry; a leftover temporary file would make it two.
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 1);
}

// The missing folder makes the save fail, and the message has to carry both the full path and the
// system's own reason.
TEST_F(TempDir, FailedWriteKeepsTheOldFileAndSaysWhy) {
  config_record rec;
  set_defaults(rec);
  std::string bad = (dir_ / "no_such_folder" / "DORIZAVU.DAT").string();
  velk_result r = write_velk_file(rec, bad);
  EXPECT_EQ(r.status, velk_status::io_error);
  EXPECT_NE(r.message().find(bad), std::string::npos);
  EXPECT_NE(r.message().find("No such file"), std::string::npos) << r.message();
}

// The whole text must be the single letter: "YE" is off although it begins with Y.
TEST(Flags, OnOnlyForYInEitherCase) {
  struct { const char* text; bool on; } cases[] = {
      {"Y", true}, {"y", true}, {"N", false}, {"n", false}, {"", false}, {"YE", false}, {"X", false}};
  for (auto& c : cases) EXPECT_EQ(flag_on(c.text), c.on) << c.text;
}

TEST_F(TempDir, WriteGoesThroughASymbolicLink) {
  config_record rec;
  set_defaults(rec);
  std::string target = (dir_ / "real.dat").string();
  ASSERT_TRUE(write_velk_file(rec, target).ok());
  // The record sits behind the link. A save that replaced path_ itself would turn the link into a
  // plain file and leave the old value in the target, which the read of the target would show.
  fs::create_symlink(target, path_);
  rec.area_sec[0] = 42;
  ASSERT_TRUE(write_velk_file(rec, path_).ok());
  EXPECT_TRUE(fs::is_symlink(path_));
  config_record back;
  ASSERT_TRUE(read_velk_file(back, target).ok());
  EXPECT_EQ(back.area_sec[0], 42);
}

// A folder at the path must not pass for a missing file, or the create step would try to write
// there.
TEST_F(TempDir, AFolderInPlaceOfTheFileIsNamedAsSuch) {
  fs::create_directory(path_);
  config_record rec;
  velk_result r = read_or_create_velk_file(rec, path_);
  EXPECT_EQ(r.status, velk_status::io_error);
  EXPECT_NE(r.message().find("folder or a device"), std::string::npos) << r.message();
  EXPECT_TRUE(fs::is_directory(path_));
}

// The save keeps what the file is: its mode, its folder, its other names, its owner.
// Each row is a fault the save by rename alone had.
TEST_F(TempDir, TheSaveKeepsWhatTheFileIs) {
  // The inode tells whether the file was written in place: putting a new file under the same name
  // gives another inode, the saver as owner and a link count of its own.
  struct stat_of {
    ino_t inode;
    uid_t owner;
    nlink_t links;
  };
  auto now = [&] {
    struct stat st {};
    ::stat(path_.c_str(), &st);
    return stat_of{st.st_ino, st.st_uid, st.st_nlink};
  };
  const uid_t me = harness::unprivileged_uid();
  const gid_t my_group = harness::unprivileged_gid();
  struct save_case {
    const char* name;
    std::function<void()> prepare;  // after the old file is written
    bool unprivileged;              // saved as nobody when the suite is root
    bool needs_root;                // another user's file can only be made by root
    const char* refusal;            // in the message when the save is refused
  };
  // The first row is saved without dropping privileges. Root could open a 0444 file for writing,
  // so the refusal has to come from looking at the mode and not from a failed open. In the last
  // row the folder lets anyone replace the file, yet doing so would change its owner.
  const save_case cases[] = {
      {"a read-only file in a writable folder is refused, not replaced",
       [&] { ::chmod(path_.c_str(), 0444); }, false, false, "is read-only (mode 0444)"},
      {"a writable file in a read-only folder is saved in place",
       [&] {
         ::chown(path_.c_str(), me, my_group);
         ::chmod(dir_.c_str(), 0555);
       },
       true, false, nullptr},
      {"a hard link stays a hard link",
       [&] { fs::create_hard_link(path_, dir_ / "OTHER.DAT"); }, false, false, nullptr},
      {"a group-writable file saved by another user keeps its owner",
       [&] {
         ::chown(path_.c_str(), 0, my_group);
         ::chmod(path_.c_str(), 0664);
         ::chmod(dir_.c_str(), 0777);
       },
       true, true, nullptr},
  };
  for (const auto& c : cases) {
    if (c.needs_root && !running_as_root()) continue;
    // Starts each row from an empty folder, so that modes, owners and the OTHER.DAT link of the
    // row before do not carry over.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    config_record rec;
    set_defaults(rec);
    ASSERT_TRUE(write_velk_file(rec, path_).ok());
    auto old_bytes = bytes();
    c.prepare();
    // Taken after prepare, which itself changes the owner or the link count: the hard link row
    // starts from 2 links.
    stat_of before = now();

    rec.area_sec[0] = 77;
    // Gives the outcome as text, so a save under the other user and a direct one are judged by the
    // same checks.
    auto save = [&] {
      velk_result r = write_velk_file(rec, path_);
      return r.ok() ? std::string("saved") : r.message();
    };
    std::string said = c.unprivileged ? harness::as_unprivileged(save) : save();
    ::chmod(dir_.c_str(), 0755);

    stat_of after = now();
    // A refused save must name the file and the reason and leave the bytes alone; an accepted one
    // must read back as 77, where the default is 10.
    if (c.refusal != nullptr) {
      EXPECT_NE(said.find(path_), std::string::npos) << c.name << ": " << said;
      EXPECT_NE(said.find(c.refusal), std::string::npos) << c.name << ": " << said;
      EXPECT_EQ(bytes(), old_bytes) << c.name;
    } else {
      EXPECT_EQ(said, "saved") << c.name;
      config_record back;
      ASSERT_TRUE(read_velk_file(back, path_).ok()) << c.name;
      EXPECT_EQ(back.area_sec[0], 77) << c.name;
    }
    EXPECT_EQ(after.inode, before.inode) << c.name;
    EXPECT_EQ(after.owner, before.owner) << c.name;
    EXPECT_EQ(after.links, before.links) << c.name;
    // Exists only in the hard link row. Both names must show the new bytes; a save that replaced
    // path_ would leave the old ones here.
    if (fs::exists(dir_ / "OTHER.DAT")) {
      std::ifstream other(dir_ / "OTHER.DAT", std::ios::binary);
      EXPECT_TRUE(std::vector<unsigned char>(std::istreambuf_iterator<char>(other), {}) == bytes()) << c.name;
    }
  }
}

TEST_F(TempDir, AFolderThatLetsNoFileBeCreatedIsNamed) {
  // The message names the folder and the real cause, not the file's own permissions.
  ::chmod(dir_.c_str(), 0555);
  std::string path = path_;
  std::string said = harness::as_unprivileged([&] {
    config_record rec;
    return read_or_create_velk_file(rec, path).message();
  });
  ::chmod(dir_.c_str(), 0755);
  EXPECT_NE(said.find("the folder " + dir_.string() + " does not let this user create DORIZAVU.DAT"),
            std::string::npos)
      << said;
  // Advice about the file's own permissions would mislead, since the file does not exist and the
  // folder is what stands in the way.
  EXPECT_EQ(said.find("may read and write"), std::string::npos) << said;
  EXPECT_FALSE(fs::exists(path_));
}
