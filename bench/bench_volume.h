// The test volumes of the TAPE benchmarks: a tar of text-like members written with
// libarchive, plain or through one of its filters (gzip, as tar -czf writes it).
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include "bench_run.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace bench_volume {

inline std::string member_name(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "files/f%04d.bin", i);
  return name;
}

// `members` members of `member_bytes` each, files/f0001.bin on; false (said) when it fails.
inline bool write_volume(const std::filesystem::path& path, const char* filter, int members, std::size_t member_bytes) {
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  if (filter != nullptr) archive_write_add_filter_by_name(a, filter);
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) {
    std::fprintf(stderr, "bench: %s: %s\n", path.c_str(), archive_error_string(a));
    archive_write_free(a);
    return false;
  }
  std::string data;
  for (int i = 1; i <= members; ++i) {
    bench_run::fill_text(data, member_bytes, static_cast<unsigned>(i));
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, member_name(i).c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_entry_set_mtime(e, 946684800 + i, 0);
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
  bool ok = archive_write_close(a) == ARCHIVE_OK;
  archive_write_free(a);
  return ok;
}

}  // namespace bench_volume
