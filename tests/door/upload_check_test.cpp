// The check of an upload before it is listed: archives of each kind whole, damaged in a
// member's data, in a compressed tar's CRC or cut short; files that are no archive; the
// description an archive carries, and its text made fit for a listing.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_archive.h"
#include "upload_check.h"
#include "temp_tree.h"

namespace {

namespace fs = std::filesystem;
using test_archive::write_archive;

// Builds small archives on disk, alters their bytes and checks what check_upload reports: whether
// the file is an archive, its damage, the members left unchecked and the description. The archive
// tests go the same way: write_archive makes the file, read takes its bytes back, a copy is
// patched or cut, and write puts it over the same path before the next check. Member data comes
// from noise, which gives the same bytes for the same seed, so a test can find a member inside the
// archive by its first bytes. The last test needs no file and passes text straight to
// description_lines.
std::string noise(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : out) {
    // Unsigned arithmetic wraps, so the sequence is the same on every run. A shorter string from
    // the same seed is a prefix of a longer one, which the searches for a member's first 64 bytes
    // rely on.
    x = x * 1103515245u + 12345u;
    // Takes bits 16 to 23, since the low bits of a generator like this repeat after few steps and
    // would give data that compresses well.
    c = static_cast<char>(x >> 16);
  }
  return out;
}

std::string read(const fs::path& p) {
  // Binary mode keeps CRLF and Ctrl-Z as they are. A file that cannot be opened reads as an empty
  // string, not as an error.
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// Replaces what the file held. The stream is a temporary, closed at the end of the statement, so
// the bytes are in the file before the caller goes on to check it.
void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

class UploadCheck : public ::testing::Test {
 protected:
  harness::temp_tree tree_{"upload-check"};
  // Set from tree_, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  fs::path dir_ = tree_.root();
};

// One archive to build and how to damage it; format, filter and options go to write_archive
// unchanged.
struct kind_row {
  const char* what;
  const char* format;
  const char* filter;
  const char* options;
  bool trailer;  // the damage goes into the compressed stream's last bytes (its CRC), else into a member's data
};

const kind_row kKinds[] = {
    {"zip, stored", "zip", "none", "zip:compression=store", false},
    {"zip, deflated", "zip", "none", "", false},
    {"7-Zip, stored", "7zip", "none", "7zip:compression=store", false},
    {"tar.gz (its CRC-32)", "pax", "gzip", "", true},
    {"tar.bz2", "pax", "bzip2", "", false},
};

// Each kind goes through three states of one file: whole, with one byte changed, and cut to two
// thirds. The whole state comes first, so a refusal later on is due to the change and not to how
// the archive was built.
TEST_F(UploadCheck, ArchivesOfEachKindPassWholeAndAreRefusedDamagedOrCutShort) {
  const std::string data = noise(40000, 1);
  for (const kind_row& k : kKinds) {
    SCOPED_TRACE(k.what);
    fs::path file = dir_ / "UP.BIN";
    write_archive(file, {{"GAME.EXE", data}, {"README.TXT", "read me\r\n"}}, k.format, k.filter, k.options);
    const std::string whole = read(file);
    upload_check ok = check_upload(file, false);
    EXPECT_TRUE(ok.archive);
    EXPECT_EQ(ok.damage, "");

    std::string damaged = whole;
    // A gzip stream ends in its CRC-32 and then its length, four bytes each, so size - 8 is the
    // first byte of the CRC. In a stored member the noise stands as it is, so its first 64 bytes
    // give the place where the data starts.
    std::size_t at = k.trailer ? whole.size() - 8 : whole.find(data.substr(0, 64));
    if (at == std::string::npos) at = whole.size() / 2;  // compressed: anywhere in the stream
    else if (!k.trailer) at += 6000;
    // XOR with a value other than 0 changes the byte whatever it was, so the damage is real in
    // every row.
    damaged[at] = static_cast<char>(damaged[at] ^ 0x5A);
    write(file, damaged);
    upload_check bad = check_upload(file, false);
    EXPECT_TRUE(bad.archive);
    EXPECT_NE(bad.damage, "");
    if (k.trailer && std::string(k.filter) == "gzip") {  // what libarchive does not check, named
      EXPECT_EQ(bad.damage.rfind("its gzip stream is damaged: the gzip data fails its CRC-32 check", 0), 0u) << bad.damage;
    }

    // Cut from the whole bytes, not the damaged ones, so the missing end is the only thing wrong.
    // GAME.EXE is nearly all of the file, so the cut falls inside its data.
    write(file, whole.substr(0, whole.size() * 2 / 3));
    EXPECT_NE(check_upload(file, false).damage, "") << "cut short";
  }
}

// PKZIP 1.x's shrink (1) and implode (6), which libarchive cannot decode: such a member passes
// unchecked and named, and the members after it are still checked.
TEST_F(UploadCheck, AMemberInAMethodLibarchiveLacksPassesUncheckedAndTheOthersAreChecked) {
  const std::string data = noise(20000, 3);
  fs::path file = dir_ / "OLD.ZIP";
  write_archive(file, {{"GAME.EXE", data}, {"README.TXT", noise(5000, 4)}}, "zip", "none", "zip:compression=store");
  std::string zip = read(file);
  // The patch below counts from offset 0, so the first local header must start there.
  ASSERT_EQ(zip.rfind("PK\x03\x04", 0), 0u);
  std::size_t central = zip.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  // The method is a two-byte little-endian field at offset 8 of a local header and 10 of a central
  // entry. Setting the low byte is enough as the high one is 0 in a stored member. The first
  // central entry is GAME.EXE's, as it was written first.
  zip[8] = zip[central + 10] = 6;  // GAME.EXE's method, in its local header and its central entry
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "the next member damaged" : "the next member whole");
    std::string bytes = zip;
    // README.TXT is stored, so its noise is found as it is; 2000 bytes on is still within its
    // 5000.
    if (damaged) bytes[zip.find(noise(5000, 4).substr(0, 64)) + 2000] ^= 0x5A;
    write(file, bytes);
    upload_check c = check_upload(file, false);
    EXPECT_TRUE(c.archive);
    // Expected in both rounds: a member that cannot be decoded is listed here and does not count
    // as damage.
    EXPECT_EQ(c.unchecked, std::vector<std::string>{"GAME.EXE"});
    if (damaged) EXPECT_EQ(c.damage.rfind("its member README.TXT is damaged", 0), 0u) << c.damage;
    else EXPECT_EQ(c.damage, "");
  }
}

TEST_F(UploadCheck, FilesThatAreNoArchiveAreTakenAsTheyAre) {
  const std::pair<const char*, std::string> rows[] = {
      {"random bytes named as a zip", noise(5000, 2)},
      {"a DOS text", "Hello\r\nWorld\r\n\x1a"},
      {"a lone byte", "x"},
      {"PK and nothing more", "PK"},
  };
  // Each row is written under the same .ZIP name, so the answer must come from the bytes and not
  // from the extension. The description is asked for and must still be empty.
  for (const auto& [what, bytes] : rows) {
    SCOPED_TRACE(what);
    write(dir_ / "NEW.ZIP", bytes);
    upload_check c = check_upload(dir_ / "NEW.ZIP", true);
    EXPECT_FALSE(c.archive);
    EXPECT_EQ(c.damage, "");
    EXPECT_EQ(c.description, "");
  }
}

TEST_F(UploadCheck, TheDescriptionIsTheArchivesOwnAtItsTopInAnyCase) {
  struct row {
    const char* what;
    std::vector<test_archive::member> members;
    std::string want;
    std::string name;  // the member's, as the convention names it
  };
  // The name expected is in capitals even where the member is in lower case, and empty where no
  // description is found. A file in a folder, such as DOCS/FILE_ID.DIZ, does not count.
  const row rows[] = {
      {"FILE_ID.DIZ", {{"GAME.EXE", "x"}, {"FILE_ID.DIZ", "Great game\r\nfor two\r\n"}}, "Great game\r\nfor two\r\n", "FILE_ID.DIZ"},
      {"file_id.diz in lower case", {{"file_id.diz", "lower"}}, "lower", "FILE_ID.DIZ"},
      {"DESC.SDI", {{"desc.sdi", "sdi text"}}, "sdi text", "DESC.SDI"},
      {"only at the top", {{"DOCS/FILE_ID.DIZ", "deep"}}, "", ""},
      {"none", {{"GAME.EXE", "x"}}, "", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    write_archive(dir_ / "A.ZIP", r.members, "zip");
    upload_check c = check_upload(dir_ / "A.ZIP", true);
    EXPECT_EQ(c.damage, "");
    EXPECT_EQ(c.description, r.want);
    EXPECT_EQ(c.description_name, r.name);
    EXPECT_EQ(check_upload(dir_ / "A.ZIP", false).description, "");  // not asked for
  }
}

TEST(DescriptionLines, TheTextAsTheArchiveGivesItFitForAListing) {
  struct row {
    const char* what;
    std::string text;
    std::vector<std::string> lines;
  };
  // In the Ctrl-Z row the literal is split because the a and f of "after" are hex digits and would
  // be read as part of the \x1a escape. The limits are cuts, not refusals: 60 columns give the
  // first 45, and 12 lines the first 10. Leading blanks stay while trailing ones go.
  const row rows[] = {
      {"DOS lines", "Great game\r\nfor two\r\n", {"Great game", "for two"}},
      {"no line end at the end", "one\ntwo", {"one", "two"}},
      {"Ctrl-Z ends it", "one\r\n\x1a" "after", {"one"}},
      {"kept as given, not capitalised", "lower case @ and all", {"lower case @ and all"}},
      {"tabs as blanks, control bytes dropped", "a\tb\x1b[2Jc\x07\x7f", {"a bc"}},
      {"ANSI sequences dropped whole", "\x1b[1;37mGreat\x1b[0m game\x1b[?25h\x1b[ q", {"Great game"}},
      {"a lone ESC dropped, the text after it kept", "one\x1b two\x1b", {"one two"}},
      {"a sequence cut by the line end", "cut\x1b[1;\nnext", {"cut", "next"}},
      {"code page 437 stays", "\xc9\xcd\xbb box", {"\xc9\xcd\xbb box"}},
      {"empty and blank lines dropped, trailing blanks cut", "\r\n  \r\nfirst   \r\n\r\n  second\r\n", {"first", "  second"}},
      {"45 columns", std::string(60, 'x'), {std::string(45, 'x')}},
      {"10 lines", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
      {"nothing usable", "\x01\x02\r\n\t\r\n", {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(description_lines(r.text), r.lines);
  }
}

}  // namespace
