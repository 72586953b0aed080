#include "upload_check.h"

#include <archive.h>
#include <archive_entry.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <zlib.h>

#include "dos_name.h"
#include "dos_path.h"

namespace {

constexpr const char* kDescriptionNames[] = {"FILE_ID.DIZ", "DESC.SDI"};
constexpr std::size_t kDescriptionMost = 64 * 1024;  // far more than ten lines of 45
constexpr std::size_t kBlock = 1 << 20;
constexpr int kUnrecognised = EILSEQ;  // libarchive's errno for "no format of the kinds" on Linux

// A member at the archive's top that holds its description.
bool description_member(std::string_view path) {
  if (path.substr(0, 2) == "./") path.remove_prefix(2);
  if (path.find_first_of("/\\") != std::string_view::npos) return false;
  for (const char* n : kDescriptionNames)
    if (dos::same_name(path, n)) return true;
  return false;
}

struct file_close {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// libarchive inflates a gzip stream without checking its CRC-32 and length at the end: zlib
// checks each member here, before libarchive reads the archive inside. Empty when whole,
// and when the file is no gzip stream.
std::string gzip_damage(const std::string& path) {
  std::unique_ptr<std::FILE, file_close> f(std::fopen(path.c_str(), "rb"));
  if (!f) return {};
  std::string in(kBlock, '\0'), out(kBlock, '\0');
  std::size_t got = std::fread(in.data(), 1, in.size(), f.get());
  if (got < 2 || static_cast<unsigned char>(in[0]) != 0x1F || static_cast<unsigned char>(in[1]) != 0x8B) return {};
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return "no memory to read it";
  std::unique_ptr<z_stream, int (*)(z_stream*)> end(&z, inflateEnd);
  unsigned long long before = 0;  // input bytes of the blocks already used up
  z.next_in = reinterpret_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(got);
  bool in_member = true;
  for (;;) {
    if (z.avail_in == 0) {
      before += got;
      got = std::fread(in.data(), 1, in.size(), f.get());
      if (got == 0) break;
      z.next_in = reinterpret_cast<Bytef*>(in.data());
      z.avail_in = static_cast<uInt>(got);
    }
    if (!in_member) {  // after a member: another, or zeros that pad the end
      if (*z.next_in == 0) {
        ++z.next_in;
        --z.avail_in;
        continue;
      }
      inflateReset(&z);
      in_member = true;
    }
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) in_member = false;
    else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      char at[32];
      std::snprintf(at, sizeof at, "%llu", before + (got - z.avail_in));
      return std::string("its gzip stream is damaged at byte ") + at + ": " + (z.msg != nullptr ? z.msg : "bad data");
    }
  }
  if (std::ferror(f.get())) return std::string("it cannot be read: ") + std::strerror(errno);
  return in_member ? "its gzip stream is cut short" : "";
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
    if (archive_errno(a.get()) == kUnrecognised) return out;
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
    if (first && rc < ARCHIVE_WARN && archive_errno(a.get()) == kUnrecognised && archive_format(a.get()) == 0) {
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
    bool keep_text = want_description && out.description.empty() && description_member(member);
    std::string text;
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      rc = archive_read_data_block(a.get(), &block, &size, &offset);
      if (rc == ARCHIVE_EOF) break;
      // A failed CRC is only a warning to libarchive; here it is damage.
      if (rc != ARCHIVE_OK) {
        out.damage = error_of(a.get(), ("its member " + member + " is damaged").c_str());
        return out;
      }
      if (keep_text && text.size() < kDescriptionMost)
        text.append(static_cast<const char*>(block), std::min(size, kDescriptionMost - text.size()));
    }
    if (keep_text) out.description = text;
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
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c == 0x1A) break;  // Ctrl-Z ends a DOS text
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
