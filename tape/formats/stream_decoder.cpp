// The compression a volume shows, the buffers every decoder shares, plain volumes, and the
// choice of decoder; each format's decoder lies in its own file.
#include "stream_decoder.h"

#include "stream_formats.h"
#include "tape_error.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tape {

namespace {

// substr cuts to what is there, so a view shorter than the magic compares unequal and needs no
// length check.
bool starts_with(std::string_view bytes, std::string_view magic) { return bytes.substr(0, magic.size()) == magic; }

// The caller must have checked that four bytes lie at `at`. Each byte goes through unsigned char,
// or one of 0x80 and up would spread its sign over the higher bits.
std::uint32_t le32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<unsigned char>(b[at + i])} << (8 * i);
  return v;
}

// The header of `lzma --format=lzma` (lzma_alone): properties 0x5D, a dictionary of 2^n or
// 2^n + 2^(n-1) bytes from 4 KiB to 1.5 GiB, and a length that is unknown (all ones) or
// under 2^56. A tar member named "]" has a dictionary of 0 and is not taken.
bool lzma_alone(std::string_view b) {
  if (b.size() < 13 || static_cast<unsigned char>(b[0]) != 0x5D) return false;
  std::uint32_t dict = le32(b, 1);
  bool power = false;
  for (int n = 12; n <= 30 && !power; ++n) {
    // For n = 12 this accepts 4096 and 6144; for n = 30 the larger sum, 0x60000000, still fits in
    // 32 bits.
    std::uint32_t p = std::uint32_t{1} << n;
    power = dict == p || dict == p + (p >> 1);
  }
  if (!power) return false;
  if (b.substr(5, 8) == std::string_view("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8)) return true;
  // The length is little-endian in bytes 5 to 12, so a zero in byte 12, its highest, means a
  // length under 2^56.
  return static_cast<unsigned char>(b[12]) == 0;
}

// bzip2: "BZh", the block size 1 to 9, and the magic of a first block (pi) or of the end of
// an empty stream (sqrt(pi)), as libarchive checks: a tar member named "BZh9..." is no bzip2.
bool bzip2_magic(std::string_view b) {
  if (b.size() < 10 || !starts_with(b, "BZh") || b[3] < '1' || b[3] > '9') return false;
  std::string_view block = b.substr(4, 6);
  return block == "\x31\x41\x59\x26\x53\x59" || block == std::string_view("\x17\x72\x45\x38\x50\x90", 6);
}

// zstd, whose volume may begin with skippable frames (pzstd writes one before each frame);
// lz4 uses the same skippable frames, so the magic after them decides when it is in sight.
compression zstd_or_lz4(std::string_view b) {
  std::size_t at = 0;
  // The mask drops the low four bits, as skippable frames use sixteen magics, 0x184D2A50 to
  // 0x184D2A5F. Eight bytes must be in sight: the magic and the frame's length.
  while (b.size() >= at + 8 && (le32(b, at) & 0xFFFFFFF0u) == 0x184D2A50u) {
    // Summed in 64 bits, since a length near 2^32 would wrap a 32-bit size. A first frame of
    // length 4 gives 0 + 8 + 4 = 12, where the next magic is looked for.
    std::uint64_t next = at + 8 + std::uint64_t{le32(b, at + 4)};
    if (next > b.size()) return compression::zstd;
    at = static_cast<std::size_t>(next);
  }
  // Too few bytes for a magic: with no skippable frame passed nothing is known, but after one the
  // volume is taken for zstd.
  if (b.size() < at + 4) return at == 0 ? compression::none : compression::zstd;
  std::uint32_t magic = le32(b, at);
  if (magic == 0xFD2FB528u) return compression::zstd;
  if (magic == 0x184D2204u || magic == 0x184C2102u) return compression::other;
  return at == 0 ? compression::none : compression::zstd;
}

// A volume of no compression: the source's bytes as they are.
class plain_decoder final : public stream_decoder {
 public:
  // Nothing here seeks: the source must already stand at the byte that `start` counts, and must
  // outlive the decoder, which keeps only a reference.
  plain_decoder(byte_source& source, std::int64_t start) : source_(source), offset_(start) {}
  std::size_t read(char* buffer, std::size_t size) override {
    if (size == 0) return 0;
    std::size_t n = source_.read(buffer, size);
    offset_ += static_cast<std::int64_t>(n);
    return n;
  }
  std::int64_t offset() const override { return offset_; }

 private:
  byte_source& source_;
  std::int64_t offset_;
};

}  // namespace

// Each test answers no when b is too short for it, so an empty view gives none. Raw deflate is
// never the answer here; it has to be asked for by name or value.
compression sniff(std::string_view b) {
  if (starts_with(b, "\x1F\x8B")) return compression::gzip;
  if (starts_with(b, std::string_view("\xFD\x37\x7A\x58\x5A\x00", 6))) return compression::xz;
  if (bzip2_magic(b)) return compression::bzip2;
  if (compression z = zstd_or_lz4(b); z != compression::none) return z;
  if (starts_with(b, "LZIP") || starts_with(b, "\x1F\x9D") || starts_with(b, "LRZI") ||
      starts_with(b, std::string_view("\x89\x4C\x5A\x4F\x00\x0D\x0A\x1A\x0A", 9)) || lzma_alone(b))
    return compression::other;  // lzip, compress, lrzip, lzop, lzma
  return compression::none;
}

const char* compression_name(compression c) {
  switch (c) {
    case compression::none: return "none";
    case compression::gzip: return "gzip";
    case compression::xz: return "xz";
    case compression::zstd: return "zstd";
    case compression::bzip2: return "bzip2";
    case compression::deflate: return "deflate";
    case compression::other: break;
  }
  return "other";
}

// The inverse of compression_name. An unknown name becomes other, which open_decoder and
// resume_decoder refuse with a logic_error.
compression compression_named(std::string_view name) {
  for (compression c : {compression::none, compression::gzip, compression::xz, compression::zstd, compression::bzip2,
                        compression::deflate})
    if (name == compression_name(c)) return c;
  return compression::other;
}

// Skips by reading into a scratch buffer of at most 64 KiB. False means the data ended first, and
// what was read until then stays consumed.
bool stream_decoder::skip(std::int64_t count) {
  if (count <= 0) return true;
  std::size_t piece = static_cast<std::size_t>(std::min<std::int64_t>(count, std::int64_t{64} << 10));
  std::unique_ptr<char[]> scratch(new char[piece]);
  while (count > 0) {
    std::size_t n = read(scratch.get(), static_cast<std::size_t>(std::min<std::int64_t>(count, piece)));
    if (n == 0) return false;
    count -= static_cast<std::int64_t>(n);
  }
  return true;
}

// Access points are gathered only for gzip, xz and zstd; for the other formats `points` is left as
// it was.
std::unique_ptr<stream_decoder> open_decoder(compression c, byte_source& source, const std::string& name,
                                             std::vector<access_point>* points, std::int64_t span) {
  switch (c) {
    case compression::none: return std::make_unique<plain_decoder>(source, 0);
    case compression::gzip: return detail::open_gzip(source, name, points, span);
    case compression::xz: return detail::open_xz(source, name, points);
    case compression::zstd: return detail::open_zstd(source, name, points, 0);
    case compression::bzip2: return detail::open_bzip2(source, name);
    // Opening raw deflate is resuming it where the source stands now, with no window and nothing
    // decoded before.
    case compression::deflate: return resume_decoder(c, source, access_point{source.position(), 0, 0, {}}, name);
    case compression::other: break;
  }
  throw std::logic_error("open_decoder: no decoder for compression \"other\" (" + name + ")");
}

// Continues decoding at a point gathered earlier, so that offsets go on from the point's own.
// Gathers no new points for zstd, hence the null there.
std::unique_ptr<stream_decoder> resume_decoder(compression c, byte_source& source, const access_point& point,
                                               const std::string& name) {
  switch (c) {
    case compression::none: return std::make_unique<plain_decoder>(source, point.offset);
    case compression::gzip: return detail::resume_gzip(source, point, name);
    case compression::xz: return detail::resume_xz(source, point, name);
    case compression::zstd:
      if (!point.window.empty() || point.bits != 0) detail::bad_point(name, "a zstd access point has no window or bits");
      return detail::open_zstd(source, name, nullptr, point.offset);
    case compression::deflate: return detail::resume_deflate(source, point, name);
    case compression::bzip2:
      throw std::logic_error("resume_decoder: bzip2 volumes have no access points (" + name + ")");
    case compression::other: break;
  }
  throw std::logic_error("resume_decoder: no decoder for compression \"other\" (" + name + ")");
}

namespace detail {

// The three throwers below sort a failure by its cause: damage for the volume's own bytes, device
// for data that cannot be read here, catalogue for a point that indexing again replaces.
void damaged(const std::string& name, const std::string& what) {
  throw error(error::damage, name + " is damaged: " + what);
}

void beyond_limits(const std::string& name, const std::string& what) {
  throw error(status::device, name + " cannot be read: " + what);
}

void bad_point(const std::string& name, const std::string& what) {
  throw error(status::catalogue, "the catalogue's access point into " + name + " cannot be used: " + what +
                                     ": index the volume again");
}

input::input(byte_source& source, const std::string& name, const char* format)
    : source_(source), name_(name), format_(format), buffer_(new unsigned char[kBufferSize]) {}

// Asks the source for more only once the buffer is used up. A read of 0 bytes sets ended_ for
// good, so the source is not read again after its end.
bool input::fill() {
  if (available_ > 0) return true;
  if (ended_) return false;
  std::size_t n = source_.read(reinterpret_cast<char*>(buffer_.get()), kBufferSize);
  next_ = buffer_.get();
  available_ = n;
  ended_ = n == 0;
  return n > 0;
}

// Copies exactly n bytes or throws through truncated(). The bytes may span buffers: with 10 wanted
// and 4 left, it copies 4, then 6 from the next fill.
void input::take(void* out, std::size_t n) {
  auto* to = static_cast<unsigned char*>(out);
  while (n > 0) {
    if (at_end()) truncated();
    std::size_t piece = std::min(n, available_);
    std::memcpy(to, next_, piece);
    consume(piece);
    to += piece;
    n -= piece;
  }
}

std::int64_t input::skip_zeros() {
  std::int64_t zeros = 0;
  while (!at_end()) {
    const unsigned char* end = next_ + available_;
    const unsigned char* other = std::find_if(next_, end, [](unsigned char b) { return b != 0; });
    std::size_t n = static_cast<std::size_t>(other - next_);
    zeros += static_cast<std::int64_t>(n);
    consume(n);
    // A byte other than zero stops the count and stays unread for the caller. When the whole
    // buffer was zeros, the run may go on in the next one.
    if (other != end) break;
  }
  return zeros;
}

// Called after a complete piece of the format. True: only zero padding, or nothing, was left.
// False: more bytes follow directly and the caller may try them as another piece. Bytes after
// padding are damage.
bool input::ends_after(const char* last) {
  std::int64_t zeros = skip_zeros();
  if (at_end()) return true;
  if (zeros > 0)
    damaged(name_, std::string("bytes that are not ") + format_ + " data follow the zeros after its last " + last + ", " +
                       at(position()));
  return false;
}

void input::truncated() const {
  damaged(name_, std::string("it ends before its ") + format_ + " data does, at byte " + std::to_string(position()));
}

// True means decode ran, not that it made bytes, so callers must look at begin_ and end_ again.
// False means the stream has ended.
bool buffered_decoder::refill() {
  if (error_) std::rethrow_exception(error_);
  if (ended_) return false;
  std::size_t made = 0;
  try {
    ended_ = decode(buffer_.get(), kBufferSize, made);
  } catch (...) {
    // Kept rather than thrown, so that the bytes made before the error are still handed out; the
    // next refill throws it, and so does each one after.
    error_ = std::current_exception();
  }
  begin_ = 0;
  end_ = made;
  return true;
}

// Drops decoded bytes without copying them out. An error met on the way is thrown only when the
// bytes before it do not suffice.
bool buffered_decoder::skip(std::int64_t count) {
  while (count > 0) {
    if (begin_ == end_) {
      if (!refill()) return false;
      continue;
    }
    std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(count, static_cast<std::int64_t>(end_ - begin_)));
    begin_ += n;
    offset_ += static_cast<std::int64_t>(n);
    count -= static_cast<std::int64_t>(n);
  }
  return true;
}

std::size_t buffered_decoder::read(char* buffer, std::size_t size) {
  if (size == 0) return 0;
  // A large read with nothing buffered is decoded straight into the reader's buffer: a
  // volume read in order is not copied once more on its way.
  if (begin_ == end_ && !error_ && !ended_ && size >= kDirectRead) {
    std::size_t made = 0;
    try {
      ended_ = decode(reinterpret_cast<unsigned char*>(buffer), size, made);
    } catch (...) {
      error_ = std::current_exception();
    }
    // Returning 0 here would pass for the end of the data, so an error with no bytes is thrown at
    // once. With some bytes made they are returned, and the next read throws through refill.
    if (made == 0 && error_) std::rethrow_exception(error_);
    offset_ += static_cast<std::int64_t>(made);
    return made;
  }
  // A loop, since a refill can succeed with no bytes made.
  while (begin_ == end_)
    if (!refill()) return 0;
  std::size_t n = std::min(size, end_ - begin_);
  std::memcpy(buffer, buffer_.get() + begin_, n);
  begin_ += n;
  offset_ += static_cast<std::int64_t>(n);
  return n;
}

// A null list means no points are wanted. Of successive points at one offset the first stays, as
// only the last entry is compared.
void add_point(std::vector<access_point>* points, access_point p) {
  if (!points) return;
  if (!points->empty() && points->back().offset == p.offset) return;
  points->push_back(std::move(p));
}

}  // namespace detail

}  // namespace tape
