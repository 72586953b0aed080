// A restore's reader of plain tar: ustar and pax headers (path=, linkpath=, size=, mtime=),
// GNU long names (L, K), v7 headers; file, hard link, symbolic link, folder, device and FIFO
// members; a decoded stream from TAPE's own decoders or an archive file's bytes, whose data
// is passed over by seeking. Each header's checksum is checked. Anything else (another
// format, a sparse or multi-volume member, base-256 sizes beyond reason, a header whose
// checksum fails, a volume that ends inside a member) throws not_plain_tar, and the volume
// is read again with libarchive, which says what is wrong with it in its own words.
#include "member_reader.h"

#include "tape_error.h"
#include "volume_source.h"
#include "volume_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace tape {

namespace {

constexpr std::size_t kBlock = 512;

// The rows of the header kinds this reader knows: what each member is, and whether it may
// carry data.
struct type_row {
  char flag;
  member_kind kind;
  bool data;
};
constexpr type_row kTypes[] = {
    {'0', member_kind::file, true},    {'\0', member_kind::file, true},   {'7', member_kind::file, true},
    {'1', member_kind::hardlink, false}, {'2', member_kind::symlink, false}, {'3', member_kind::device, false},
    {'4', member_kind::device, false}, {'5', member_kind::folder, false}, {'6', member_kind::fifo, false},
};

const type_row* type_of(char flag) {
  for (const auto& row : kTypes)
    if (row.flag == flag) return &row;
  return nullptr;
}

[[noreturn]] void other() { throw not_plain_tar{}; }

// An octal field (NUL or blank ended), or a base-256 one (its first byte's high bit set).
std::int64_t number(const char* field, std::size_t size) {
  auto* p = reinterpret_cast<const unsigned char*>(field);
  if ((p[0] & 0x80) != 0) {
    if (p[0] != 0x80) other();  // negative, or too large for 63 bits
    std::int64_t n = 0;
    for (std::size_t i = 1; i < size; ++i) {
      if (n > (INT64_MAX >> 8)) other();
      n = (n << 8) | p[i];
    }
    return n;
  }
  std::size_t i = 0;
  while (i < size && p[i] == ' ') ++i;
  std::int64_t n = 0;
  bool digits = false;
  for (; i < size && p[i] >= '0' && p[i] <= '7'; ++i) {
    if (n > (INT64_MAX >> 3)) other();
    n = n * 8 + (p[i] - '0');
    digits = true;
  }
  // After the digits only blanks and NULs, as libarchive asks of a header it reads.
  for (; i < size; ++i)
    if (p[i] != ' ' && p[i] != '\0') other();
  return digits ? n : 0;
}

std::string text(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

bool all_zero(const char* block) {
  for (std::size_t i = 0; i < kBlock; ++i)
    if (block[i] != 0) return false;
  return true;
}

// The header's checksum, counted with its own field as blanks, unsigned or signed.
bool checksum_holds(const char* h) {
  std::int64_t want = number(h + 148, 8);
  std::int64_t sum_unsigned = 0, sum_signed = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    char c = i >= 148 && i < 156 ? ' ' : h[i];
    sum_unsigned += static_cast<unsigned char>(c);
    sum_signed += static_cast<signed char>(c);
  }
  return want == sum_unsigned || want == sum_signed;
}

std::int64_t padded(std::int64_t size) { return (size + static_cast<std::int64_t>(kBlock) - 1) / kBlock * kBlock; }

class tar_members final : public member_reader {
 public:
  tar_members(byte_source& source, file_source* file, compression c, const std::string& name)
      : raw_(source), file_(c == compression::none ? file : nullptr), name_(name), buffer_(new char[kBufferSize]) {
    if (c != compression::none) decoder_ = open_stream(c, source, name);
  }

  bool next(volume_entry& e) override {
    skip_rest();
    std::string long_name, long_link;
    bool have_long_name = false, have_long_link = false;
    std::string pax_path, pax_link;
    std::int64_t pax_size = -1;
    std::optional<std::int64_t> pax_mtime;
    std::int64_t pax_nsec = 0;
    while (true) {
      char h[kBlock];
      std::int64_t at = offset_;
      if (!read_fully(h, kBlock)) {
        if (offset_ == at) return false;  // the volume ends between members: no end blocks
        other();
      }
      if (all_zero(h)) return false;
      if (!checksum_holds(h)) other();
      char flag = h[156];
      std::int64_t size = number(h + 124, 12);
      if (flag == 'L' || flag == 'K') {
        if (size > (1 << 20)) other();
        std::string value(static_cast<std::size_t>(size), '\0');
        if (!read_fully(value.data(), value.size()) || !skip(padded(size) - size)) other();
        value.resize(strnlen(value.data(), value.size()));
        (flag == 'L' ? long_name : long_link) = value;
        (flag == 'L' ? have_long_name : have_long_link) = true;
        continue;
      }
      if (flag == 'x' || flag == 'g') {
        if (size > (1 << 20)) other();
        std::string records(static_cast<std::size_t>(size), '\0');
        if (!read_fully(records.data(), records.size()) || !skip(padded(size) - size)) other();
        if (flag == 'x') pax(records, pax_path, pax_link, pax_size, pax_mtime, pax_nsec);
        continue;
      }
      const type_row* type = type_of(flag);
      if (type == nullptr) other();
      e = volume_entry{};
      e.header_offset = at;
      // GNU's magic is "ustar  \0"; any other that starts "ustar" is read as POSIX, prefix
      // and all, as libarchive reads it.
      bool gnu = std::memcmp(h + 257, "ustar  \0", 8) == 0;
      bool posix = !gnu && std::memcmp(h + 257, "ustar", 5) == 0;
      // A GNU header's offset, sparse map and real size (old-style sparse members and
      // multi-volume parts) make libarchive read its data otherwise: left to it.
      if (gnu && std::any_of(h + 369, h + 495, [](char b) { return b != 0; })) other();
      std::string stored = text(h, 100);
      std::string prefix = posix ? text(h + 345, 155) : std::string();
      // The prefix and the name with one '/' between them, as libarchive joins them.
      std::string joined = prefix.empty() ? stored : prefix + (prefix.back() == '/' ? "" : "/") + stored;
      e.name = !pax_path.empty() ? pax_path : have_long_name ? long_name : joined;
      std::string link = !pax_link.empty() ? pax_link : have_long_link ? long_link : text(h + 157, 100);
      e.kind = type->kind;
      // A file whose name ends in '/' is a folder, as old tars wrote folders and libarchive
      // reads them; one with data is left to libarchive.
      if (e.kind == member_kind::file && !e.name.empty() && e.name.back() == '/') {
        if ((pax_size >= 0 ? pax_size : size) != 0) other();
        e.kind = member_kind::folder;
      }
      if (e.kind == member_kind::hardlink || e.kind == member_kind::symlink) e.link = link;
      e.size = pax_size >= 0 ? pax_size : size;
      if (!type->data && e.size != 0) other();  // a hard link with its data (pax allows it): libarchive knows
      e.mtime = pax_mtime ? *pax_mtime : number(h + 136, 12);
      e.mtime_nsec = pax_mtime ? pax_nsec : 0;
      e.data_offset = e.size > 0 ? offset_ : -1;
      left_ = e.size;
      padding_ = padded(e.size) - e.size;
      return true;
    }
  }

  void read_data(const volume_reader::data_sink& sink) override {
    std::int64_t done = 0;
    while (left_ > 0) {
      std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left_, static_cast<std::int64_t>(block_)));
      std::size_t n = read_some(buffer_.get(), want);
      if (n == 0)
        throw error(status::device, name_ + " is damaged: it ends inside a member, " + std::to_string(done) +
                                        " bytes into its data");
      sink(buffer_.get(), n, done);
      done += static_cast<std::int64_t>(n);
      left_ -= static_cast<std::int64_t>(n);
    }
  }

  void read_to_end() override {
    if (!decoder_) return;
    while (decoder_->read(buffer_.get(), kBufferSize) > 0) {
    }
  }

  void copying() override { block_ = kBufferSize; }

 private:
  static constexpr std::size_t kBufferSize = 256 * 1024;

  // Reads the records of a pax header: "LENGTH key=value\n" each.
  static void pax(std::string_view r, std::string& path, std::string& link, std::int64_t& size,
                  std::optional<std::int64_t>& mtime, std::int64_t& nsec) {
    while (!r.empty()) {
      std::size_t space = r.find(' ');
      if (space == std::string_view::npos) other();
      std::size_t length = 0;
      for (char c : r.substr(0, space)) {
        if (c < '0' || c > '9') other();
        length = length * 10 + static_cast<std::size_t>(c - '0');
      }
      if (length <= space + 1 || length > r.size() || r[length - 1] != '\n') other();
      std::string_view record = r.substr(space + 1, length - space - 2);
      r.remove_prefix(length);
      std::size_t eq = record.find('=');
      if (eq == std::string_view::npos) other();
      std::string_view key = record.substr(0, eq), value = record.substr(eq + 1);
      value = value.substr(0, value.find('\0'));  // a name ends at a NUL, as libarchive reads it
      if (key == "path") path = value;
      else if (key == "linkpath") link = value;
      else if (key == "size") size = decimal(value);
      else if (key == "mtime") {
        std::size_t dot = value.find('.');
        mtime = decimal(value.substr(0, dot));
        nsec = 0;
        if (dot != std::string_view::npos) {
          std::string digits(value.substr(dot + 1, 9));
          digits.resize(9, '0');
          nsec = decimal(digits);
        }
      } else if (key.substr(0, 11) == "GNU.sparse." || key.substr(0, 11) == "GNU.volume.") {
        other();  // sparse members and multi-volume archives are libarchive's
      }
    }
  }

  static std::int64_t decimal(std::string_view digits) {
    if (digits.empty() || digits.size() > 18) other();
    std::int64_t n = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') other();
      n = n * 10 + (c - '0');
    }
    return n;
  }

  std::size_t read_some(char* into, std::size_t size) {
    std::size_t n = decoder_ ? decoder_->read(into, size) : raw_.read(into, size);
    offset_ += static_cast<std::int64_t>(n);
    return n;
  }
  bool read_fully(char* into, std::size_t size) {
    for (std::size_t got = 0; got < size;) {
      std::size_t n = read_some(into + got, size - got);
      if (n == 0) return false;
      got += n;
    }
    return true;
  }
  // Passes over `count` bytes: by seeking in an archive file that is not compressed.
  bool skip(std::int64_t count) {
    if (count <= 0) return true;
    if (file_ != nullptr) {
      if (offset_ + count > file_->size()) return false;
      offset_ += count;
      file_->seek(offset_);
      return true;
    }
    if (decoder_) {
      std::int64_t before = decoder_->offset();
      bool whole = decoder_->skip(count);
      offset_ += decoder_->offset() - before;
      return whole;
    }
    while (count > 0) {
      std::size_t n = read_some(buffer_.get(), static_cast<std::size_t>(std::min<std::int64_t>(count, kBufferSize)));
      if (n == 0) return false;
      count -= static_cast<std::int64_t>(n);
    }
    return true;
  }
  // The rest of the current member's data and its padding.
  void skip_rest() {
    if (!skip(left_ + padding_)) other();
    left_ = padding_ = 0;
  }

  byte_source& raw_;
  file_source* file_;
  std::string name_;
  std::unique_ptr<stream_decoder> decoder_;
  std::unique_ptr<char[]> buffer_;
  std::size_t block_ = kBlock * 8;
  std::int64_t offset_ = 0;   // in the decoded stream
  std::int64_t left_ = 0;     // of the current member's data
  std::int64_t padding_ = 0;  // after it
};

// libarchive's reader as a member reader.
class archive_members final : public member_reader {
 public:
  archive_members(byte_source& source, file_source* file, compression c, const std::string& name)
      : r_(source, file, c, name) {}
  bool next(volume_entry& e) override { return r_.next(e); }
  void read_data(const volume_reader::data_sink& sink) override { r_.read_data(sink); }
  void read_to_end() override { r_.read_to_end(); }
  void copying() override { r_.copying(); }

 private:
  volume_reader r_;
};

}  // namespace

std::unique_ptr<member_reader> open_member_reader(byte_source& source, file_source* file, compression c,
                                                  const std::string& name, bool plain_tar) {
  if (plain_tar && c != compression::other && c != compression::deflate)
    return std::make_unique<tar_members>(source, file, c, name);
  return std::make_unique<archive_members>(source, file, c, name);
}

}  // namespace tape
