// A volume's members in order, read with libarchive from the volume's decoded stream: TAPE's
// own decoders for gzip, xz, zstd and bzip2 (checked to the end), libarchive's filters for
// the rest, the bytes as they are for an uncompressed volume (whose member data an archive
// file skips by seeking). Each member comes with where it lies in the decoded stream, so
// the catalogue can send a later restore straight there.
#pragma once

#include "byte_source.h"
#include "stream_decoder.h"
#include "volume_entry.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct archive;
struct archive_entry;

namespace tape {

class file_source;
struct archive_api;

class volume_reader {
 public:
  // Reads from `source`, standing at the volume's start, whose first bytes show `c` (see
  // sniff). `file` is the same source when it is an archive file: then member data is
  // skipped by seeking and zip members are found by their central directory. With `points`,
  // the decoder adds access points there about every `span` bytes.
  volume_reader(byte_source& source, file_source* file, compression c, const std::string& name,
                std::vector<access_point>* points = nullptr, std::int64_t span = std::int64_t{4} << 20);
  ~volume_reader();
  volume_reader(const volume_reader&) = delete;
  volume_reader& operator=(const volume_reader&) = delete;

  // The next member; false at the archive's end. Throws error(status::device) for damage.
  bool next(volume_entry& entry);
  // The current member's data, in pieces at their offsets in the member (holes skipped).
  // Any warning of the format (a CRC that fails) is damage: error(status::device).
  using data_sink = std::function<void(const char* data, std::size_t size, std::int64_t offset)>;
  void read_data(const data_sink& sink);
  // Reads the rest of the volume, so the compression's checks at its end run.
  void read_to_end();
  // Every block of the decoded stream is shown to `sink` at its offset as it is read.
  // The blocks read while the archive was opened are shown at once.
  void tap(data_sink sink);
  // Large reads from now on: the data of the member found is wanted.
  void copying() { block_ = kCopyBlock; }

  // The bytes of the current member's header, from its header_offset to its data_offset,
  // for its header check; empty when they are no longer at hand (a header longer than the
  // last two blocks read).
  std::string header_bytes(const volume_entry& e) const;

  std::string format_name() const;
  // Decoded bytes handed to libarchive so far.
  std::int64_t decoded_bytes() const;

  static constexpr std::size_t kScanBlock = 4096;
  static constexpr std::size_t kCopyBlock = 256 * 1024;

 private:
  static long read_callback(archive* a, void* self, const void** block);
  static std::int64_t skip_callback(archive* a, void* self, std::int64_t request);
  static std::int64_t seek_callback(archive* a, void* self, std::int64_t offset, int whence);
  [[noreturn]] void fail(const std::string& doing) const;

  const archive_api& la_;
  byte_source& raw_;
  file_source* file_;
  compression compression_;
  std::string name_;
  std::unique_ptr<stream_decoder> decoder_;
  archive* a_;
  archive_entry* entry_ = nullptr;
  // Blocks are handed to libarchive from two buffers in turn, so the one before the
  // current is still whole: a header that began in it can be read back.
  std::unique_ptr<char[]> buffers_[2];
  std::int64_t block_start_[2] = {-1, -1};  // where each buffer's bytes lie in the decoded stream
  std::size_t block_length_[2] = {0, 0};
  int current_ = 0;
  data_sink tap_;
  std::size_t block_;
  bool ended_ = false;
  bool source_failed_ = false;   // the last error came from reading the source, not from libarchive
  bool source_damaged_ = false;  // and it was damage the decoder found
};

}  // namespace tape
