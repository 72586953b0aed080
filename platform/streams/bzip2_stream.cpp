// bzip2 volumes: one stream or several in a row (as pbzip2 writes them), read in order only
// (no access points). libbz2 checks each block's CRC and each stream's combined CRC.
#include "stream_libs.h"
#include "stream_private.h"

#include <algorithm>
#include <climits>
#include <new>

namespace tape::detail {

namespace {

// Decodes bzip2 data as a small state machine: decode moves through start, data, between and ended
// until the caller's room is full, and decompress makes one libbz2 call per step. A stream's end
// leads to a check of what follows, which either opens the next stream or ends the volume. The
// library state bz_ lasts for one stream, while the input buffer and the stream count run across
// them all. The table row at the end offers this decoder from a volume's start only.
class bzip2_decoder final : public buffered_decoder {
 public:
  bzip2_decoder(byte_source& source, const std::string& name) : buffered_decoder(0), in_(source, name, "bzip2"), bz2_(libbz2(name)) {}
  ~bzip2_decoder() override {
    // live_ is true only between a successful init and its matching end, so the library's state is
    // released once, also when an exception abandons a stream halfway.
    if (live_) bz2_.BZ2_bzDecompressEnd(&bz_);
  }

 private:
  enum class stage { start, data, between, ended };

  // True means the volume ended before room was filled; when the last byte fills it exactly, this
  // returns false and the next call reports the end.
  bool decode(unsigned char* out, std::size_t room, std::size_t& made) override {
    while (made < room) {
      switch (stage_) {
        case stage::start:
          if (streams_ == 0 && in_.at_end()) in_.truncated();
          stream_ = in_.position();
          // Zeroed for each stream, because null allocator pointers make libbz2 use malloc and
          // free.
          bz_ = bz_stream{};
          if (bz2_.BZ2_bzDecompressInit(&bz_, 0, 0) != BZ_OK) throw std::bad_alloc();
          live_ = true;
          ++streams_;
          stage_ = stage::data;
          break;
        case stage::data:
          decompress(out, room, made);
          break;
        case stage::between:
          stage_ = in_.ends_after("stream") ? stage::ended : stage::start;
          break;
        case stage::ended:
          return true;
      }
    }
    return false;
  }

  void decompress(unsigned char* out, std::size_t room, std::size_t& made) {
    if (in_.available() == 0) in_.fill();
    std::size_t offered = std::min<std::size_t>(in_.available(), UINT_MAX);
    std::size_t space = std::min<std::size_t>(room - made, UINT_MAX);
    bz_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in_.data()));
    bz_.avail_in = static_cast<unsigned>(offered);
    bz_.next_out = reinterpret_cast<char*>(out + made);
    bz_.avail_out = static_cast<unsigned>(space);
    int ret = bz2_.BZ2_bzDecompress(&bz_);
    // Bytes past a stream's end stay unconsumed in in_, where the between stage looks at them.
    std::size_t used = offered - bz_.avail_in, got = space - bz_.avail_out;
    in_.consume(used);
    made += got;
    switch (ret) {
      case BZ_OK:
        if (used == 0 && got == 0) {
          if (in_.at_end()) in_.truncated();
          // Two fruitless calls in a row are let pass and the third fails; any progress under
          // BZ_OK resets the count.
          if (++stalls_ > 2) fail("the bzip2 data stalls " + at(in_.position()));
        } else {
          stalls_ = 0;
        }
        return;
      case BZ_STREAM_END:
        bz2_.BZ2_bzDecompressEnd(&bz_);
        live_ = false;
        stage_ = stage::between;
        return;
      case BZ_DATA_ERROR_MAGIC:
        // streams_ already counts the stream being opened, so 1 here means the volume's very
        // first.
        if (streams_ > 1) fail("bytes that are not bzip2 data follow its last stream, " + at(stream_));
        fail("no bzip2 stream begins " + at(stream_));
      case BZ_DATA_ERROR:
        fail("the bzip2 stream " + at(stream_) + " is corrupt or fails its CRC check, " + at(in_.position()));
      case BZ_MEM_ERROR:
        throw std::bad_alloc();
      default:
        fail("the bzip2 stream " + at(stream_) + " cannot be decoded (libbz2 error " + std::to_string(ret) + ")");
    }
  }

  [[noreturn]] void fail(const std::string& what) const { damaged(in_.name(), what); }

  input in_;
  const bzip2_api& bz2_;
  bz_stream bz_{};
  bool live_ = false;
  stage stage_ = stage::start;
  std::int64_t streams_ = 0, stream_ = 0;
  int stalls_ = 0;
};

// "BZh", the block size 1 to 9, and the magic of a first block (pi) or of the end of an
// empty stream (sqrt(pi)), as libarchive checks: a tar member named "BZh9..." is no bzip2.
bool shows_bzip2(std::string_view b) {
  if (b.size() < 10 || b.substr(0, 3) != "BZh" || b[3] < '1' || b[3] > '9') return false;
  std::string_view block = b.substr(4, 6);
  return block == "\x31\x41\x59\x26\x53\x59" || block == std::string_view("\x17\x72\x45\x38\x50\x90", 6);
}

std::unique_ptr<stream_decoder> open_bzip2(byte_source& source, const std::string& name, std::vector<access_point>*,
                                           std::int64_t) {
  return std::make_unique<bzip2_decoder>(source, name);
}

}  // namespace

// In order only: no access points.
const stream_format bzip2_format{compression::bzip2, "bzip2", shows_bzip2, open_bzip2, nullptr, false};

}  // namespace tape::detail
