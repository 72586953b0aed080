// The compressed streams TAPE reads itself rather than through libarchive, so that it can
// check them to their end and resume them in the middle: gzip (one member or many, as
// `tar -czf` or a parallel gzip writes them), xz (in blocks, as `xz -T0` writes), zstd (in
// frames) and bzip2; and raw deflate, a zip member's data. Every decoder checks what its
// format checks (gzip's CRC-32 and length, xz's block checks and index, zstd's content
// checksums, bzip2's block and stream CRCs) and reports damage as a stream_error.
//
// Each format is one row of a table (stream_private.h): its compression, its name, the
// magic its first bytes show, how a decoder opens at the start and resumes at an access
// point, and whether it keeps access points. Everything here asks that table; nothing of
// TAPE's own (its errors, its volumes, its catalogue) is known here, so the door's upload
// check reads a gzip stream with the same decoder.
#pragma once

#include "byte_source.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tape {

enum class compression { none, gzip, xz, zstd, bzip2, deflate, other };

// The compression a volume's first bytes show: gzip, xz, zstd or bzip2 by their magic,
// `other` for a compression only libarchive reads (lz4, lzip, lzma, compress), else none.
// Never `deflate` (a zip member's data has no magic).
compression sniff(std::string_view first_bytes);

// Its name for messages and the catalogue: "none", "gzip", "xz", "zstd", "bzip2", "deflate",
// "other"; and back (an unknown name gives `other`).
const char* compression_name(compression c);
compression compression_named(std::string_view name);

// What the table says of a compression. decodes_itself: a decoder here reads it (all but
// `other`, which only libarchive reads). resumes: a decoder can start again at an access
// point (for `none`, at any byte); bzip2 can only be read from its start.
// keeps_access_points: a decoder from the start adds points to resume at (gzip, xz, zstd).
bool decodes_itself(compression c);
bool resumes(compression c);
bool keeps_access_points(compression c);

// What a decoder throws. `damage`: the data is not what its format says it must be (a
// failed check, a stream cut short), so no reader can get it back; `limits`: the stream
// asks for more than the decoders allow (a window, a dictionary); `point`: an access point
// no decoder can start from (a window that does not inflate, bits or a check type out of
// range), the fault of whoever kept it, not of the stream. what() says it whole, naming the
// stream: "NAME is damaged: WHAT", "NAME cannot be read: WHAT", "the access point into NAME
// cannot be used: WHAT".
class stream_error : public std::runtime_error {
 public:
  enum class cause { damage, limits, point };
  stream_error(cause why, const std::string& stream, const std::string& detail);
  cause why() const { return why_; }
  const std::string& stream() const { return stream_; }  // NAME, as the decoder was given it
  const std::string& detail() const { return detail_; }  // WHAT
 private:
  cause why_;
  std::string stream_, detail_;
};

// A place in a compressed stream where decoding can start again.
struct access_point {
  std::int64_t raw_offset = 0;  // where the source must stand to resume: for a gzip point in
                                // the middle of a byte, that byte
  int bits = 0;                 // gzip: how many bits of that byte belong to what follows
                                // (1 to 7), else 0; xz: the stream's check type
  std::int64_t offset = 0;      // decoded bytes before the point
  std::string window;           // gzip inside a member: the 32 KiB of output before the
                                // point, itself deflate-compressed; empty at the start of a
                                // gzip member, an xz block or a zstd frame
};
// As the decoders keep them: a gzip member's start is {its first header byte (1F), 0,
// offset, ""}, and a resumed decoder reads and checks that member's header, CRC-32 and
// length; inside a member, {the byte holding the next deflate block's first bit, bits,
// offset, a zlib stream (RFC 1950) of up to 32 KiB: as much as the member has made}. An xz
// point is {the block header's first byte, check type, offset, ""}, a zstd point {the
// frame's first byte, 0, offset, ""}. Where members or frames decode to nothing, the first
// of those at one offset is kept.

// The decoded bytes a gzip point's window holds (empty for a point without one). Throws a
// stream_error of cause `point` for a window that does not inflate.
std::string window_of(const access_point& p, const std::string& name);

// The decoded stream of a volume, read in order.
class stream_decoder {
 public:
  virtual ~stream_decoder() = default;
  // Up to `size` decoded bytes: at least one unless the stream has ended (0), which it does
  // only after every check of the format passed. Bytes of zeros after the last complete
  // member, block or frame (a tape's padding) end the stream; other bytes there are damage.
  // Throws stream_error (damage, limits) naming the volume and what is wrong; what the
  // source throws passes through as it is.
  virtual std::size_t read(char* buffer, std::size_t size) = 0;
  // Decoded bytes so far (for a resumed decoder, counted from the stream's start).
  virtual std::int64_t offset() const = 0;
  // Reads and drops `count` bytes; false when the stream ends first.
  virtual bool skip(std::int64_t count);
};

// Decoding from the stream's start, with `source` at the volume's start. With `points`, an
// access point is added about every `span` decoded bytes (gzip), and at every gzip member,
// xz block and zstd frame start (the first at offset 0 too). `name` says which volume in
// messages ("volume 3 (/srv/tape/v3.tar.gz)"). For `none`, the bytes pass as they are.
std::unique_ptr<stream_decoder> open_decoder(compression c, byte_source& source, const std::string& name,
                                             std::vector<access_point>* points = nullptr,
                                             std::int64_t span = std::int64_t{4} << 20);

// Decoding from an access point, with `source` standing at point.raw_offset. For `deflate`,
// the point is the start of a zip member's data {raw_offset, 0, 0, ""}, and the stream ends
// with the deflate data. Checks that need the stream from its start (the CRC of a gzip member
// resumed in its middle, an xz index's sizes of the blocks before the point) are passed
// over; the checksum the catalogue keeps settles those. Members, streams and frames after
// the one resumed are checked in full. A point no decoder can start from (a window that
// does not inflate, bits or a check type out of range) throws stream_error (point).
std::unique_ptr<stream_decoder> resume_decoder(compression c, byte_source& source, const access_point& point,
                                               const std::string& name);

}  // namespace tape
