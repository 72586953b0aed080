// The rows of what TAPE does not decompress: a volume of no compression, whose bytes pass as
// they are (and resume at any byte), and the compressions only libarchive reads (lz4, lzip,
// lzma, compress, lrzip, lzop), known by their magic so a reader hands them to it.
#include "stream_private.h"

namespace tape::detail {

namespace {

bool starts_with(std::string_view bytes, std::string_view magic) { return bytes.substr(0, magic.size()) == magic; }

// A volume of no compression: the source's bytes as they are.
class plain_decoder final : public stream_decoder {
 public:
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

std::unique_ptr<stream_decoder> open_plain(byte_source& source, const std::string&, std::vector<access_point>*,
                                           std::int64_t) {
  return std::make_unique<plain_decoder>(source, 0);
}

std::unique_ptr<stream_decoder> resume_plain(byte_source& source, const access_point& point, const std::string&) {
  return std::make_unique<plain_decoder>(source, point.offset);
}

// The header of `lzma --format=lzma` (lzma_alone): properties 0x5D, a dictionary of 2^n or
// 2^n + 2^(n-1) bytes from 4 KiB to 1.5 GiB, and a length that is unknown (all ones) or
// under 2^56. A tar member named "]" has a dictionary of 0 and is not taken.
bool lzma_alone(std::string_view b) {
  if (b.size() < 13 || static_cast<unsigned char>(b[0]) != 0x5D) return false;
  std::uint32_t dict = le32(b, 1);
  bool power = false;
  for (int n = 12; n <= 30 && !power; ++n) {
    std::uint32_t p = std::uint32_t{1} << n;
    power = dict == p || dict == p + (p >> 1);
  }
  if (!power) return false;
  if (b.substr(5, 8) == std::string_view("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8)) return true;
  return static_cast<unsigned char>(b[12]) == 0;
}

// lz4 frames (after any skippable frames, which lz4 shares with zstd), lzip, compress,
// lrzip, lzop, lzma.
bool shows_other(std::string_view b) {
  std::size_t at = after_skippable_frames(b);
  if (at != std::string_view::npos && b.size() >= at + 4 && (le32(b, at) == 0x184D2204u || le32(b, at) == 0x184C2102u))
    return true;
  return starts_with(b, "LZIP") || starts_with(b, "\x1F\x9D") || starts_with(b, "LRZI") ||
         starts_with(b, std::string_view("\x89\x4C\x5A\x4F\x00\x0D\x0A\x1A\x0A", 9)) || lzma_alone(b);
}

}  // namespace

const stream_format none_format{compression::none, "none", nullptr, open_plain, resume_plain, false};
const stream_format other_format{compression::other, "other", shows_other, nullptr, nullptr, false};

}  // namespace tape::detail
