// Archives written with libarchive's writer for tests that need real tape volumes: members
// of each kind with their times, in a format and through a compression filter.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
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
// "gzip", "bzip2", "xz", "zstd"), with libarchive's writer options ("zip:compression=store").
inline void write_archive(const fs::path& path, const std::vector<member>& members, const std::string& format = "pax",
                          const std::string& filter = "none", const std::string& options = "") {
  archive* a = archive_write_new();
  ASSERT_EQ(archive_write_set_format_by_name(a, format.c_str()), ARCHIVE_OK) << archive_error_string(a);
  if (filter != "none") {
    ASSERT_EQ(archive_write_add_filter_by_name(a, filter.c_str()), ARCHIVE_OK) << archive_error_string(a);
  }
  if (!options.empty()) {
    ASSERT_EQ(archive_write_set_options(a, options.c_str()), ARCHIVE_OK) << archive_error_string(a);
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

// One file under two names (b.txt and c.txt) between two others, written the way the format
// stores hard links: tar and odc cpio with the data under the first name (odc under both),
// newc cpio under the last.
inline void write_linked(const fs::path& path, const std::string& format, const std::string& shared,
                         const std::string& filter = "none") {
  archive* a = archive_write_new();
  ASSERT_EQ(archive_write_set_format_by_name(a, format.c_str()), ARCHIVE_OK) << archive_error_string(a);
  if (filter != "none") {
    ASSERT_EQ(archive_write_add_filter_by_name(a, filter.c_str()), ARCHIVE_OK) << archive_error_string(a);
  }
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK) << archive_error_string(a);
  archive_entry_linkresolver* links = archive_entry_linkresolver_new();
  archive_entry_linkresolver_set_strategy(links, archive_format(a));
  struct file {
    const char* name;
    std::string data;
    int ino;
    unsigned nlink;
  } files[] = {{"a.txt", "first file\n", 1, 1}, {"b.txt", shared, 2, 2}, {"c.txt", shared, 2, 2}, {"d.txt", "last file\n", 3, 1}};
  auto data_of = [&](archive_entry* e) {
    for (const auto& f : files)
      if (std::string(archive_entry_pathname(e)) == f.name) return f.data;
    return std::string();
  };
  auto put = [&](archive_entry* e) {
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
    std::string data = data_of(e);
    if (archive_entry_size(e) > 0) {
      ASSERT_EQ(archive_write_data(a, data.data(), data.size()), static_cast<la_ssize_t>(data.size()));
    }
  };
  for (const auto& f : files) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, f.name);
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_mtime(e, 946684800, 0);
    archive_entry_set_dev(e, 1);
    archive_entry_set_ino(e, f.ino);
    archive_entry_set_nlink(e, f.nlink);
    archive_entry_set_size(e, static_cast<la_int64_t>(f.data.size()));
    archive_entry* spare = nullptr;
    archive_entry_linkify(links, &e, &spare);
    if (e != nullptr) put(e);
    if (spare != nullptr) put(spare);
    archive_entry_free(e);
    archive_entry_free(spare);
  }
  archive_entry* e = nullptr;
  archive_entry* spare = nullptr;
  while (archive_entry_linkify(links, &e, &spare), e != nullptr) {
    put(e);
    archive_entry_free(e);
    archive_entry_free(spare);
    e = nullptr;
    spare = nullptr;
  }
  archive_entry_linkresolver_free(links);
  ASSERT_EQ(archive_write_close(a), ARCHIVE_OK) << archive_error_string(a);
  archive_write_free(a);
}

// Waits for the TAPE that records a volume in the catalogue at `path` after a restore read
// it in order: the recorder holds an flock on the file until its entry is committed, taken
// before the restore ended.
inline void wait_for_recorder(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
  }
  ::close(fd);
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
