#include "upload_check.h"

#include <archive.h>
#include <archive_entry.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "dos_name.h"
#include "dos_path.h"
#include "stream_decoder.h"

namespace {

constexpr const char* kDescriptionNames[] = {"FILE_ID.DIZ", "DESC.SDI"};
constexpr std::size_t kDescriptionMost = 64 * 1024;  // far more than ten lines of 45
constexpr std::size_t kBlock = 1 << 20;
// libarchive's ARCHIVE_ERRNO_FILE_FORMAT on Linux (its header leaves the value out): "no
// format of the kinds" when opening, a method it cannot decode when reading a member.
constexpr int kFileFormat = EILSEQ;

// The description file's name, upper case, when the member at the archive's top holds it;
// else null.
const char* description_member(std::string_view path) {
  if (path.substr(0, 2) == "./") path.remove_prefix(2);
  if (path.find_first_of("/\\") != std::string_view::npos) return nullptr;
  for (const char* n : kDescriptionNames)
    if (dos::same_name(path, n)) return n;
  return nullptr;
}

struct file_close {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The upload's bytes in order, for the gzip decoder; a read that fails throws its errno.
class upload_source final : public tape::byte_source {
 public:
  explicit upload_source(std::FILE* f) : f_(f) {}
  std::size_t read(char* buffer, std::size_t size) override {
    std::size_t n = std::fread(buffer, 1, size, f_);
    if (n == 0 && std::ferror(f_)) throw read_failed{errno};
    at_ += static_cast<std::int64_t>(n);
    return n;
  }
  std::int64_t position() const override { return at_; }
  struct read_failed {
    int error;
  };

 private:
  std::FILE* f_;
  std::int64_t at_ = 0;
};

// libarchive inflates a gzip stream without checking its CRC-32 and length at the end:
// TAPE's gzip decoder reads it through, every member's checks with it, before libarchive
// reads the archive inside. Empty when whole, and when the file is no gzip stream.
std::string gzip_damage(const std::string& path) {
  std::unique_ptr<std::FILE, file_close> f(std::fopen(path.c_str(), "rb"));
  if (!f) return {};
  char magic[2];
  if (std::fread(magic, 1, 2, f.get()) != 2 || tape::sniff(std::string_view(magic, 2)) != tape::compression::gzip)
    return {};
  std::rewind(f.get());
  upload_source source(f.get());
  try {
    auto d = tape::open_decoder(tape::compression::gzip, source, "its gzip stream");
    std::unique_ptr<char[]> out(new char[kBlock]);
    while (d->read(out.get(), kBlock) > 0) {
    }
  } catch (const tape::stream_error& e) {
    return e.what();
  } catch (const upload_source::read_failed& e) {
    return std::string("it cannot be read: ") + std::strerror(e.error);
  }
  return {};
}

struct reader_free {
  void operator()(archive* a) const { archive_read_free(a); }
};

std::string error_of(archive* a, const char* what) {
  const char* e = archive_error_string(a);
  return std::string(what) + (e != nullptr ? std::string(": ") + e : std::string());
}

// A compressed file in which libarchive found no archive: its compression read to the end
// (and a gzip stream's CRC checked). Empty when that is whole: a compressed file of another
// kind, taken as it is.
std::string compression_damage(const std::string& path) {
  std::unique_ptr<archive, reader_free> a(archive_read_new());
  if (!a) return "no memory to read it";
  archive_read_support_filter_all(a.get());
  archive_read_support_format_raw(a.get());
  archive_entry* entry = nullptr;
  if (archive_read_open_filename(a.get(), path.c_str(), kBlock) != ARCHIVE_OK ||
      archive_read_next_header(a.get(), &entry) != ARCHIVE_OK)
    return error_of(a.get(), "its compressed data cannot be read");
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  int rc;
  while ((rc = archive_read_data_block(a.get(), &block, &size, &offset)) == ARCHIVE_OK) {
  }
  if (rc != ARCHIVE_EOF) return error_of(a.get(), "its compressed data is damaged");
  return gzip_damage(path);
}

}  // namespace

upload_check check_upload(const std::string& host_path, bool want_description) {
  upload_check out;
  std::unique_ptr<archive, reader_free> a(archive_read_new());
  if (!a) {
    out.damage = "no memory to read it";
    return out;
  }
  // The kinds callers upload; not libarchive's every format (mtree and raw would read any
  // text as one).
  archive_read_support_filter_all(a.get());
  for (auto support : {archive_read_support_format_zip, archive_read_support_format_7zip, archive_read_support_format_rar,
                       archive_read_support_format_rar5, archive_read_support_format_lha, archive_read_support_format_tar})
    support(a.get());
  if (archive_read_open_filename(a.get(), host_path.c_str(), kBlock) != ARCHIVE_OK) {
    // A compression it knows, cut short or damaged where libarchive first reads ahead, or a
    // file that cannot be read at all; else no archive.
    if (archive_errno(a.get()) == kFileFormat) return out;
    out.archive = true;
    out.damage = error_of(a.get(), "it cannot be read");
    return out;
  }
  archive_entry* entry = nullptr;
  bool first = true;
  for (;;) {
    int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    // None of the kinds: another file, unless it is compressed and its compression fails
    // (libarchive then finds no kind in what it could read of it).
    if (first && rc < ARCHIVE_WARN && archive_errno(a.get()) == kFileFormat && archive_format(a.get()) == 0) {
      if (archive_filter_count(a.get()) <= 1) return out;
      out.damage = compression_damage(host_path);
      out.archive = !out.damage.empty();
      return out;
    }
    out.archive = true;
    first = false;
    if (rc < ARCHIVE_WARN) {
      out.damage = error_of(a.get(), "its member list is damaged");
      return out;
    }
    std::string member = archive_entry_pathname(entry) != nullptr ? archive_entry_pathname(entry) : "";
    if (archive_entry_is_encrypted(entry)) continue;  // nothing to check it with
    const char* description_name = description_member(member);
    bool keep_text = want_description && out.description.empty() && description_name != nullptr;
    std::string text;
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      rc = archive_read_data_block(a.get(), &block, &size, &offset);
      if (rc == ARCHIVE_EOF) break;
      // A method it cannot decode: libarchive fails this member only and reads on past it.
      if (rc == ARCHIVE_FAILED && archive_errno(a.get()) == kFileFormat) {
        out.unchecked.push_back(member);
        keep_text = false;
        break;
      }
      // A failed CRC is only a warning to libarchive, cut data fatal; here both are damage.
      if (rc != ARCHIVE_OK) {
        out.damage = error_of(a.get(), ("its member " + member + " is damaged").c_str());
        return out;
      }
      if (keep_text && text.size() < kDescriptionMost)
        text.append(static_cast<const char*>(block), std::min(size, kDescriptionMost - text.size()));
    }
    if (keep_text) {
      out.description = text;
      out.description_name = description_name;
    }
  }
  out.archive = true;  // an archive with no member is whole too
  if (archive_filter_code(a.get(), 0) == ARCHIVE_FILTER_GZIP) out.damage = gzip_damage(host_path);
  return out;
}

std::vector<std::string> description_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  auto end_line = [&] {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.find_first_not_of(' ') != std::string::npos && lines.size() < kDescriptionLines) lines.push_back(line);
    line.clear();
  };
  // Where an ANSI sequence (ESC '[', parameter and intermediate bytes, a final byte) stands:
  // none, just after ESC, or inside one. A DIZ drawn in colours keeps only its words.
  enum { text_byte, after_escape, in_sequence } at = text_byte;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c == 0x1A) break;  // Ctrl-Z ends a DOS text
    if (at == after_escape && c == '[') {
      at = in_sequence;
      continue;
    }
    if (at == in_sequence && c >= 0x20 && c <= 0x7E) {
      if (c >= 0x40) at = text_byte;  // its final byte
      continue;
    }
    at = c == 0x1B ? after_escape : text_byte;  // a lone ESC is dropped with the control bytes
    if (c == '\n') {
      end_line();
      continue;
    }
    if (c == '\t') c = ' ';
    if (c < 0x20 || c == 0x7F) continue;
    if (line.size() < kDescriptionColumns) line += static_cast<char>(c);
  }
  end_line();
  return lines;
}
