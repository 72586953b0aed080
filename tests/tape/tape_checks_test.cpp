// The real TAPE on volumes that lie: members that fail their CRC, compressed volumes damaged
// after the member, and hard links in each format that keeps them. A damaged member is
// never restored: status 5 and nothing in the restore folder.
#include "tape_fixture.h"

namespace tape_test {
namespace {

const std::vector<std::string> kLine = {"RESTORE", "C:\\GAME.ZIP", "C:\\R\\GAME.ZIP", "/O/V=1"};

class TapeChecks : public TapeTest {
 public:
  void SetUp() override {
    TapeTest::SetUp();
    fs::create_directories(root_ / "c" / "R");
  }
  fs::path restored() { return root_ / "c" / "R"; }
  void flip(const fs::path& file, std::size_t at) {
    std::string bytes = read_file(file);
    ASSERT_LT(at, bytes.size());
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
    write_file(file, bytes);
  }
  // Where a member's data begins in an archive written without compression.
  std::size_t data_at(const fs::path& file, const std::string& data) {
    std::size_t at = read_file(file).find(data.substr(0, 64));
    EXPECT_NE(at, std::string::npos);
    return at;
  }
};

struct damage_case {
  const char* what;
  const char* format;
  const char* filter;
  const char* options;
  bool in_trailer;  // the damaged byte lies in the gzip trailer (the CRC), else in the member's data
  const char* says;
};

TEST_F(TapeChecks, ADamagedMemberOrVolumeIsNeverRestored) {
  const std::string data = binary_data(12000, 7);
  const damage_case cases[] = {
      {"zip member failing its CRC", "zip", "none", "zip:compression=store", false, "is damaged"},
      {"7-Zip member failing its CRC", "7zip", "none", "7zip:compression=store", false, "is damaged"},
      {"tar.gz whose CRC-32 is wrong", "pax", "gzip", "", true, "damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path vol = root_ / "v.bin";
    // The member first and a second one after it: the check at the end must still be made.
    write_archive(vol, {{"GAME.ZIP", data}, {"OTHER.ZIP", binary_data(50000, 8)}}, c.format, c.filter, c.options);
    std::size_t size = fs::file_size(vol);
    flip(vol, c.in_trailer ? size - 8 : data_at(vol, data) + 6000);
    volumes("1 archive=v.bin\n");
    EXPECT_EQ(run(kLine), 5) << output_;
    EXPECT_NE(output_.find(c.says), std::string::npos) << output_;
    EXPECT_TRUE(listing(restored()).empty());
  }
}

TEST_F(TapeChecks, AGzipVolumeDamagedAnywhereFailsItsCheck) {
  // Any byte of the compressed data, before or after the member: inflate stops, or the CRC
  // at the end differs; never a file that is not what was stored.
  write_archive(root_ / "whole.tgz", {{"GAME.ZIP", binary_data(20000, 1)}, {"MORE.BIN", binary_data(200000, 2)}}, "pax",
                "gzip");
  const std::string whole = read_file(root_ / "whole.tgz");
  volumes("1 archive=v.tgz\n");
  for (std::size_t at : {whole.size() / 10, whole.size() / 2, whole.size() - 20}) {
    SCOPED_TRACE(at);
    write_file(root_ / "v.tgz", whole);
    flip(root_ / "v.tgz", at);
    EXPECT_EQ(run(kLine), 5) << output_;
    EXPECT_TRUE(listing(restored()).empty());
  }
  write_file(root_ / "v.tgz", whole);
  EXPECT_EQ(run(kLine), 0) << output_;
  EXPECT_TRUE(read_file(restored() / "GAME.ZIP") == binary_data(20000, 1));
}

struct link_case {
  const char* format;
  const char* name;
};

TEST_F(TapeChecks, EachNameOfAHardLinkRestoresTheDataItShares) {
  const std::string shared = binary_data(5000, 3);
  const link_case cases[] = {{"ustar", "B.TXT"}, {"ustar", "C.TXT"}, {"pax", "C.TXT"},    {"gnutar", "C.TXT"},
                             {"newc", "B.TXT"},  {"newc", "C.TXT"},  {"odc", "C.TXT"},    {"odc", "B.TXT"}};
  for (const auto& c : cases) {
    for (const char* filter : {"none", "gzip"}) {
      SCOPED_TRACE(std::string(c.format) + " " + filter + " " + c.name);
      fs::remove_all(restored());
      fs::create_directories(restored());
      write_linked(root_ / "v.img", c.format, shared, filter);
      volumes("1 archive=v.img\n");
      ASSERT_EQ(run({"RESTORE", std::string("C:\\") + c.name, "C:\\R\\OUT.TXT", "/O/V=1"}), 0) << output_;
      EXPECT_TRUE(read_file(restored() / "OUT.TXT") == shared) << output_;
      EXPECT_EQ(listing(restored()), std::vector<std::string>{"OUT.TXT"});
    }
  }
}

}  // namespace
}  // namespace tape_test

namespace tape_test {
namespace {

// A header of the given kind, name and size, its checksum right, as tar writes one.
std::string tar_header(char flag, const std::string& name, std::size_t size) {
  std::string h(512, '\0');
  std::memcpy(h.data(), name.data(), std::min<std::size_t>(name.size(), 100));
  std::snprintf(h.data() + 100, 8, "%07o", 0644);
  std::snprintf(h.data() + 124, 12, "%011zo", size);
  std::snprintf(h.data() + 136, 12, "%011o", 981173106);
  h[156] = flag;
  std::memcpy(h.data() + 257, "ustar  ", 8);  // GNU's magic
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (char c : h) sum += static_cast<unsigned char>(c);
  std::snprintf(h.data() + 148, 8, "%06o", sum);
  h[155] = ' ';
  return h;
}

struct tar_case {
  const char* what;
  const char* format;
  const char* filter;
  std::string prefix;  // bytes put before the archive (a header libarchive knows and TAPE's reader does not)
};

// The restore in order reads plain tar itself (ustar, pax, GNU long names, v7), and gives a
// volume whose headers it does not know to libarchive from its start: the same file either way.
TEST_F(TapeChecks, EveryFormOfTarRestoresTheSameWhoeverReadsIt) {
  const std::string long_dir = "files/" + std::string(120, 'd') + "/";
  const std::string data = binary_data(70001, 9);
  const tar_case cases[] = {
      {"ustar", "ustar", "none", ""},
      {"pax with a long path", "pax", "none", ""},
      {"GNU tar with a long name", "gnutar", "none", ""},
      {"v7", "v7tar", "none", ""},
      {"pax through gzip", "pax", "gzip", ""},
      {"GNU tar through zstd", "gnutar", "zstd", ""},
      {"a GNU volume label first", "gnutar", "none", tar_header('V', "LABEL", 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool long_names = std::string(c.format) != "ustar" && std::string(c.format) != "v7tar";
    std::string dir = long_names ? long_dir : "files/";
    write_archive(root_ / "v.bin",
                  {{"first.bin", binary_data(9000, 3)},
                   {dir, "", 981173106, kind::folder},
                   {dir + "LINK.ZIP", "", 981173106, kind::symlink, "GAME.ZIP"},
                   {dir + "GAME.ZIP", data, 981173106},
                   {dir + "SAME.ZIP", "", 981173106, kind::hardlink, dir + "GAME.ZIP"}},
                  c.format, c.filter);
    if (!c.prefix.empty()) write_file(root_ / "v.bin", c.prefix + read_file(root_ / "v.bin"));
    volumes("1 archive=v.bin root=C:\\\n");
    std::string source = "C:\\" + dir.substr(0, dir.size() - 1) + "\\";
    for (const char* name : {"GAME.ZIP", "SAME.ZIP"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(run({"RESTORE", source + name, "C:\\R\\OUT.ZIP", "/O/V=1"}), 0) << output_;
      EXPECT_TRUE(read_file(restored() / "OUT.ZIP") == data);
      fs::remove(root_ / "catalogue.db");  // each restore reads in order
    }
    EXPECT_EQ(run({"RESTORE", source + "LINK.ZIP", "C:\\R\\OUT.ZIP", "/O/V=1"}), 9) << output_;
    fs::remove(root_ / "catalogue.db");
    EXPECT_EQ(run({"RESTORE", source + "NONE.ZIP", "C:\\R\\OUT.ZIP", "/O/V=1"}), 6) << output_;
    fs::remove(root_ / "catalogue.db");
  }
}

}  // namespace
}  // namespace tape_test
