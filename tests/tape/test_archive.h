// Archives written with libarchive's writer for tests that need real tape volumes: members
// of each kind with their times, in a format and through a compression filter.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace test_archive {

namespace fs = std::filesystem;

enum class kind { file, symlink, hardlink, folder };

struct member {
  member(std::string n, std::string d, time_t t = 946684800, kind k = kind::file, std::string to = {})
      : name(std::move(n)), data(std::move(d)), mtime(t), type(k), target(std::move(to)) {}
  std::string name;
  std::string data;
  time_t mtime;         // 2000-01-01 unless given
  kind type;
  std::string target;   // of a link
};

// Writes an archive in a format ("ustar", "pax", "cpio", "zip") through a filter ("none",
// "gzip", "bzip2", "xz", "zstd").
inline void write_archive(const fs::path& path, const std::vector<member>& members, const std::string& format = "pax",
                          const std::string& filter = "none") {
  archive* a = archive_write_new();
  ASSERT_EQ(archive_write_set_format_by_name(a, format.c_str()), ARCHIVE_OK) << archive_error_string(a);
  if (filter != "none") {
    ASSERT_EQ(archive_write_add_filter_by_name(a, filter.c_str()), ARCHIVE_OK) << archive_error_string(a);
  }
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK) << archive_error_string(a);
  for (const auto& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_mtime(e, m.mtime, 0);
    archive_entry_set_perm(e, 0644);
    switch (m.type) {
      case kind::file:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_size(e, static_cast<la_int64_t>(m.data.size()));
        break;
      case kind::symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, m.target.c_str());
        break;
      case kind::hardlink:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, m.target.c_str());
        break;
      case kind::folder:
        archive_entry_set_filetype(e, AE_IFDIR);
        archive_entry_set_perm(e, 0755);
        break;
    }
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
    if (m.type == kind::file && !m.data.empty()) {
      ASSERT_EQ(archive_write_data(a, m.data.data(), m.data.size()), static_cast<la_ssize_t>(m.data.size()));
    }
    archive_entry_free(e);
  }
  ASSERT_EQ(archive_write_close(a), ARCHIVE_OK) << archive_error_string(a);
  archive_write_free(a);
}

// Bytes no text rule would leave alone: every byte value, NULs and CR LF among them.
inline std::string binary_data(std::size_t size, unsigned seed) {
  std::string data(size, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (auto& c : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return data;
}

}  // namespace test_archive
