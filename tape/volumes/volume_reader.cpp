#include "volume_reader.h"

#include "archive_api.h"
#include "tape_error.h"
#include "volume_source.h"
#include "volume_stream.h"

#include <algorithm>
#include <clocale>
#include <cstring>
#include <locale.h>

namespace tape {

namespace {

member_kind kind_of(const archive_api& la, archive_entry* entry) {
  if (la.archive_entry_hardlink(entry) != nullptr) return member_kind::hardlink;
  switch (la.archive_entry_filetype(entry)) {
    case AE_IFREG: return member_kind::file;
    case AE_IFLNK: return member_kind::symlink;
    case AE_IFDIR: return member_kind::folder;
    case AE_IFCHR:
    case AE_IFBLK: return member_kind::device;
    case AE_IFIFO: return member_kind::fifo;
    default: return member_kind::other;
  }
}

// A zip member's data lies as one run when it is stored or deflated and not encrypted. Its
// local header follows what libarchive gives as the member's position, after the previous
// member's data descriptor when there is one; the header's own lengths say where the data
// begins. False when the header is not found or the data is encrypted or otherwise packed.
bool zip_data(const file_source& file, volume_entry& e) {
  std::string bytes = file.read_at(e.header_offset, 64);
  std::size_t at = bytes.find("PK\x03\x04");
  if (at == std::string::npos || at > 24 || bytes.size() < at + 30) return false;
  auto field = [&](std::size_t i) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[at + i])) |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[at + i + 1])) << 8;
  };
  if ((field(6) & 1) != 0) return false;  // encrypted
  unsigned method = field(8);
  if (method != 0 && method != 8) return false;
  e.header_offset += static_cast<std::int64_t>(at);
  e.data_offset = e.header_offset + 30 + field(26) + field(28);
  e.data_codec = method == 8 ? compression::deflate : compression::none;
  return true;
}

// libarchive gives a name in the locale's character set, and none when it cannot convert
// it: under TAPE's C locale, every name stored as UTF-8 that is not ASCII (a zip with the
// UTF-8 flag, a pax path=). Reading in C.UTF-8 gives those byte for byte, while names of
// formats without a character set (ustar, cpio) pass as stored either way.
void read_names_as_utf8() {
  static locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 != static_cast<locale_t>(0)) ::uselocale(utf8);
}

}  // namespace

volume_reader::volume_reader(byte_source& source, file_source* file, compression c, const std::string& name,
                             std::vector<access_point>* points, std::int64_t span)
    : la_(libarchive()), raw_(source), file_(file), compression_(c), name_(name), a_(la_.archive_read_new()),
      buffers_{std::unique_ptr<char[]>(new char[kCopyBlock]), std::unique_ptr<char[]>(new char[kCopyBlock])}, block_(file != nullptr && c == compression::none ? kScanBlock : kCopyBlock) {
  read_names_as_utf8();
  if (c != compression::none && decodes_itself(c)) decoder_ = open_stream(c, source, name, points, span);
  if (c == compression::other) la_.archive_read_support_filter_all(a_);
  la_.archive_read_support_format_all(a_);
  la_.archive_read_set_read_callback(a_, read_callback);
  if (file_ != nullptr && c == compression::none) {
    la_.archive_read_set_skip_callback(a_, skip_callback);
    la_.archive_read_set_seek_callback(a_, seek_callback);
  }
  la_.archive_read_set_callback_data(a_, this);
  if (la_.archive_read_open1(a_) != ARCHIVE_OK) {
    std::string why = la_.archive_error_string(a_) ? la_.archive_error_string(a_) : "unknown format";
    la_.archive_read_free(a_);
    if (source_failed_ && !source_damaged_) throw error(status::device, name_ + " could not be read: " + why);
    throw error(error::damage, name_ + " holds no archive TAPE can read: " + why);
  }
}

volume_reader::~volume_reader() { la_.archive_read_free(a_); }

long volume_reader::read_callback(archive* a, void* self, const void** block) {
  auto* r = static_cast<volume_reader*>(self);
  r->current_ ^= 1;
  char* buffer = r->buffers_[r->current_].get();
  *block = buffer;
  try {
    std::size_t n = r->decoder_ ? r->decoder_->read(buffer, r->block_) : r->raw_.read(buffer, r->block_);
    std::int64_t end = r->decoder_ ? r->decoder_->offset() : r->raw_.position();
    r->block_start_[r->current_] = end - static_cast<std::int64_t>(n);
    r->block_length_[r->current_] = n;
    if (r->tap_ && n > 0) r->tap_(buffer, n, r->block_start_[r->current_]);
    return static_cast<long>(n);
  } catch (const error& e) {
    r->source_damaged_ = e.is_damage();
    r->source_failed_ = true;
    r->la_.archive_set_error(a, EIO, "%s", e.what());
    return -1;
  }
}

std::int64_t volume_reader::skip_callback(archive*, void* self, std::int64_t request) {
  auto* r = static_cast<volume_reader*>(self);
  // Never past the end, so a cut-off archive is reported as such.
  std::int64_t at = r->file_->position();
  std::int64_t skipped = std::max<std::int64_t>(0, std::min<std::int64_t>(request, r->file_->size() - at));
  r->file_->seek(at + skipped);
  return skipped;
}

std::int64_t volume_reader::seek_callback(archive* a, void* self, std::int64_t offset, int whence) {
  auto* r = static_cast<volume_reader*>(self);
  std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? r->file_->position() : r->file_->size();
  if (base + offset < 0) {
    r->la_.archive_set_error(a, EINVAL, "seek before the start");
    return ARCHIVE_FATAL;
  }
  r->file_->seek(base + offset);
  return base + offset;
}

void volume_reader::fail(const std::string& doing) const {
  const char* why = la_.archive_error_string(a_);
  std::string message = name_ + " " + doing + ": " + (why ? why : "unknown error");
  // What libarchive finds wrong is damage; what the source failed with keeps its own kind.
  if (source_failed_ && !source_damaged_) throw error(status::device, message);
  throw error(error::damage, message);
}

bool volume_reader::next(volume_entry& e) {
  if (ended_) return false;
  int rc = la_.archive_read_next_header(a_, &entry_);
  if (rc == ARCHIVE_EOF) {
    ended_ = true;
    return false;
  }
  // A warning here is about the header's text (a name in another character set): the
  // member is still whole.
  if (rc < ARCHIVE_WARN) fail("could not be read");
  e = volume_entry{};
  // A name libarchive cannot give in TAPE's locale (C: ASCII) comes as none; its UTF-8 form
  // is then the name as stored (a zip's with the UTF-8 flag, a pax path=).
  const char* name = la_.archive_entry_pathname(entry_);
  if (name == nullptr) name = la_.archive_entry_pathname_utf8(entry_);
  e.name = name ? name : "";
  e.kind = kind_of(la_, entry_);
  const char* link = la_.archive_entry_hardlink(entry_);
  if (link == nullptr) link = la_.archive_entry_hardlink_utf8(entry_);
  const char* target = la_.archive_entry_symlink(entry_);
  if (target == nullptr) target = la_.archive_entry_symlink_utf8(entry_);
  if (link != nullptr) e.link = link;
  else if (target != nullptr) e.link = target;
  e.size = la_.archive_entry_size_is_set(entry_) ? la_.archive_entry_size(entry_) : 0;
  // A header whose size reads below zero would restore as an empty file.
  if (e.size < 0) throw error(error::damage, name_ + " is damaged: the header of " + e.name + " gives a size below zero");
  if (la_.archive_entry_mtime_is_set(entry_)) {
    e.mtime = la_.archive_entry_mtime(entry_);
    e.mtime_nsec = la_.archive_entry_mtime_nsec(entry_);
  }
  e.dev = static_cast<std::int64_t>(la_.archive_entry_dev(entry_));
  e.ino = la_.archive_entry_ino64(entry_);
  e.nlink = la_.archive_entry_nlink(entry_);
  e.header_offset = la_.archive_read_header_position(a_);

  bool has_data = (e.kind == member_kind::file || e.kind == member_kind::hardlink) && e.size > 0;
  int base = la_.archive_format(a_) & ARCHIVE_FORMAT_BASE_MASK;
  if (!has_data || la_.archive_entry_sparse_count(entry_) > 0) return true;
  if (base == ARCHIVE_FORMAT_TAR || base == ARCHIVE_FORMAT_CPIO) {
    e.data_offset = la_.archive_filter_bytes(a_, 0);
  } else if (base == ARCHIVE_FORMAT_ZIP && file_ != nullptr && compression_ == compression::none) {
    zip_data(*file_, e);
  }
  return true;
}

void volume_reader::read_data(const data_sink& sink) {
  while (true) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int rc = la_.archive_read_data_block(a_, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) return;
    // libarchive tells a zip or 7-Zip member that fails its CRC with a warning.
    if (rc != ARCHIVE_OK) fail("is damaged");
    sink(static_cast<const char*>(block), size, offset);
  }
}

void volume_reader::read_to_end() {
  block_ = kCopyBlock;
  volume_entry ignored;
  while (next(ignored)) {
  }
  if (decoder_) {
    while (decoder_->read(buffers_[current_ ^ 1].get(), kCopyBlock) > 0) {
    }
  }
}

void volume_reader::tap(data_sink sink) {
  tap_ = std::move(sink);
  for (int i : {current_ ^ 1, current_})
    if (block_start_[i] >= 0 && block_length_[i] > 0) tap_(buffers_[i].get(), block_length_[i], block_start_[i]);
}

std::string volume_reader::header_bytes(const volume_entry& e) const {
  if (e.header_offset < 0 || e.data_offset <= e.header_offset) return {};
  auto length = static_cast<std::size_t>(e.data_offset - e.header_offset);
  if (file_ != nullptr && compression_ == compression::none) return file_->read_at(e.header_offset, length);
  std::string bytes;
  std::int64_t at = e.header_offset;
  for (int i : {current_ ^ 1, current_}) {
    std::int64_t start = block_start_[i], end = start + static_cast<std::int64_t>(block_length_[i]);
    if (start < 0 || at < start || at >= end) continue;
    std::int64_t stop = std::min(end, e.data_offset);
    bytes.append(buffers_[i].get() + (at - start), static_cast<std::size_t>(stop - at));
    at = stop;
  }
  if (at != e.data_offset) return {};
  return bytes;
}

std::string volume_reader::format_name() const {
  const char* name = la_.archive_format_name(a_);
  return name ? name : "";
}

std::int64_t volume_reader::decoded_bytes() const { return la_.archive_filter_bytes(a_, 0); }

}  // namespace tape
