// What the formats share, for their files alone (stream_helpers.cpp defines it): the
// volume's bytes in one large buffer, a decoded stream served from another, the errors of
// damage, and the row each format's file gives the table that stream_table.cpp walks.
#pragma once

#include "byte_source.h"
#include "stream_decoder.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tape::detail {

// The size of every decoder's raw and decoded buffers.
inline constexpr std::size_t kBufferSize = std::size_t{256} << 10;
// A read of at least this many bytes is decoded into the reader's own buffer.
inline constexpr std::size_t kDirectRead = std::size_t{64} << 10;
// The most memory one xz block's filters may take (xz itself writes dictionaries up to
// 1.5 GiB), and the largest zstd window (2^30 bytes; `zstd --long=31` volumes are refused).
inline constexpr std::uint64_t kXzMemoryLimit = std::uint64_t{1600} << 20;
inline constexpr int kZstdWindowLogMax = 30;

// A stream_error of each cause: "NAME is damaged: WHAT"; "NAME cannot be read: WHAT" for a
// volume beyond the decoders' limits; an access point the decoder cannot start from (a bad
// window, bits or check type), whose keeper is at fault, not the volume.
[[noreturn]] void damaged(const std::string& name, const std::string& what);
[[noreturn]] void beyond_limits(const std::string& name, const std::string& what);
[[noreturn]] void bad_point(const std::string& name, const std::string& what);
// "at byte N", where N counts from the volume's start.
inline std::string at(std::int64_t byte) { return "at byte " + std::to_string(byte); }

// The first bytes' little-endian 32-bit word at `at` (the caller has four there).
inline std::uint32_t le32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<unsigned char>(b[at + i])} << (8 * i);
  return v;
}
// Where the skippable frames a volume may begin with end (zstd's and lz4's alike; pzstd
// writes one before each frame): the offset of the first other frame in the first bytes,
// or npos when they end inside a skippable frame.
std::size_t after_skippable_frames(std::string_view first_bytes);

// The volume's raw bytes, read from the source in pieces of up to kBufferSize.
class input {
 public:
  input(byte_source& source, const std::string& name, const char* format);
  input(const input&) = delete;
  input& operator=(const input&) = delete;

  const unsigned char* data() const { return next_; }
  std::size_t available() const { return available_; }
  void consume(std::size_t n) {
    next_ += n;
    available_ -= n;
  }
  // Reads more when nothing is left; false at the volume's end.
  bool fill();
  bool at_end() { return available_ == 0 && !fill(); }
  // Where the next byte lies in the volume.
  std::int64_t position() const { return source_.position() - static_cast<std::int64_t>(available_); }
  // Exactly n bytes, or the damage of a volume that ends first.
  void take(void* out, std::size_t n);
  // Drops zero bytes up to the next other byte or the volume's end; how many.
  std::int64_t skip_zeros();
  // After a stream's end: true at the volume's end, which zeros may pad; false where the
  // next stream follows at once. Zeros and then more bytes are damage; `last` names what
  // they follow ("member", "stream", "frame").
  bool ends_after(const char* last);
  [[noreturn]] void truncated() const;

  const std::string& name() const { return name_; }
  const char* format() const { return format_; }

 private:
  byte_source& source_;
  std::string name_;
  const char* format_;
  std::unique_ptr<unsigned char[]> buffer_;
  const unsigned char* next_ = nullptr;
  std::size_t available_ = 0;
  bool ended_ = false;
};

// A decoder that decodes into its own buffer and serves reads from it. Damage found while
// decoding comes out as an exception only after the good bytes decoded before it were read,
// and again at every later read.
class buffered_decoder : public stream_decoder {
 public:
  std::size_t read(char* buffer, std::size_t size) final;
  std::int64_t offset() const final { return offset_; }
  // Drops what is decoded without copying it anywhere.
  bool skip(std::int64_t count) final;

 protected:
  explicit buffered_decoder(std::int64_t start) : offset_(start) {}
  // Decodes into out[made..room), adding to `made` as bytes are written, until out is full
  // (false) or the stream has ended with every check passed (true). On damage it throws,
  // the bytes counted in `made` being good.
  virtual bool decode(unsigned char* out, std::size_t room, std::size_t& made) = 0;

 private:
  // Decodes the next piece into the buffer (keeping damage for the reads after the good
  // bytes); false once the stream has ended.
  bool refill();

  std::int64_t offset_;
  std::unique_ptr<unsigned char[]> buffer_{new unsigned char[kBufferSize]};
  std::size_t begin_ = 0, end_ = 0;
  bool ended_ = false;
  std::exception_ptr error_;
};

// Adds p unless the last point has its offset already (empty members and frames).
void add_point(std::vector<access_point>* points, access_point p);

// One format: a row of the table. Its file defines it; stream_table.cpp lists the rows in
// the order their magic is tried.
struct stream_format {
  compression which;
  const char* name;  // in messages and the catalogue
  // Whether a volume's first bytes show it; null where no magic does (deflate, and none,
  // which is what no row claims).
  bool (*shows)(std::string_view first_bytes);
  // A decoder from the stream's start, with `source` there; null where only libarchive
  // decodes it. With `points`, access points as stream_decoder.h's open_decoder says.
  std::unique_ptr<stream_decoder> (*open)(byte_source& source, const std::string& name,
                                          std::vector<access_point>* points, std::int64_t span);
  // A decoder from an access point, with `source` at point.raw_offset; null where decoding
  // can only begin at the start.
  std::unique_ptr<stream_decoder> (*resume)(byte_source& source, const access_point& point, const std::string& name);
  // Whether a decoder from the start keeps access points.
  bool access_points;
};

// The rows: plain_stream.cpp (none, and the compressions only libarchive reads),
// gzip_stream.cpp (gzip, and deflate), xz_stream.cpp, zstd_stream.cpp, bzip2_stream.cpp.
extern const stream_format none_format, other_format, gzip_format, deflate_format, xz_format, zstd_format,
    bzip2_format;

}  // namespace tape::detail
