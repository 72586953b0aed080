/*
 * Builds a whole archive in one string through libarchive's streaming writer. The format and
 * filter are set first, then the writer is opened on a callback that appends its output to the
 * string, then each member goes in as a header followed by its data. Closing comes last, before
 * the string is returned.
 */
#include "demo_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <memory>
#include <stdexcept>

namespace demo {

namespace {

// Returning the full size tells libarchive that the whole block was taken.
la_ssize_t append(archive*, void* out, const void* buffer, size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(buffer), size);
  return static_cast<la_ssize_t>(size);
}

struct writer_free {
  void operator()(archive* a) const { archive_write_free(a); }
};

// Even ARCHIVE_WARN throws here, as any result but ARCHIVE_OK counts as failure.
void check(archive* a, int result, const char* what) {
  if (result != ARCHIVE_OK) throw std::runtime_error(std::string(what) + ": " + archive_error_string(a));
}

}  // namespace

std::string archive_bytes(archive_kind kind, const std::vector<archive_member>& members) {
  std::unique_ptr<archive, writer_free> owner(archive_write_new());
  archive* a = owner.get();
  if (kind == archive_kind::zip) {
    check(a, archive_write_set_format_zip(a), "zip format");
  } else {
    check(a, archive_write_set_format_ustar(a), "tar format");
    if (kind == archive_kind::tar_gzip) check(a, archive_write_add_filter_gzip(a), "gzip filter");
  }
  // A zip has no blocks; a tar keeps its usual 10240-byte ones, as tar(1) writes them.
  if (kind == archive_kind::zip) check(a, archive_write_set_bytes_in_last_block(a, 1), "zip blocking");
  std::string out;
  check(a, archive_write_open2(a, &out, nullptr, append, nullptr, nullptr), "opening the archive");
  for (const archive_member& m : members) {
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> e(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(e.get(), m.name.c_str());
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_perm(e.get(), 0644);
    // The size must be known before the header is written, because tar stores it ahead of the
    // data.
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(m.data.size()));
    archive_entry_set_mtime(e.get(), m.mtime, 0);
    check(a, archive_write_header(a, e.get()), m.name.c_str());
    if (!m.data.empty() &&
        archive_write_data(a, m.data.data(), m.data.size()) != static_cast<la_ssize_t>(m.data.size()))
      throw std::runtime_error(m.name + ": " + archive_error_string(a));
  }
  // Closing writes the archive's end and flushes what is still buffered, so out is complete only
  // after this.
  check(a, archive_write_close(a), "closing the archive");
  return out;
}

}  // namespace demo
