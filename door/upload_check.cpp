#include "upload_check.h"

#include <archive.h>
#include <archive_entry.h>
#include <algorithm>
#include <memory>

#include "dos_path.h"

namespace {

constexpr const char* kDescriptionNames[] = {"FILE_ID.DIZ", "DESC.SDI"};
constexpr std::size_t kDescriptionMost = 64 * 1024;  // far more than ten lines of 45
constexpr std::size_t kBlock = 1 << 20;

// A member at the archive's top that holds its description.
bool description_member(std::string_view path) {
  if (path.substr(0, 2) == "./") path.remove_prefix(2);
  if (path.find_first_of("/\\") != std::string_view::npos) return false;
  for (const char* n : kDescriptionNames)
    if (dos::same_name(path, n)) return true;
  return false;
}

struct reader_free {
  void operator()(archive* a) const { archive_read_free(a); }
};

std::string error_of(archive* a, const char* what) {
  const char* e = archive_error_string(a);
  return std::string(what) + (e != nullptr ? std::string(": ") + e : std::string());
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
  if (archive_read_open_filename(a.get(), host_path.c_str(), kBlock) != ARCHIVE_OK) return out;  // no archive
  archive_entry* entry = nullptr;
  bool first = true;
  for (;;) {
    int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (first && rc < ARCHIVE_WARN) return out;  // none of the kinds: taken as any other file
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
  if (first) out.archive = true;  // an archive with no member is whole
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
