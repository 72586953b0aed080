// xz volumes: streams of blocks (as `xz -T0` writes them), one stream or several with stream
// padding between. TAPE reads the stream header, each block header and the index and footer
// itself and decodes each block with lzma_block_decoder, so that every block start is an
// access point: {the block header's first byte, the stream's check type, decoded offset, ""}.
// From the start, each block's check, its sizes against the index (lzma_index_hash), the
// index's CRC-32 and the footer against the header are all checked. A decoder resumed at a
// block knows nothing of the blocks before it: it reads that stream's index only for its
// CRC-32 and length, then checks every later stream in full.
#include "stream_libs.h"
#include "stream_private.h"

#include <cstdint>
#include <new>
#include <stdexcept>

namespace tape::detail {

namespace {

// An empty name tells decode_block() to leave the check out of its message, as a block without one
// cannot fail it.
const char* check_name(lzma_check c) {
  switch (c) {
    case LZMA_CHECK_NONE: return "";
    case LZMA_CHECK_CRC32: return "CRC-32";
    case LZMA_CHECK_CRC64: return "CRC-64";
    case LZMA_CHECK_SHA256: return "SHA-256";
    default: return "integrity";
  }
}

// The index of a stream resumed at a block, read in constant memory for its length and
// CRC-32 only: its records of the blocks before the point cannot be compared. From the
// indicator byte on: the number of records, each record's two sizes, padding, CRC-32.
class index_reader {
 public:
  enum class result { more, done, damaged };

  // Can be fed the index in pieces cut anywhere, because all progress lives in the members. Each
  // pass takes one field, or as much of it as the input holds, then adds those bytes to crc_ and
  // size_ at the bottom. An index of one record whose sizes take 2 and 3 bytes runs 1 + 1 + 2 + 3
  // = 7 bytes, one zero of padding makes 8, and the CRC-32 brings size() to 12.
  result feed(const lzma_api& lz, const std::uint8_t* in, std::size_t& pos, std::size_t size) {
    while (pos < size) {
      std::size_t start = pos;
      if (seq_ == seq::indicator) {
        if (in[pos++] != 0) return result::damaged;
        seq_ = seq::count;
      } else if (seq_ == seq::count || seq_ == seq::unpadded || seq_ == seq::uncompressed) {
        // LZMA_OK means the input ran out inside a number; vli_ and vli_pos_ hold the part read
        // until the next call. vli_pos_ must be 0 again before another number begins.
        lzma_ret ret = lz.lzma_vli_decode(&vli_, &vli_pos_, in, &pos, size);
        if (ret == LZMA_STREAM_END) {
          vli_pos_ = 0;
          if (seq_ == seq::count) records_ = vli_;
          else if (seq_ == seq::unpadded && vli_ == 0) return result::damaged;
          else if (seq_ == seq::uncompressed) --records_;
          // records_ counts the records still to come. With 2 of them the order is unpadded,
          // uncompressed, unpadded, uncompressed, padding; with 0 the count is followed by padding
          // at once.
          seq_ = seq_ == seq::unpadded ? seq::uncompressed : records_ > 0 ? seq::unpadded : seq::padding;
        } else if (ret != LZMA_OK) {
          return result::damaged;
        }
      } else if (seq_ == seq::padding) {
        // At a multiple of 4 the state changes without taking a byte, so the next pass reads this
        // same byte as the first of the CRC-32.
        if ((size_ + (pos - start)) % 4 == 0) {
          seq_ = seq::crc;
          continue;
        }
        if (in[pos++] != 0) return result::damaged;
      } else {
        // The stored CRC-32 is little-endian: byte k is shifted by 8 * k. Its bytes count towards
        // size_ but must stay out of crc_, hence the `continue` past the lines below.
        stored_ |= std::uint32_t{in[pos++]} << (8 * stored_bytes_);
        size_ += 1;
        if (++stored_bytes_ == 4) return stored_ == crc_ ? result::done : result::damaged;
        continue;
      }
      crc_ = lz.lzma_crc32(in + start, pos - start, crc_);
      size_ += pos - start;
    }
    return result::more;
  }
  // The index's length with its CRC-32, once done.
  std::uint64_t size() const { return size_; }

 private:
  enum class seq { indicator, count, unpadded, uncompressed, padding, crc };
  seq seq_ = seq::indicator;
  lzma_vli vli_ = 0, records_ = 0;
  std::size_t vli_pos_ = 0;
  std::uint64_t size_ = 0;
  std::uint32_t crc_ = 0, stored_ = 0;
  int stored_bytes_ = 0;
};

// A state machine driven by decode(): stage_ names the next part of the volume, and each reader
// consumes its part and sets the stage that follows. Blocks repeat until a zero byte stands where
// a block header would, then come index, footer and the gap before another stream. A resumed
// decoder enters at a block header with resumed_ set and hash_ null, so the code for that stream
// must not touch hash_.
class xz_decoder final : public buffered_decoder {
 public:
  xz_decoder(byte_source& source, const std::string& name, std::vector<access_point>* points, std::int64_t start)
      : buffered_decoder(start), in_(source, name, "xz"), lz_(liblzma(name)), points_(points), decoded_(start) {}
  // lzma_end() accepts a strm_ that is still LZMA_STREAM_INIT, so this also holds when no block
  // was ever started.
  ~xz_decoder() override {
    lz_.lzma_end(&strm_);
    if (hash_) lz_.lzma_index_hash_end(hash_, nullptr);
  }

  // Starts at a block header of a stream whose check type the point keeps.
  void start_at_block(const access_point& p) {
    // The range is tested before the cast to lzma_check below.
    if (p.bits < 0 || p.bits > LZMA_CHECK_ID_MAX || !p.window.empty())
      bad_point(in_.name(), "an xz point keeps a check type and no window");
    // An id within range may still have no implementation: 2, for one, is reserved by the format.
    if (!lz_.lzma_check_is_supported(static_cast<lzma_check>(p.bits)))
      bad_point(in_.name(), "its check type " + std::to_string(p.bits) + " is unknown to liblzma");
    // Stands in for the stream header that was not read: read_block_header() takes the check type
    // from it and read_footer() compares the footer with it. An unknown backward_size is left out
    // of that comparison.
    flags_ = lzma_stream_flags{};
    flags_.version = 0;
    flags_.check = static_cast<lzma_check>(p.bits);
    flags_.backward_size = LZMA_VLI_UNKNOWN;
    resumed_ = true;
    // The volume did begin with a stream, so foreign bytes met later are reported as following the
    // last one.
    first_stream_ = false;
    stage_ = stage::block_header;
  }

 private:
  enum class stage { stream_header, block_header, block, index, footer, between, ended };

  // Most stages make no output, so the loop runs on until `out` is full or the volume ends. When
  // the last byte of a block just fills `out`, this returns false with the index and footer
  // unread; the next call checks them.
  bool decode(unsigned char* out, std::size_t room, std::size_t& made) override {
    while (made < room) {
      switch (stage_) {
        case stage::stream_header:
          read_stream_header();
          break;
        case stage::block_header:
          read_block_header();
          break;
        case stage::block:
          decode_block(out, room, made);
          break;
        case stage::index:
          read_index();
          break;
        case stage::footer:
          read_footer();
          break;
        case stage::between: {
          // Zeros that reach the volume's end finish the data whatever their number. Before
          // another stream they must come in fours: 8 pass, 6 are damage.
          std::int64_t zeros = in_.skip_zeros();
          if (in_.at_end()) {
            stage_ = stage::ended;
            return true;
          }
          if (zeros % 4 != 0)
            fail("the stream padding before byte " + std::to_string(in_.position()) + " is not a multiple of 4 bytes");
          stage_ = stage::stream_header;
          break;
        }
        case stage::ended:
          return true;
      }
    }
    return false;
  }

  void read_stream_header() {
    stream_ = in_.position();
    std::uint8_t h[LZMA_STREAM_HEADER_SIZE];
    // The first byte is judged alone, so a few foreign bytes at the end are reported as not being
    // xz data instead of as a header cut short.
    in_.take(h, 1);
    if (h[0] == 0xFD) in_.take(h + 1, sizeof h - 1);
    lzma_ret ret = h[0] == 0xFD ? lz_.lzma_stream_header_decode(&flags_, h) : LZMA_FORMAT_ERROR;
    if (ret == LZMA_FORMAT_ERROR) {
      if (first_stream_) fail("no xz stream begins " + at(stream_));
      fail("bytes that are not xz data follow its last xz stream, " + at(stream_));
    }
    if (ret == LZMA_DATA_ERROR) fail("the xz stream header " + at(stream_) + " fails its CRC-32 check");
    if (ret != LZMA_OK) fail("the xz stream " + at(stream_) + " has header flags this liblzma does not know");
    // Passing the old hash_ reuses its memory and empties it for this stream; it is null the first
    // time.
    hash_ = lz_.lzma_index_hash_init(hash_, nullptr);
    if (!hash_) throw std::bad_alloc();
    first_stream_ = false;
    resumed_ = false;
    stage_ = stage::block_header;
  }

  void read_block_header() {
    // Noted before a byte is taken: it is the raw offset of the access point and, when the index
    // starts here instead, the place its errors name.
    block_start_ = in_.position();
    if (in_.at_end()) in_.truncated();
    // The zero is left in the input, because both index readers expect to see it as their first
    // byte.
    if (*in_.data() == 0) {  // the index indicator
      stage_ = stage::index;
      index_ = index_reader{};
      return;
    }
    std::uint8_t h[LZMA_BLOCK_HEADER_SIZE_MAX];
    in_.take(h, 1);
    // The size byte encodes (h[0] + 1) * 4 bytes, itself included: 2 means 12, so 11 more are
    // taken. The largest value, 255, gives 1024, which is the size of `h`.
    in_.take(h + 1, lzma_block_header_size_decode(h[0]) - 1);
    block_ = lzma_block{};
    // The header decoder needs version, check, header_size and filters set beforehand; it fills in
    // the rest.
    block_.version = 1;
    block_.check = flags_.check;
    block_.header_size = lzma_block_header_size_decode(h[0]);
    block_.filters = filters_;
    lzma_ret ret = lz_.lzma_block_header_decode(&block_, nullptr, h);
    if (ret == LZMA_DATA_ERROR) fail("the xz block header " + at(block_start_) + " is corrupt or fails its CRC-32 check");
    if (ret == LZMA_MEM_ERROR) throw std::bad_alloc();
    if (ret != LZMA_OK) fail("the xz block " + at(block_start_) + " uses filters or options this liblzma does not know");
    // From here filters_ holds options that liblzma allocated, so each way out must free them. The
    // memory is estimated before lzma_block_decoder() because that call may allocate the whole
    // dictionary.
    std::uint64_t memory = lz_.lzma_raw_decoder_memusage(filters_);
    if (memory == UINT64_MAX) {
      lz_.lzma_filters_free(filters_, nullptr);
      fail("the xz block " + at(block_start_) + " has a chain of filters this liblzma does not know");
    }
    if (memory > kXzMemoryLimit) {
      lz_.lzma_filters_free(filters_, nullptr);
      beyond_limits(in_.name(), "the xz block " + at(block_start_) + " asks for " + std::to_string(memory >> 20) +
           " MiB to decode, more than the " + std::to_string(kXzMemoryLimit >> 20) + " MiB TAPE allows");
    }
    ret = lz_.lzma_block_decoder(&strm_, &block_);
    // The options are needed only to set the decoder up. block_ must stay in place, as the running
    // decoder keeps a pointer to it.
    lz_.lzma_filters_free(filters_, nullptr);
    if (ret == LZMA_MEM_ERROR) throw std::bad_alloc();
    if (ret != LZMA_OK) fail("the xz block " + at(block_start_) + " uses filters or options this liblzma does not know");
    // decoded_ is still the offset of this block's first byte, since none of it has been decoded
    // yet.
    add_point(points_, access_point{block_start_, static_cast<int>(flags_.check), decoded_, {}});
    stage_ = stage::block;
  }

  // liblzma's step on strm_, with what input is left and room in out; how much it used and made.
  lzma_ret step(unsigned char* out, std::size_t space, std::size_t& used, std::size_t& got) {
    if (in_.available() == 0) in_.fill();
    strm_.next_in = in_.data();
    strm_.avail_in = in_.available();
    strm_.next_out = out;
    strm_.avail_out = space;
    lzma_ret ret = lz_.lzma_code(&strm_, LZMA_RUN);
    used = in_.available() - strm_.avail_in;
    got = space - strm_.avail_out;
    in_.consume(used);
    // LZMA_BUF_ERROR is no failure in liblzma: it reports a call without progress, and decoding
    // can go on. Without progress at the volume's end, the block is cut short; elsewhere the third
    // such call in a row is damage, which keeps decode() from looping forever.
    if (ret == LZMA_OK || ret == LZMA_BUF_ERROR) {
      if (used == 0 && got == 0) {
        if (in_.at_end()) in_.truncated();
        if (++stalls_ > 2) fail("the xz data stalls " + at(in_.position()));
      } else {
        stalls_ = 0;
      }
    }
    return ret;
  }

  void decode_block(unsigned char* out, std::size_t room, std::size_t& made) {
    std::size_t used = 0, got = 0;
    lzma_ret ret = step(out + made, room - made, used, got);
    // Counted before the result is looked at, so that bytes made by a call that then fails still
    // reach the reader.
    made += got;
    decoded_ += static_cast<std::int64_t>(got);
    switch (ret) {
      case LZMA_OK:
      case LZMA_BUF_ERROR:
        return;
      case LZMA_STREAM_END:
        // liblzma has written the block's final sizes into block_ by now; they go into the hash
        // that the index is compared with. A resumed stream has no hash, its earlier blocks being
        // unknown.
        if (!resumed_ &&
            lz_.lzma_index_hash_append(hash_, lz_.lzma_block_unpadded_size(&block_), block_.uncompressed_size) != LZMA_OK)
          fail("the xz stream " + at(stream_) + " has more or larger blocks than an index can list");
        stage_ = stage::block_header;
        return;
      case LZMA_MEM_ERROR:
        throw std::bad_alloc();
      case LZMA_DATA_ERROR: {
        std::string check = check_name(flags_.check);
        fail("the xz block " + at(block_start_) + " is corrupt" + (check.empty() ? "" : " or fails its " + check + " check") +
             ", " + at(in_.position()));
      }
      default:
        fail("the xz block " + at(block_start_) + " cannot be decoded (liblzma error " + std::to_string(ret) + ")");
    }
  }

  // From the start, the index is checked against the blocks; resumed, only read.
  void read_index() {
    // at_end() also refills, so the readers below get at least one byte; lzma_index_hash_decode()
    // treats empty input as an error. An index longer than the buffer is finished over several
    // calls, stage_ staying put meanwhile.
    if (in_.at_end()) in_.truncated();
    std::size_t used = 0;
    bool done;
    if (resumed_) {
      index_reader::result r = index_.feed(lz_, in_.data(), used, in_.available());
      if (r == index_reader::result::damaged) fail("the xz index " + at(block_start_) + " is corrupt");
      done = r == index_reader::result::done;
    } else {
      lzma_ret ret = lz_.lzma_index_hash_decode(hash_, in_.data(), &used, in_.available());
      if (ret != LZMA_OK && ret != LZMA_STREAM_END)
        fail("the xz index " + at(block_start_) + " is corrupt or does not match the stream's blocks");
      done = ret == LZMA_STREAM_END;
    }
    // Bytes past the index belong to the footer and stay in the input.
    in_.consume(used);
    if (done) stage_ = stage::footer;
  }

  void read_footer() {
    std::int64_t footer_start = in_.position();
    std::uint8_t f[LZMA_STREAM_HEADER_SIZE];
    in_.take(f, sizeof f);
    lzma_stream_flags footer;
    lzma_ret ret = lz_.lzma_stream_footer_decode(&footer, f);
    if (ret == LZMA_FORMAT_ERROR) fail("the xz stream footer " + at(footer_start) + " lacks its magic bytes");
    if (ret == LZMA_DATA_ERROR) fail("the xz stream footer " + at(footer_start) + " fails its CRC-32 check");
    if (ret != LZMA_OK) fail("the xz stream footer " + at(footer_start) + " has flags this liblzma does not know");
    // Compares version and check type. The header side has no backward_size, so the index length
    // needs its own test below.
    if (lz_.lzma_stream_flags_compare(&flags_, &footer) != LZMA_OK)
      fail("the xz stream footer " + at(footer_start) + " does not match its stream header");
    // Both lengths run from the indicator byte through the CRC-32, as backward_size does.
    lzma_vli index_size = resumed_ ? index_.size() : lz_.lzma_index_hash_size(hash_);
    if (footer.backward_size != index_size)
      fail("the xz stream footer " + at(footer_start) + " gives its index " + std::to_string(footer.backward_size) +
           " bytes, the index has " + std::to_string(index_size));
    // The next stream is read from its header, with a hash of its own.
    resumed_ = false;
    stage_ = stage::between;
  }

  [[noreturn]] void fail(const std::string& what) const { damaged(in_.name(), what); }

  input in_;
  const lzma_api& lz_;
  std::vector<access_point>* points_;
  // Counts bytes as they are decoded, so it may run ahead of offset(), which counts those already
  // read.
  std::int64_t decoded_;
  lzma_stream strm_ = LZMA_STREAM_INIT;
  lzma_index_hash* hash_ = nullptr;
  index_reader index_;            // a resumed stream's
  lzma_stream_flags flags_{};
  lzma_block block_{};            // lzma_block_decoder writes its sizes here at its end
  // One more than the longest chain, for the entry that marks its end.
  lzma_filter filters_[LZMA_FILTERS_MAX + 1];
  stage stage_ = stage::stream_header;
  std::int64_t stream_ = 0, block_start_ = 0;
  bool first_stream_ = true, resumed_ = false;
  int stalls_ = 0;
};

// The length is given because the magic ends in a zero byte, which would otherwise end the literal
// early. substr() clamps, so shorter input simply compares unequal.
bool shows_xz(std::string_view b) { return b.substr(0, 6) == std::string_view("\xFD\x37\x7A\x58\x5A\x00", 6); }

// The unnamed span goes unused: points fall where the volume's blocks begin, however far apart.
std::unique_ptr<stream_decoder> open_xz(byte_source& source, const std::string& name,
                                        std::vector<access_point>* points, std::int64_t) {
  return std::make_unique<xz_decoder>(source, name, points, 0);
}

// Passing point.offset as the start makes offset() count from the beginning of the whole decoded
// stream. No points are collected on this path, and a point that start_at_block() rejects throws
// before a decoder is returned.
std::unique_ptr<stream_decoder> resume_xz(byte_source& source, const access_point& point, const std::string& name) {
  auto d = std::make_unique<xz_decoder>(source, name, nullptr, point.offset);
  d->start_at_block(point);
  return d;
}

}  // namespace

const stream_format xz_format{compression::xz, "xz", shows_xz, open_xz, resume_xz, true};

}  // namespace tape::detail
