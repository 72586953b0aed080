// The real TAPE where the catalogue is not right: volumes changed in place with their size,
// ends and time kept, rows edited by hand, catalogues that are FIFOs or locked, another
// tape in the drive, a copy of yesterday in DEST, names in UTF-8, a stale part. Every
// shortcut proves itself on the volume before a byte is trusted; when it cannot, TAPE says
// so and reads in order (or refuses with status 5), and the volume records itself again.
#include "tape_fixture.h"

#include <chrono>
#include <zlib.h>

namespace tape_test {
namespace {

class TapeProof : public CatalogueTest {
 public:
  fs::path out() { return restored() / "OUT.BIN"; }
  int restore(const std::string& dos_name, const std::string& volume = "1") {
    fs::remove(out());
    return run({"RESTORE", "C:\\FILES\\" + dos_name, "C:\\R\\OUT.BIN", "/O/V=" + volume});
  }
  // Rewrites bytes of a volume in place and sets its modification time back, as a sysop's
  // editor and `touch -r` (or os.utime) would: its size, ends and time are those indexed.
  void change_in_place(const fs::path& file, const std::function<void(std::string&)>& edit) {
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    std::string bytes = read_file(file);
    edit(bytes);
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(before.st_size));
    int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  }
  // Every occurrence of one name and another swapped (names of one length).
  static void swap_names(std::string& bytes, const std::string& a, const std::string& b) {
    const std::string hold(a.size(), '\x01');
    for (auto [from, to] : {std::pair{a, hold}, std::pair{b, a}, std::pair{hold, b}})
      for (std::size_t at = 0; (at = bytes.find(from, at)) != std::string::npos; at += to.size())
        bytes.replace(at, from.size(), to);
  }
  // A ustar header's checksum made right again after its name was edited.
  static void fix_tar_checksums(std::string& bytes) {
    for (std::size_t at = 0; at + 512 <= bytes.size(); at += 512) {
      if (bytes.compare(at + 257, 5, "ustar") != 0) continue;
      std::memset(bytes.data() + at + 148, ' ', 8);
      unsigned sum = 0;
      for (std::size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(bytes[at + i]);
      std::snprintf(bytes.data() + at + 148, 8, "%06o", sum);
      bytes[at + 155] = ' ';
    }
  }
};

// Restores and what each gives: a member's DOS name, the status, and the index of the
// data it must hold (-1 for none).
struct expected_restore {
  const char* dos_name;
  int status;
  int data;
};

struct change_row {
  const char* what;
  const char* format;
  const char* filter;
  const char* options;
  std::function<void(std::string&)> edit;
  std::vector<expected_restore> restores;
};

TEST_F(TapeProof, VolumesChangedInPlaceWithTheirTimesKeptAreReadInOrderThenRecordedAgain) {
  const change_row rows[] = {
      {"tar: two members' names swapped", "ustar", "none", "",
       [](std::string& b) { swap_names(b, name(5), name(7)); fix_tar_checksums(b); },
       {{"F05.BIN", 0, 7}, {"F07.BIN", 0, 5}}},
      {"tar: one member renamed in place", "ustar", "none", "",
       [](std::string& b) { swap_names(b, name(6), "files/Q06.BIN"); fix_tar_checksums(b); },
       {{"Q06.BIN", 0, 6}, {"F06.BIN", 6, -1}}},
      {"zip: names swapped in local headers and central directory", "zip", "none", "zip:compression=store",
       [](std::string& b) { swap_names(b, name(4), name(8)); },
       {{"F04.BIN", 0, 8}, {"F08.BIN", 0, 4}}},
      // A benign change: the bytes written back as they were cost one restore in order
      // (GzipDataUnderAnAccessPointChangedIsReadInOrder has one that is not).
      {"tar.gz: written again in place", "ustar", "gzip", "", [](std::string&) {}, {{"F05.BIN", 0, 5}, {"F07.BIN", 0, 7}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove(root_ / "catalogue.db");
    std::vector<member> list = members();
    // A zip's central directory lies in its last 64 KiB unless it holds many names.
    if (std::string(r.format) == "zip")
      for (int i = 0; i < 1500; ++i) list.push_back({"more/M" + std::to_string(10000 + i) + ".BIN", "x", kStored});
    write_archive(root_ / "v.img", list, r.format, r.filter, r.options);
    volumes("1 archive=v.img\n");
    ASSERT_EQ(run({"INDEX", "/V=1", "/SPAN=64K"}), 0) << output_;
    ASSERT_EQ(restore("F00.BIN"), 0) << output_;
    ASSERT_TRUE(said("going straight")) << output_;
    change_in_place(root_ / "v.img", r.edit);
    for (bool recorded : {false, true}) {
      SCOPED_TRACE(recorded ? "once recorded again" : "at once");
      for (const auto& e : r.restores) {
        SCOPED_TRACE(e.dos_name);
        EXPECT_EQ(restore(e.dos_name), e.status) << output_;
        if (e.data >= 0) {
          EXPECT_TRUE(read_file(out()) == data(e.data));
        }
        if (!recorded && &e == &r.restores.front()) {
          EXPECT_TRUE(said("was moved, copied or written in place since it was indexed")) << output_;
        }
        if (recorded && e.status == 0) {
          EXPECT_TRUE(said("going straight")) << output_;
        }
      }
    }
  }
}

// One gzip member of `data`; with `stored`, its first `stored` bytes go in stored blocks of
// 8 KiB, each flushed, and the rest at level 9, free to refer back into them.
std::string gzip_member(const std::string& data, std::size_t stored = 0) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, stored ? 0 : 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(compressBound(static_cast<uLong>(data.size())) + 4096, '\0');
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  auto feed = [&](std::size_t from, std::size_t to, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + from));
    z.avail_in = static_cast<uInt>(to - from);
    EXPECT_NE(deflate(&z, flush), Z_STREAM_ERROR);
  };
  for (std::size_t at = 0; at < stored; at += 8192) feed(at, std::min(stored, at + 8192), Z_SYNC_FLUSH);
  if (stored) {
    EXPECT_EQ(deflateParams(&z, 9, Z_DEFAULT_STRATEGY), Z_OK);
  }
  feed(stored, data.size(), Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The deflate data of a gzip member without its 10-byte header and 8-byte trailer, inflated.
std::string inflate_member(std::string_view member) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  std::string out(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data() + 10));
  z.avail_in = static_cast<uInt>(member.size() - 18);
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

// The gzip fault as a sysop's tool makes it: the data before an access point rewritten in
// place (a stored block, its member's CRC made right), later members referring back to it,
// the size, ends and time kept. The catalogue's window still holds the old data, so a
// restore resumed there would decode the old bytes and match the old checksum: only the
// change time tells, and VERIFY names what changed.
TEST_F(TapeProof, GzipDataUnderAnAccessPointChangedIsReadInOrder) {
  const std::string p1 = binary_data(80000, 71), p2 = p1.substr(60000);
  write_archive(root_ / "plain.tar", {{"files/M0.BIN", binary_data(100000, 70)}, {"files/P1.BIN", p1},
                                      {"files/P2.BIN", p2}, {"files/M3.BIN", binary_data(100000, 73)}}, "ustar");
  const std::string tar = read_file(root_ / "plain.tar");
  std::size_t at_p1 = tar.find(p1), at_p2 = tar.find(p2, at_p1 + p1.size());
  ASSERT_NE(at_p2, std::string::npos);
  std::size_t cut = at_p2 + p2.size();
  const std::string first = gzip_member(tar.substr(0, at_p1)), middle = gzip_member(tar.substr(at_p1, cut - at_p1), p1.size());
  write_file(root_ / "v.tgz", first + middle + gzip_member(tar.substr(cut)));
  volumes("1 archive=v.tgz\n");
  ASSERT_EQ(run({"INDEX", "/V=1", "/SPAN=64K"}), 0) << output_;
  ASSERT_EQ(restore("P2.BIN"), 0) << output_;
  ASSERT_TRUE(said("going straight")) << output_;

  std::string changed_p2 = p2;
  change_in_place(root_ / "v.tgz", [&](std::string& b) {
    // P1's bytes 62,000 to 62,100 lie in a stored block, under the point at its 64 KiB.
    std::size_t at = b.find(p1.substr(62000, 100), first.size());
    ASSERT_NE(at, std::string::npos);
    for (std::size_t i = 0; i < 100; ++i) b[at + i] = static_cast<char>(~b[at + i]);
    std::string decoded = inflate_member(std::string_view(b).substr(first.size(), middle.size()));
    auto crc = static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(decoded.data()),
                                                  static_cast<uInt>(decoded.size())));
    for (int i = 0; i < 4; ++i) b[first.size() + middle.size() - 8 + i] = static_cast<char>(crc >> (8 * i));
    changed_p2 = decoded.substr(decoded.size() - p2.size());
  });
  ASSERT_NE(changed_p2, p2);
  EXPECT_EQ(run({"VERIFY", "/V=1"}), 10) << output_;
  for (const char* line : {"TAPE: changed: volume 1", "TAPE: damaged: files/P1.BIN", "TAPE: damaged: files/P2.BIN",
                           "keeps data the volume no longer holds there"})
    EXPECT_TRUE(said(line)) << line << "\n" << output_;
  EXPECT_EQ(restore("P2.BIN"), 0) << output_;
  EXPECT_TRUE(read_file(out()) == changed_p2) << "the old bytes, from the catalogue's window";
  EXPECT_TRUE(said("was moved, copied or written in place")) << output_;
}

struct row_edit {
  const char* what;
  const char* statement;
  const char* says;
};

TEST_F(TapeProof, RowsEditedByHandCannotSendARestoreElsewhere) {
  const row_edit edits[] = {
      {"no checksum, offset moved by a block",
       "UPDATE members SET checksum = NULL, data_offset = data_offset + 512 WHERE folded = 'FILES/F05.BIN'",
       "cannot send a restore straight to it (it has no checksum)"},
      {"another member's offset, size, checksum and header check",
       "UPDATE members SET (header_offset, data_offset, size, checksum, header_check) = (SELECT header_offset, "
       "data_offset, size, checksum, header_check FROM members WHERE folded = 'FILES/F09.BIN') "
       "WHERE folded = 'FILES/F05.BIN'",
       "does not hold files/F05.BIN as its catalogue entry says"},
      {"offset moved by a block", "UPDATE members SET header_offset = header_offset + 512, data_offset = data_offset + 512 "
                                  "WHERE folded = 'FILES/F05.BIN'",
       "does not hold files/F05.BIN as its catalogue entry says"},
      {"no header check", "UPDATE members SET header_check = NULL WHERE folded = 'FILES/F05.BIN'", "it has no header check"},
      {"a short checksum", "UPDATE members SET checksum = x'0102' WHERE folded = 'FILES/F05.BIN'", "its checksum is malformed"},
      {"an offset that is text", "UPDATE members SET data_offset = 'later' WHERE folded = 'FILES/F05.BIN'",
       "its size or offsets are not numbers"},
  };
  for (const char* filter : {"none", "gzip"}) {
    for (const auto& e : edits) {
      SCOPED_TRACE(std::string(filter) + ": " + e.what);
      fs::remove(root_ / "catalogue.db");
      write_archive(root_ / "v.img", members(), "pax", filter);
      volumes("1 archive=v.img\n");
      ASSERT_EQ(run({"INDEX", "/V=1", "/SPAN=64K"}), 0) << output_;
      sql(e.statement);
      EXPECT_EQ(restore("F05.BIN"), 0) << output_;
      EXPECT_TRUE(read_file(out()) == data(5));
      EXPECT_TRUE(said(e.says)) << output_;
      EXPECT_FALSE(said("going straight")) << output_;
    }
  }
}

TEST_F(TapeProof, ACatalogueThatIsAFifoOrLockedIsPassedOverWithoutWaiting) {
  write_archive(root_ / "v.tar", members());
  volumes("1 archive=v.tar\n");
  for (const char* file : {"catalogue.db", "catalogue.db-journal"}) {
    SCOPED_TRACE(file);
    fs::remove(root_ / "catalogue.db");
    ASSERT_EQ(run({"INDEX", "/V=1"}), 0) << output_;
    fs::remove(root_ / file);
    ASSERT_EQ(::mkfifo((root_ / file).c_str(), 0600), 0);
    EXPECT_EQ(restore("F03.BIN"), 0) << output_;
    EXPECT_TRUE(read_file(out()) == data(3));
    EXPECT_TRUE(said("is a FIFO")) << output_;
    EXPECT_FALSE(said("makes one")) << output_;  // there is a catalogue: INDEX would not make one
    for (const auto& words : std::vector<std::vector<std::string>>{{"VERIFY", "/V=1"}, {"WHERE", "F03.BIN"}}) {
      EXPECT_EQ(run(words), 11) << output_;
      EXPECT_TRUE(said("is a FIFO")) << output_;
    }
    EXPECT_EQ(run({"LIST", "/V=1"}), 0) << output_;
    EXPECT_TRUE(said("F03.BIN")) << output_;
    fs::remove(root_ / file);
  }

  // Another process holds the catalogue's write lock: the restore gives up on it within a
  // fraction of a second (SQLite would wait 5 s) and reads the volume, saying why.
  fs::remove(root_ / "catalogue.db");
  ASSERT_EQ(run({"INDEX", "/V=1"}), 0) << output_;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((root_ / "catalogue.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  fs::remove(out());
  auto started = std::chrono::steady_clock::now();
  auto r = start({"RESTORE", "C:\\FILES\\F03.BIN", "C:\\R\\OUT.BIN", "/O/V=1"});
  EXPECT_TRUE(r.read_until("restored (")) << r.output;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_LT(seconds, 4.0) << "the restore waited for the lock";
  // Its recorder waits for the lock in the background; let go of it.
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(r.finish(), 0) << r.output;
  EXPECT_TRUE(read_file(out()) == data(3));
  EXPECT_NE(r.output.find("another TAPE is writing it"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("reading volume 1"), std::string::npos) << r.output;

  // A volume of three parts, the member in the last: the catalogue is given up on once, and
  // said once, for all of them.
  auto list = members();
  write_archive(root_ / "a.tar", {list.begin(), list.begin() + 4});
  write_archive(root_ / "b.tar", {list.begin() + 4, list.begin() + 8});
  write_archive(root_ / "c.tar", {list.begin() + 8, list.end()});
  volumes("1 archive=a.tar\n1 archive=b.tar\n1 archive=c.tar\n");
  fs::remove(root_ / "catalogue.db");
  ASSERT_EQ(run({"INDEX", "/V=1"}), 0) << output_;
  ASSERT_EQ(sqlite3_open((root_ / "catalogue.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  fs::remove(out());
  auto parts = start({"RESTORE", "C:\\FILES\\F10.BIN", "C:\\R\\OUT.BIN", "/O/V=1"});
  EXPECT_TRUE(parts.read_until("restored (")) << parts.output;
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(parts.finish(), 0) << parts.output;
  EXPECT_TRUE(read_file(out()) == data(10));
  auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = parts.output.find(text, at)) != std::string::npos; at += text.size()) ++n;
    return n;
  };
  EXPECT_EQ(count("another TAPE is writing it"), 1u) << parts.output;
  EXPECT_EQ(count("reading each part of volume 1 from its start"), 1u) << parts.output;
  EXPECT_EQ(count("makes one"), 0u) << "the catalogue is there: INDEX would not make one\n" << parts.output;
}

// A zip of one stored member under a name with the UTF-8 flag (bit 11), as Python's
// zipfile writes a name that is not ASCII.
std::string utf8_zip(const std::string& member_name, const std::string& content) {
  auto le = [](std::string& s, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto crc = static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(content.data()),
                                                static_cast<uInt>(content.size())));
  auto n = static_cast<std::uint32_t>(member_name.size()), size = static_cast<std::uint32_t>(content.size());
  std::string local = "PK\x03\x04";
  le(local, 20, 2), le(local, 0x800, 2), le(local, 0, 2), le(local, 0, 2), le(local, 0x2A21, 2);
  le(local, crc, 4), le(local, size, 4), le(local, size, 4), le(local, n, 2), le(local, 0, 2);
  local += member_name + content;
  std::string central = "PK\x01\x02";
  le(central, 20, 2), le(central, 20, 2), le(central, 0x800, 2), le(central, 0, 2), le(central, 0, 2);
  le(central, 0x2A21, 2), le(central, crc, 4), le(central, size, 4), le(central, size, 4), le(central, n, 2);
  le(central, 0, 2), le(central, 0, 2), le(central, 0, 2), le(central, 0, 2), le(central, 0, 4), le(central, 0, 4);
  central += member_name;
  std::string end = "PK\x05\x06";
  le(end, 0, 2), le(end, 0, 2), le(end, 1, 2), le(end, 1, 2), le(end, static_cast<std::uint32_t>(central.size()), 4);
  le(end, static_cast<std::uint32_t>(local.size()), 4), le(end, 0, 2);
  return local + central + end;
}

TEST_F(TapeProof, AZipMemberWithAUtf8NameIsListedAndRestored) {
  const std::string name = "files/Caf\xC3\xA9.BIN";
  write_file(root_ / "v.zip", utf8_zip(name, "coffee\n"));
  volumes("1 archive=v.zip\n");
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "indexed" : "not indexed");
    if (indexed) {
      ASSERT_EQ(run({"INDEX", "/V=1"}), 0) << output_;
    }
    ASSERT_EQ(run({"LIST", "/V=1"}), 0) << output_;
    EXPECT_TRUE(said("Caf\xC3\xA9.BIN           7")) << output_;
    EXPECT_EQ(restore("Caf\xC3\xA9.BIN"), 0) << output_;
    EXPECT_EQ(read_file(out()), "coffee\n");
  }
}

TEST_F(TapeProof, AStalePartIsReadInItsPlaceAndNotPassedOver) {
  auto list = members();
  write_archive(root_ / "one.tar", {list.begin(), list.begin() + 6});
  // Part 2 holds F02 too, with other data.
  std::vector<member> two(list.begin() + 6, list.end());
  two.push_back({name(2), "part two's F02\n", kStored});
  write_archive(root_ / "two.tar", two);
  volumes("1 archive=one.tar\n1 archive=two.tar\n");
  ASSERT_EQ(run({"INDEX", "/V=1"}), 0) << output_;
  ASSERT_EQ(restore("F02.BIN"), 0) << output_;
  EXPECT_TRUE(read_file(out()) == data(2));
  ::chmod((root_ / "one.tar").c_str(), 0600);  // its change time moves on
  ASSERT_EQ(restore("F02.BIN"), 0) << output_;
  EXPECT_TRUE(read_file(out()) == data(2));
  EXPECT_TRUE(said("part 1 of volume 1 (" + (root_ / "one.tar").string() + ") was moved, copied or written in place"))
      << output_;
  ASSERT_EQ(restore("F09.BIN"), 0) << output_;
  EXPECT_TRUE(read_file(out()) == data(9));
}

struct kind_row {
  const char* format;
  const char* filter;
  const char* options;
};

TEST_F(TapeProof, AVolumeReadInOrderIsRecordedForTheNextRestore) {
  const kind_row kinds[] = {{"pax", "none", ""}, {"pax", "gzip", ""}, {"zip", "none", ""}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(std::string(k.format) + " " + k.filter);
    fs::remove(root_ / "catalogue.db");
    write_archive(root_ / "v.img", members(), k.format, k.filter, k.options);
    volumes("1 archive=v.img\n");
    ASSERT_EQ(restore("F11.BIN"), 0) << output_;
    EXPECT_TRUE(said("recording volume 1 (")) << output_;
    EXPECT_FALSE(said("going straight")) << output_;
    ASSERT_EQ(restore("F10.BIN"), 0) << output_;
    EXPECT_TRUE(said("going straight to byte")) << output_;
    EXPECT_FALSE(said("recording")) << output_;
    EXPECT_TRUE(read_file(out()) == data(10));
  }
  // Where the catalogue cannot be written, the restore says so and still restores.
  volumes("catalogue=" + (root_ / "none" / "catalogue.db").string() + "\n1 archive=v.img\n");
  ASSERT_EQ(restore("F01.BIN"), 0) << output_;
  EXPECT_TRUE(said("cannot be written by this user")) << output_;
  EXPECT_TRUE(read_file(out()) == data(1));
}

TEST_F(TapeProof, IndexConfirmTrustsAMovedVolumeByItsBytesAndIndexesAChangedOne) {
  // The content hash INDEX takes in its scan covers every byte, also those it skipped by
  // seeking (a plain tar) or read out of order (a zip's central directory first).
  for (const kind_row& k : {kind_row{"pax", "gzip", ""}, kind_row{"pax", "none", ""}, kind_row{"zip", "none", ""}}) {
    SCOPED_TRACE(std::string(k.format) + " " + k.filter);
    fs::remove(root_ / "catalogue.db");
    write_archive(root_ / "v.img", members(), k.format, k.filter, k.options);
    volumes("1 archive=v.img\n");
    ASSERT_EQ(run({"INDEX", "/V=1"}), 0) << output_;
    EXPECT_EQ(run({"INDEX", "--confirm", "/V=1"}), 0) << output_;
    EXPECT_TRUE(said("is as indexed: its entry stands")) << output_;
    // Moved away and copied back, its time kept.
    fs::rename(root_ / "v.img", root_ / "old.img");
    fs::copy_file(root_ / "old.img", root_ / "v.img");
    struct stat st {};
    ASSERT_EQ(::stat((root_ / "old.img").c_str(), &st), 0);
    timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / "v.img").c_str(), times, 0), 0);
    fs::remove(root_ / "old.img");
    EXPECT_EQ(run({"VERIFY", "/V=1"}), 10) << output_;
    EXPECT_TRUE(said("its change time, inode or device differ")) << output_;
    EXPECT_EQ(run({"INDEX", "--confirm", "/V=1"}), 0) << output_;
    EXPECT_TRUE(said("confirmed volume 1")) << output_;
    ASSERT_EQ(restore("F08.BIN"), 0) << output_;
    EXPECT_TRUE(said("going straight")) << output_;
    EXPECT_TRUE(read_file(out()) == data(8));
    // Changed in place: --confirm finds other bytes and indexes it.
    change_in_place(root_ / "v.img", [](std::string& b) { b[b.size() / 2] ^= 1; });
    run({"INDEX", "--confirm", "/V=1"});
    EXPECT_TRUE(said("does not hold the bytes indexed: indexing it")) << output_;
  }
}

TEST_F(TapeProof, VerifyTellsAWindowThatNoLongerHoldsTheVolumesData) {
  write_archive(root_ / "v.tgz", members(), "pax", "gzip");
  volumes("1 archive=v.tgz\n");
  ASSERT_EQ(run({"INDEX", "/V=1", "/SPAN=64K"}), 0) << output_;
  EXPECT_EQ(run({"VERIFY", "/V=1"}), 0) << output_;
  // The windows of two points swapped: each now keeps another place's data.
  sql("UPDATE points SET window = (SELECT window FROM points p WHERE p.window IS NOT NULL AND p.offset > points.offset "
      "ORDER BY p.offset LIMIT 1) WHERE offset = (SELECT min(offset) FROM points WHERE window IS NOT NULL)");
  EXPECT_EQ(run({"VERIFY", "/V=1"}), 10) << output_;
  EXPECT_TRUE(said("keeps data the volume no longer holds there")) << output_;
}

class TapeProofDrive : public TapeProof {
 public:
  // Volume 3 on the tape image tape.img in a changer whose drive holds its slot, in blocks
  // of 256 KiB.
  void SetUp() override {
    TapeProof::SetUp();
    install_stand_ins();
    write_file(root_ / "sg1", "");
    write_file(root_ / "mtx.status", "Data Transfer Element 0:Full (Storage Element 4 Loaded)\n");
    write_archive(root_ / "tape.img", members(), "pax", "none");
    volumes("3 device=tape.img changer=sg1 slot=4 blocksize=256K\n");
    env_["TELL_BLOCK"] = "0";
  }
};

TEST_F(TapeProofDrive, AnotherTapeInTheDriveIsReadFromItsStartForRestoreAndList) {
  ASSERT_EQ(run({"INDEX", "/V=3"}), 0) << output_;
  // Another tape: other files first, then F11 as the indexed one had it.
  std::vector<member> other;
  for (int i = 0; i < 3; ++i) other.push_back({"files/N" + std::to_string(i) + ".BIN", binary_data(70000, 900 + i), kStored});
  other.push_back({name(11), data(11), kStored + 11});
  write_archive(root_ / "tape.img", other, "pax", "none");
  EXPECT_EQ(restore("F11.BIN", "3"), 0) << output_;
  EXPECT_TRUE(read_file(out()) == data(11));
  EXPECT_TRUE(said("does not begin as the catalogue")) << output_;
  EXPECT_EQ(restore("F05.BIN", "3"), 6) << output_;  // not on this tape, whatever the catalogue says
  ASSERT_EQ(run({"LIST", "/V=3"}), 0) << output_;
  EXPECT_TRUE(said("is another tape than the one indexed")) << output_;
  EXPECT_TRUE(said("N0.BIN")) << output_;
  EXPECT_FALSE(said("F05.BIN")) << output_;
}

TEST_F(TapeProofDrive, ATapeMembersDataChangedUnderItsHeaderIsRefused) {
  ASSERT_EQ(run({"INDEX", "/V=3"}), 0) << output_;
  std::string bytes = read_file(root_ / "tape.img");
  std::size_t at = bytes.find(data(11).substr(0, 64));
  ASSERT_NE(at, std::string::npos);
  bytes[at + 30000] ^= 1;
  write_file(root_ / "tape.img", bytes);
  EXPECT_EQ(restore("F11.BIN", "3"), 5) << output_;
  EXPECT_TRUE(said("does not match the catalogue")) << output_;
  EXPECT_TRUE(listing(restored()).empty());
}

// The tape written again with the same first block, so it is taken for the one indexed:
// F05 left out, so F06 lies elsewhere with new bytes. The header at F06's catalogued block is
// not F06's, so the entry is stale and the old checksum must not judge the new data.
TEST_F(TapeProofDrive, ATapeWrittenAgainWithTheSameFirstBlockRestoresAMovedMember) {
  ASSERT_EQ(run({"INDEX", "/V=3"}), 0) << output_;
  const std::string before = read_file(root_ / "tape.img");
  std::vector<member> again;
  for (int i = 0; i < 12; ++i)
    if (i != 5) again.push_back({name(i), i == 6 ? binary_data(50000, 906) : data(i), kStored + i});
  write_archive(root_ / "tape.img", again, "pax", "none");
  ASSERT_EQ(read_file(root_ / "tape.img").substr(0, 256 * 1024), before.substr(0, 256 * 1024));
  EXPECT_EQ(restore("F06.BIN", "3"), 0) << output_;
  EXPECT_TRUE(read_file(out()) == binary_data(50000, 906));
  EXPECT_TRUE(said("does not hold files/F06.BIN as its catalogue entry says")) << output_;
  EXPECT_FALSE(said("does not match the catalogue")) << output_;
}

TEST_F(TapeProofDrive, ARestoreThatWaitedForTheDriveReadsAgainOverYesterdaysCopy) {
  ASSERT_EQ(run({"INDEX", "/V=3"}), 0) << output_;
  // Yesterday's copy of F07 in DEST, with the catalogue's bytes.
  write_file(restored() / "F07.BIN", data(7));
  struct stat old {};
  ASSERT_EQ(::stat((restored() / "F07.BIN").c_str(), &old), 0);
  fs::remove(root_ / "commands.log");
  mt_hold hold(root_ / "hold");
  auto first = start({"RESTORE", "C:\\FILES\\F03.BIN", "C:\\R\\F03.BIN", "/O/P/-S/V=3"}, {{"HOLD", hold.path}});
  ASSERT_TRUE(hold.reached()) << "the first restore never reached mt";
  auto second = start({"RESTORE", "C:\\FILES\\F07.BIN", "C:\\R\\F07.BIN", "/O/P/-S/V=3"});
  ASSERT_TRUE(second.read_until("in use by another restore\n")) << second.output;
  hold.release();
  EXPECT_EQ(first.finish(), 0) << first.output;
  EXPECT_EQ(second.finish(), 0) << second.output;
  EXPECT_EQ(second.output.find("already holds the file"), std::string::npos) << second.output;
  struct stat now {};
  ASSERT_EQ(::stat((restored() / "F07.BIN").c_str(), &now), 0);
  EXPECT_NE(now.st_ino, old.st_ino) << "DEST was not written again";
  EXPECT_TRUE(read_file(restored() / "F07.BIN") == data(7));
}

}  // namespace
}  // namespace tape_test
