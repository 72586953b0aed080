// gzip volumes (RFC 1952), one member or many in a row, and a zip member's raw deflate data
// (RFC 1951). TAPE reads each member's header itself and inflates its data raw, so that it
// knows where members begin and can stop at deflate block boundaries (Z_BLOCK) to keep an
// access point: the bits of the byte where the next block begins and the 32 KiB of output
// before it, with which inflatePrime and inflateSetDictionary start a raw inflate there.
//
// Points: a member's start is {the member's first header byte (1F), 0, decoded offset, ""};
// inside a member, about every `span` decoded bytes at the end of a block that is not the
// member's last, {the byte holding the next block's first bit, bits, offset, window} where
// the window is a zlib stream (RFC 1950, compress2) of up to 32 KiB of the member's output
// before the point. A decoder resumed inside a member passes over that member's CRC-32 and
// length; every member after it is checked again.
#include "stream_libs.h"
#include "stream_private.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

namespace tape::detail {

namespace {

constexpr unsigned kWindow = 32768;
constexpr unsigned char kHeaderCrc = 2, kExtra = 4, kName = 8, kComment = 16, kReserved = 0xE0;

std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

std::string hex32(std::uint32_t v) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(v));
  return text;
}

class deflate_decoder final : public buffered_decoder {
 public:
  enum class kind { gzip, deflate };

  deflate_decoder(byte_source& source, const std::string& name, kind k, std::vector<access_point>* points,
                  std::int64_t span, std::int64_t start)
      : buffered_decoder(start),
        in_(source, name, k == kind::gzip ? "gzip" : "deflate"),
        zl_(zlib(name)),
        kind_(k),
        points_(points),
        span_(span < 1 ? 1 : span),
        decoded_(start) {
    if (zl_.init_inflate(&z_, -15) != Z_OK) throw std::bad_alloc();
  }
  ~deflate_decoder() override { zl_.inflateEnd(&z_); }

  // Starts inside deflate data at a point's block boundary: its bits of the byte there and
  // its window. The member's own trailer is then passed over unchecked.
  void start_inside(const access_point& p) {
    if (p.bits < 0 || p.bits > 7) bad_point(in_.name(), "it keeps " + std::to_string(p.bits) + " bits of a byte");
    if (!p.window.empty()) {
      std::string window = tape::window_of(p, in_.name());
      if (zl_.inflateSetDictionary(&z_, reinterpret_cast<const Bytef*>(window.data()), static_cast<uInt>(window.size())) !=
          Z_OK)
        throw std::logic_error("inflateSetDictionary refused a raw window");
    }
    if (p.bits > 0) {
      if (in_.at_end()) in_.truncated();
      unsigned char byte = *in_.data();
      in_.consume(1);
      if (zl_.inflatePrime(&z_, p.bits, byte >> (8 - p.bits)) != Z_OK) throw std::logic_error("inflatePrime refused");
    }
    checked_ = false;
    first_member_ = false;
    stage_ = stage::data;
  }

 private:
  enum class stage { header, data, trailer, between, ended };

  bool decode(unsigned char* out, std::size_t room, std::size_t& made) override {
    while (made < room) {
      switch (stage_) {
        case stage::header:
          read_header();
          break;
        case stage::data:
          inflate_some(out, room, made);
          break;
        case stage::trailer:
          check_trailer();
          break;
        case stage::between:
          stage_ = in_.ends_after("member") ? stage::ended : stage::header;
          break;
        case stage::ended:
          return true;
      }
    }
    return false;
  }

  // The member's header, checked as zlib checks it (method, reserved flags, header CRC).
  void read_header() {
    member_ = in_.position();
    unsigned char h[10];
    in_.take(h, 1);
    if (h[0] == 0x1F) in_.take(h + 1, 1);
    if (h[0] != 0x1F || h[1] != 0x8B) {
      if (first_member_) fail("no gzip member begins " + at(member_));
      fail("bytes that are not gzip data follow its last member, " + at(member_));
    }
    in_.take(h + 2, 8);
    if (h[2] != 8) fail("the gzip member " + at(member_) + " is compressed by method " + std::to_string(h[2]) + ", not deflate");
    if (h[3] & kReserved) fail("the gzip member " + at(member_) + " has reserved header flags set");
    std::uint32_t crc = zl_.crc32_z(0, h, 10);
    if (h[3] & kExtra) {
      unsigned char length[2];
      in_.take(length, 2);
      crc = zl_.crc32_z(crc, length, 2);
      skip_bytes(std::size_t{length[0]} | std::size_t{length[1]} << 8, crc);
    }
    if (h[3] & kName) skip_string(crc);
    if (h[3] & kComment) skip_string(crc);
    if (h[3] & kHeaderCrc) {
      unsigned char stored[2];
      in_.take(stored, 2);
      if ((std::uint32_t{stored[0]} | std::uint32_t{stored[1]} << 8) != (crc & 0xFFFF))
        fail("the gzip member " + at(member_) + " fails its header CRC check");
    }
    if (zl_.inflateReset(&z_) != Z_OK) throw std::logic_error("inflateReset failed");
    crc_ = 0;
    size_ = 0;
    checked_ = true;
    first_member_ = false;
    add_point(points_, access_point{member_, 0, decoded_, {}});
    last_point_ = decoded_;
    stage_ = stage::data;
  }

  void skip_bytes(std::size_t n, std::uint32_t& crc) {
    while (n > 0) {
      if (in_.at_end()) in_.truncated();
      std::size_t piece = std::min(n, in_.available());
      crc = zl_.crc32_z(crc, in_.data(), piece);
      in_.consume(piece);
      n -= piece;
    }
  }

  // A zero-terminated name or comment.
  void skip_string(std::uint32_t& crc) {
    for (;;) {
      if (in_.at_end()) in_.truncated();
      const void* zero = std::memchr(in_.data(), 0, in_.available());
      std::size_t piece = zero ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - in_.data()) + 1
                               : in_.available();
      crc = zl_.crc32_z(crc, in_.data(), piece);
      in_.consume(piece);
      if (zero) return;
    }
  }

  void inflate_some(unsigned char* out, std::size_t room, std::size_t& made) {
    if (in_.available() == 0) in_.fill();
    std::size_t offered = std::min<std::size_t>(in_.available(), UINT_MAX);
    std::size_t space = std::min<std::size_t>(room - made, UINT_MAX);
    z_.next_in = const_cast<Bytef*>(in_.data());
    z_.avail_in = static_cast<uInt>(offered);
    z_.next_out = out + made;
    z_.avail_out = static_cast<uInt>(space);
    int ret = zl_.inflate(&z_, points_ ? Z_BLOCK : Z_NO_FLUSH);
    std::size_t used = offered - z_.avail_in, got = space - z_.avail_out;
    in_.consume(used);
    if (checked_) crc_ = zl_.crc32_z(crc_, out + made, got);
    size_ += static_cast<std::uint32_t>(got);
    made += got;
    decoded_ += static_cast<std::int64_t>(got);
    switch (ret) {
      case Z_STREAM_END:
        stage_ = kind_ == kind::gzip ? stage::trailer : stage::ended;
        return;
      case Z_OK:
      case Z_BUF_ERROR:
        if (used == 0 && got == 0) {
          if (in_.at_end()) in_.truncated();
          if (++stalls_ > 2) fail("the " + std::string(in_.format()) + " data stalls " + at(in_.position()));
          return;
        }
        stalls_ = 0;
        // After an end-of-block code, not of the member's last block, and span bytes on.
        if (points_ && (z_.data_type & 128) && !(z_.data_type & 64) && decoded_ - last_point_ >= span_) add_inside_point();
        return;
      case Z_DATA_ERROR:
        fail("the " + std::string(in_.format()) + " data cannot be inflated " + at(in_.position()) + ": " +
             (z_.msg ? z_.msg : "invalid data"));
      case Z_MEM_ERROR:
        throw std::bad_alloc();
      default:
        throw std::logic_error("inflate returned " + std::to_string(ret));
    }
  }

  void add_inside_point() {
    unsigned char window[kWindow];
    uInt length = kWindow;
    if (zl_.inflateGetDictionary(&z_, window, &length) != Z_OK) throw std::logic_error("inflateGetDictionary failed");
    int bits = z_.data_type & 7;
    uLongf packed_length = zl_.compressBound(length);
    std::string packed(packed_length, '\0');
    if (zl_.compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_length, window, length, Z_DEFAULT_COMPRESSION) != Z_OK)
      throw std::bad_alloc();
    packed.resize(packed_length);
    add_point(points_, access_point{in_.position() - (bits ? 1 : 0), bits, decoded_, std::move(packed)});
    last_point_ = decoded_;
  }

  // CRC-32 and length of the member's output, unless decoding began inside it.
  void check_trailer() {
    unsigned char t[8];
    in_.take(t, 8);
    if (checked_) {
      if (le32(t) != crc_)
        fail("the gzip data fails its CRC-32 check: the member " + at(member_) + " decodes to CRC-32 " + hex32(crc_) +
             ", its trailer says " + hex32(le32(t)));
      if (le32(t + 4) != size_)
        fail("the gzip data fails its length check: the member " + at(member_) + " decodes to " +
             std::to_string(size_) + " bytes (modulo 2^32), its trailer says " + std::to_string(le32(t + 4)));
    }
    stage_ = stage::between;
  }

  [[noreturn]] void fail(const std::string& what) const { damaged(in_.name(), what); }

  input in_;
  const zlib_api& zl_;
  z_stream z_{};
  kind kind_;
  std::vector<access_point>* points_;
  std::int64_t span_;
  stage stage_ = stage::header;
  std::int64_t decoded_;          // decoded bytes before the next one inflate writes
  std::int64_t member_ = 0;       // where the member's header began
  std::int64_t last_point_ = 0;   // the offset of the last point taken
  std::uint32_t crc_ = 0, size_ = 0;
  bool checked_ = true;           // false while in a member resumed in its middle
  bool first_member_ = true;      // no member read yet: other bytes there are not "after" one
  int stalls_ = 0;
};

bool shows_gzip(std::string_view b) { return b.size() >= 2 && b[0] == '\x1F' && b[1] == '\x8B'; }

std::unique_ptr<stream_decoder> open_gzip(byte_source& source, const std::string& name,
                                          std::vector<access_point>* points, std::int64_t span) {
  return std::make_unique<deflate_decoder>(source, name, deflate_decoder::kind::gzip, points, span, 0);
}

std::unique_ptr<stream_decoder> resume_gzip(byte_source& source, const access_point& point, const std::string& name) {
  auto d = std::make_unique<deflate_decoder>(source, name, deflate_decoder::kind::gzip, nullptr, 0, point.offset);
  if (!point.window.empty()) {
    d->start_inside(point);
  } else if (point.bits != 0) {
    bad_point(name, "a gzip member's start keeps no bits");
  }
  return d;
}

// A zip member's data: no magic shows it, and it begins where its local header ends.
std::unique_ptr<stream_decoder> resume_deflate(byte_source& source, const access_point& point,
                                               const std::string& name) {
  auto d = std::make_unique<deflate_decoder>(source, name, deflate_decoder::kind::deflate, nullptr, 0, point.offset);
  d->start_inside(point);
  return d;
}

std::unique_ptr<stream_decoder> open_deflate(byte_source& source, const std::string& name,
                                             std::vector<access_point>*, std::int64_t) {
  return resume_deflate(source, access_point{source.position(), 0, 0, {}}, name);
}

}  // namespace

const stream_format gzip_format{compression::gzip, "gzip", shows_gzip, open_gzip, resume_gzip, true};
const stream_format deflate_format{compression::deflate, "deflate", nullptr, open_deflate, resume_deflate, false};

}  // namespace tape::detail

namespace tape {

std::string window_of(const access_point& p, const std::string& name) {
  std::string window(detail::kWindow, '\0');
  uLongf length = detail::kWindow;
  if (p.window.empty()) return {};
  if (zlib(name).uncompress(reinterpret_cast<Bytef*>(window.data()), &length, reinterpret_cast<const Bytef*>(p.window.data()),
                 static_cast<uLong>(p.window.size())) != Z_OK)
    detail::bad_point(name, "its window is not a zlib stream of at most 32 KiB");
  window.resize(length);
  return window;
}

}  // namespace tape
