// A volume's raw bytes in order: an archive file read with pread, or a tape drive read one
// block at a time. The decoders and the archive reader pull from it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tape {

class byte_source {
 public:
  virtual ~byte_source() = default;
  // Up to `size` bytes from the current position: at least one unless the volume has ended
  // (0). What it throws when the read fails (naming the volume) passes through the decoders.
  virtual std::size_t read(char* buffer, std::size_t size) = 0;
  // Bytes read since the volume's start (for a source opened at an offset, counted from the
  // volume's start too).
  virtual std::int64_t position() const = 0;
};

}  // namespace tape
