// libarchive, loaded the first time a volume has to be read with it. A restore that goes
// straight to its member through the catalogue never needs it, and loading it with the
// libraries it brings (libxml2 and ICU, nettle, acl, lz4) costs more than such a restore
// does. The calls keep libarchive's names: api.archive_read_new() and so on.
#pragma once

#include <archive.h>
#include <archive_entry.h>

namespace tape {

#define VELK_LIBARCHIVE_FUNCTIONS(X)                                                                   \
  X(archive_read_new) X(archive_read_free) X(archive_read_support_filter_all)                         \
  X(archive_read_support_format_all) X(archive_read_set_read_callback)                                \
  X(archive_read_set_skip_callback) X(archive_read_set_seek_callback)                                 \
  X(archive_read_set_callback_data) X(archive_read_open1) X(archive_read_next_header)                 \
  X(archive_read_data_block) X(archive_read_header_position) X(archive_error_string)                 \
  X(archive_set_error) X(archive_filter_bytes) X(archive_format) X(archive_format_name)              \
  X(archive_entry_pathname) X(archive_entry_hardlink) X(archive_entry_symlink)                        \
  X(archive_entry_pathname_utf8) X(archive_entry_hardlink_utf8) X(archive_entry_symlink_utf8)         \
  X(archive_entry_filetype) X(archive_entry_size_is_set) X(archive_entry_size)                        \
  X(archive_entry_mtime_is_set) X(archive_entry_mtime) X(archive_entry_mtime_nsec) X(archive_entry_dev) \
  X(archive_entry_ino64) X(archive_entry_nlink) X(archive_entry_sparse_count)                          \
  X(archive_write_new) X(archive_write_free) X(archive_write_set_format_pax_restricted)              \
  X(archive_write_open2) X(archive_write_header) X(archive_write_data) X(archive_write_finish_entry)  \
  X(archive_write_close) X(archive_entry_new) X(archive_entry_free) X(archive_entry_set_pathname)     \
  X(archive_entry_set_filetype) X(archive_entry_set_perm) X(archive_entry_set_size)                   \
  X(archive_entry_set_mtime)

struct archive_api {
#define VELK_LIBARCHIVE_MEMBER(name) decltype(&::name) name = nullptr;
  VELK_LIBARCHIVE_FUNCTIONS(VELK_LIBARCHIVE_MEMBER)
#undef VELK_LIBARCHIVE_MEMBER
};

// Loads libarchive on the first call. Throws error(status::device) naming the library and
// the package to install when it cannot be loaded.
const archive_api& libarchive();

}  // namespace tape
