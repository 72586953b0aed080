// Parts written by write_part, read back with TAPE's own decoders and libarchive's reader:
// each compression to an archive file and to a drive (a packet socket shows every write),
// a piece's start at every access point, members with their bytes, times and checksums;
// sources and outputs that fail, with no thread left behind; the endings of part names.
#include "part_writer.h"

#include "checksum.h"
#include "stream_decoder.h"
#include "tape_error.h"
#include "temp_tree.h"
#include "volume_stream.h"
#include "volume_source.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tape::part_compression;

constexpr std::int64_t kNoSpan = std::int64_t{1} << 50;  // gzip points at member starts only

// Text-like runs and runs of random bytes, so pieces compress unevenly and some not at all.
std::string varied(std::size_t size) {
  std::string out;
  // A fixed seed, so each run compresses the same bytes.
  std::uint32_t x = 2463534242u;
  while (out.size() < size) {
    // Of every three runs of 64 KiB the first two are text and the third is random. Text is spread
    // over the 22 characters of the literal, so the 22 must change with it.
    bool text = (out.size() / 65536) % 3 != 2;
    for (int i = 0; i < 65536; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      out += text ? "tape door BBS sysop \r\n"[x % 22] : static_cast<char>(x >> 24);
    }
  }
  // The loop adds whole runs, so the last is cut here: 5255225 bytes are made from 81 runs,
  // 5308416 bytes.
  out.resize(size);
  return out;
}

// What a member is made from, and so what is expected of it when the part is read back.
struct source {
  std::string member;
  std::string data;
  timespec mtime;
  bool pax;  // needs a pax header (its name does not fit ustar's)
};

// format is kept per member, since one tar may mix ustar and pax headers.
struct tar_member {
  std::string name, data;
  std::int64_t mtime = 0, nsec = 0;
  int format = 0;
};

// The tar's members as libarchive reads them.
std::vector<tar_member> members_of(const std::string& tar) {
  std::vector<tar_member> out;
  archive* a = archive_read_new();
  archive_read_support_format_tar(a);
  EXPECT_EQ(archive_read_open_memory(a, tar.data(), tar.size()), ARCHIVE_OK);
  archive_entry* e = nullptr;
  int rc;
  while ((rc = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
    // The format is asked for after the header was read, when it is that of this very member.
    tar_member m{archive_entry_pathname(e), "", archive_entry_mtime(e), archive_entry_mtime_nsec(e), archive_format(a)};
    char buffer[65536];
    la_ssize_t n;
    while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0) m.data.append(buffer, static_cast<std::size_t>(n));
    // 0 is the end of the data; a negative count is an error.
    EXPECT_EQ(n, 0) << archive_error_string(a);
    out.push_back(std::move(m));
  }
  // Any result but ARCHIVE_OK ends the loop, so only this check tells a tar's proper end from a
  // damaged one.
  EXPECT_EQ(rc, ARCHIVE_EOF) << archive_error_string(a);
  archive_read_free(a);
  return out;
}

// Linux keeps one entry per thread in this folder.
int threads_running() {
  int n = 0;
  for ([[maybe_unused]] const auto& t : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

class PartWriter : public ::testing::Test {
 public:
  void SetUp() override {
    // An empty file, a small one, one of over 5 MiB that spans several pieces, and a long name.
    // The last component of that name has 144 characters, where ustar's name field holds 100 and
    // its prefix can be split off only at a slash.
    sources_ = {
        {"AREA1/EMPTY.TXT", "", {946684800, 250000000}, false},
        {"AREA1/README.TXT", "hello, tape\r\n", {1000000000, 1}, false},
        {"AREA2/GAME.ZIP", varied((5 << 20) + 12345), {1234567890, 999999999}, false},
        {"AREA3/" + std::string(140, 'L') + ".TXT", "a name longer than ustar holds\n", {1700000000, 123456789}, true},
    };
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      fs::path p = root_ / ("f" + std::to_string(i));
      std::ofstream(p, std::ios::binary) << sources_[i].data;
      // Access time and modification time, in that order; both get the same value.
      timespec times[2] = {sources_[i].mtime, sources_[i].mtime};
      ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
      files_.push_back({p.string(), sources_[i].member});
    }
  }

  std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // The decoded stream of a part, read to its end (every check passed), and its points.
  std::string decode(const fs::path& part, tape::compression c, std::vector<tape::access_point>& points) {
    int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    tape::file_source raw(fd, "the part");
    std::string out;
    try {
      // The points are noted while the stream is read, so the list is complete only once read has
      // given 0. An error becomes a failure of the test, and what was decoded until then is
      // returned.
      auto d = tape::open_stream(c, raw, "the part", &points, kNoSpan);
      char buffer[65536];
      while (std::size_t n = d->read(buffer, sizeof buffer)) out.append(buffer, n);
    } catch (const tape::error& e) {
      ADD_FAILURE() << e.what();
    }
    ::close(fd);
    return out;
  }

  harness::temp_tree tree_{"part"};
  fs::path root_ = tree_.root();
  std::vector<source> sources_;
  std::vector<tape::part_file> files_;
};

// One way of writing a part, with the decoder that must read it back; tape chooses the packet
// socket in place of a file.
struct part_row {
  const char* label;
  part_compression c;
  tape::compression decoder;
  unsigned threads;
  bool tape;
  std::size_t block_size;
};

TEST_F(PartWriter, PartsReadBackWhole) {
  const part_row rows[] = {
      {"plain tar, archive file", part_compression::none, tape::compression::none, 0, false, 10240},
      {"gzip, archive file, 3 threads", part_compression::gzip, tape::compression::gzip, 3, false, 10240},
      {"zstd, archive file, every core", part_compression::zstd, tape::compression::zstd, 0, false, 10240},
      {"plain tar, drive of 4 KiB blocks", part_compression::none, tape::compression::none, 2, true, 4096},
      {"gzip, drive of 10 KiB blocks, 1 thread", part_compression::gzip, tape::compression::gzip, 1, true, 10240},
      {"zstd, drive of 64 KiB blocks", part_compression::zstd, tape::compression::zstd, 4, true, 65536},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // The same name for each row: both ways of writing cut the file to nothing first.
    fs::path part = root_ / "part";
    std::vector<std::size_t> blocks;  // the size of each write a drive took
    std::vector<tape::written_member> written;
    if (!row.tape) {
      int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      written = tape::write_part({fd, false, row.block_size, "part 2 of volume 3"}, files_, row.c, row.threads);
      ::close(fd);
    } else {
      // Each write on a packet socket arrives as one packet, as each write to a drive is one block.
      int sv[2];
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
      // The packets must be taken while write_part runs; once the socket's buffer was full, its
      // next write would wait for ever.
      std::thread drive([&] {
        std::ofstream image(part, std::ios::binary);
        // Twice a block, as recv cuts a packet to the buffer: a write larger than a block would
        // otherwise pass for one of the right size.
        std::string buffer(2 * row.block_size, '\0');
        ssize_t n;
        while ((n = ::recv(sv[1], buffer.data(), buffer.size(), 0)) > 0) {
          blocks.push_back(static_cast<std::size_t>(n));
          image.write(buffer.data(), n);
        }
      });
      // Caught here so that the join below is reached; destroying a thread not yet joined ends the
      // program.
      try {
        written = tape::write_part({sv[0], true, row.block_size, "part 2 of volume 3"}, files_, row.c, row.threads);
      } catch (const tape::error& e) {
        ADD_FAILURE() << e.what();
      }
      ::shutdown(sv[0], SHUT_WR);
      // The shutdown above makes recv return 0, which ends the thread. Only after the join may
      // blocks be read.
      drive.join();
      ::close(sv[0]);
      ::close(sv[1]);
      ASSERT_FALSE(blocks.empty());
      // Every write is a full block, the last one included.
      EXPECT_EQ(std::count(blocks.begin(), blocks.end(), row.block_size), static_cast<long>(blocks.size()));
    }

    std::vector<tape::access_point> points;
    std::string tar = decode(part, row.decoder, points);
    if (row.c != part_compression::none) {
      // A point with an empty window needs no earlier data to start from. There must be one at
      // each multiple of the piece size below the tar's length, and no others.
      std::vector<std::int64_t> starts, want;
      for (const auto& p : points)
        if (p.window.empty()) starts.push_back(p.offset);
      for (std::size_t at = 0; at < tar.size(); at += tape::part_piece_size)
        want.push_back(static_cast<std::int64_t>(at));
      EXPECT_GT(want.size(), 5u);
      EXPECT_EQ(starts, want);
    }
    if (row.c == part_compression::zstd) {
      // The frame header's descriptor byte, after the magic: bit 2 says a content checksum ends the frame.
      std::string raw = read_file(part);
      ASSERT_GT(raw.size(), 4u);
      EXPECT_EQ(raw.substr(0, 4), std::string("\x28\xB5\x2F\xFD", 4));
      EXPECT_EQ((static_cast<unsigned char>(raw[4]) >> 2) & 1, 1);
    }

    std::vector<tar_member> members = members_of(tar);
    ASSERT_EQ(members.size(), sources_.size());
    ASSERT_EQ(written.size(), sources_.size());
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      const source& s = sources_[i];
      SCOPED_TRACE(s.member);
      // A ustar header holds whole seconds, so the fraction survives only where there is a pax
      // header: README.TXT's 1 ns is expected as 0.
      const std::int64_t nsec = s.pax ? s.mtime.tv_nsec : 0;
      EXPECT_EQ(members[i].name, s.member);
      // Not EXPECT_EQ, which would print megabytes of data on a mismatch.
      EXPECT_TRUE(members[i].data == s.data);
      EXPECT_EQ(members[i].mtime, s.mtime.tv_sec);
      EXPECT_EQ(members[i].nsec, nsec);
      EXPECT_EQ(members[i].format, s.pax ? ARCHIVE_FORMAT_TAR_PAX_INTERCHANGE : ARCHIVE_FORMAT_TAR_USTAR);
      EXPECT_EQ(written[i].member_name, s.member);
      EXPECT_EQ(written[i].size, static_cast<std::int64_t>(s.data.size()));
      EXPECT_EQ(written[i].mtime, s.mtime.tv_sec);
      EXPECT_EQ(written[i].mtime_nsec, nsec);
      EXPECT_EQ(tape::hex(written[i].checksum), tape::hex(tape::checksum_of(s.data)));
    }
  }
}

// One failure, from a source or from the output, with the words its message must hold.
struct failure_row {
  const char* label;
  std::string path;    // a source put after the large file, or the output
  bool output;         // path is the output
  const char* saying;  // in the message
};

TEST_F(PartWriter, FailuresStopTheWriteAndEveryThread) {
  // /proc/self/status gives its size as 0 yet has text to read, so it serves as a file that grew;
  // a write to /dev/full fails as on a full disk.
  const failure_row rows[] = {
      {"a file no longer there", (root_ / "gone").string(), false,
       "cannot be read (No such file or directory)"},
      {"a file longer than its size said", "/proc/self/status", false, "changed while it was read"},
      {"a folder", root_.string(), false, "is not a regular file"},
      {"a full disk", "/dev/full", true, "cannot write part 2 of volume 3: No space left on device: free room"},
  };
  // Counted before the first write, so a thread left behind by any row shows in that row's own
  // check.
  const int before = threads_running();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    std::vector<tape::part_file> files = files_;
    // Index 3 is just behind GAME.ZIP, so over 5 MiB come before the source that fails.
    if (!row.output) files.insert(files.begin() + 3, {row.path, "AREA4/X.TXT"});
    fs::path to = row.output ? fs::path(row.path) : root_ / "part";
    int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    try {
      tape::write_part({fd, false, 10240, "part 2 of volume 3"}, files, part_compression::gzip, 4);
      ADD_FAILURE() << "no error";
    } catch (const tape::error& e) {
      // A source that cannot be read gives the same status as an output that cannot be written.
      EXPECT_EQ(e.code(), tape::status::write_error);
      EXPECT_NE(std::string(e.what()).find(row.saying), std::string::npos) << e.what();
      // A failing source is named by its path; a failing output goes by the name given to
      // write_part.
      if (!row.output) {
        EXPECT_NE(std::string(e.what()).find(row.path), std::string::npos) << e.what();
      }
    }
    ::close(fd);
    EXPECT_EQ(threads_running(), before);
  }
}

// The ending decides, in capitals or small letters.
TEST(PartWriterNames, CompressionForTheEnding) {
  const struct {
    const char* name;
    part_compression c;
  } rows[] = {
      {"/srv/tape/v3-2.tar", part_compression::none},  {"V3-2.TAR.GZ", part_compression::gzip},
      {"v3-2.tgz", part_compression::gzip},            {"v3-2.tar.zst", part_compression::zstd},
      {"v3-2.TZST", part_compression::zstd},
  };
  for (const auto& row : rows) EXPECT_EQ(tape::compression_for(row.name), row.c) << row.name;
  // An ending not offered, .gz without .tar, no ending at all, and an ending with no name before
  // it.
  for (const char* name : {"v3-2.tar.xz", "v3-2.gz", "v3-2", ".tar"}) {
    try {
      tape::compression_for(name);
      ADD_FAILURE() << name << " was taken";
    } catch (const tape::error& e) {
      EXPECT_EQ(e.code(), tape::status::usage);
      EXPECT_NE(std::string(e.what()).find(std::string("name ") + name + " ends in none of .tar, .tar.gz, .tgz"),
                std::string::npos)
          << e.what();
    }
  }
}

}  // namespace
