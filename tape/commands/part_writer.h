// A new part of a volume written from files on disk, for ARCHIVE: one tar (pax restricted)
// made with libarchive's writer, compressed by TAPE itself so that every 1 MiB of tar starts
// a gzip member or a zstd frame of its own. Those are the access points TAPE's decoders find
// again (a restore resumes there), and they let the pieces be compressed on several threads
// while the tar is still being made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tape {

class progress;

enum class part_compression { none, gzip, zstd };

// Bytes of tar in each gzip member or zstd frame (the last one smaller).
inline constexpr std::size_t part_piece_size = std::size_t{1} << 20;

// The compression a part's file name asks for, its ending matched in any case: .tar: none,
// .tar.gz or .tgz: gzip, .tar.zst or .tzst: zstd. Else throws error(status::usage) naming
// the name and the endings known.
part_compression compression_for(std::string_view file_name);

struct part_file {
  std::string path;         // the file on disk (host path)
  std::string member_name;  // its name in the tar
};

struct written_member {
  std::string member_name;
  std::int64_t size = 0;
  std::int64_t mtime = 0;       // as the tar holds it: a member with a plain ustar header
  std::int64_t mtime_nsec = 0;  // keeps whole seconds only (nsec 0), one with a pax header all
  std::string checksum;         // tape::checksum of the bytes read from disk and written
};

struct part_output {
  int fd = -1;                   // an open, empty archive file, or a drive where the part begins
  bool tape = false;             // a drive: every write is one block of block_size bytes
  std::size_t block_size = 10240;
  std::string name;              // for messages: "part 2 of volume 3 (/srv/tape/v3-2.tar.gz)"
};

// Writes `files` in order as one tar to `out`, compressed as asked, on `threads` threads
// (0: one per core this process may run on). Members are regular files, mode 0644, owner and group 0 without names.
// Each file is read once; one that cannot be read, is no regular file, or changes size or
// time while it is read stops the write with error(status::write_error) naming it, as does
// a failed write (naming out.name). An archive file is flushed (fsync) before the return; a
// drive's last block is padded with zeros. No thread is left running when it throws.
// With a meter, it is told each file and the bytes read.
std::vector<written_member> write_part(const part_output& out, const std::vector<part_file>& files, part_compression c,
                                       unsigned threads = 0, progress* meter = nullptr);

}  // namespace tape
