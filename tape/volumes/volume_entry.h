// A member as a volume holds it: its name, kind, size, time and links as the archive's
// header gives them, and where it lies in the decoded stream. The readers give them in
// order; the catalogue keeps them as rows.
#pragma once

#include "stream_decoder.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tape {

enum class member_kind { file, hardlink, symlink, folder, device, fifo, other };

// Its name in the catalogue and in messages: "file", "hardlink", ...; and back (an unknown
// name gives `other`).
const char* member_kind_name(member_kind k);
member_kind member_kind_named(std::string_view name);

struct volume_entry {
  std::string name;             // as stored
  member_kind kind = member_kind::file;
  std::string link;             // a symbolic link's target, or the earlier name of a hard link
  std::int64_t size = 0;
  std::optional<std::int64_t> mtime;
  std::int64_t mtime_nsec = 0;
  std::int64_t dev = 0, ino = 0;
  unsigned nlink = 0;
  std::int64_t header_offset = -1;  // in the decoded stream
  std::int64_t data_offset = -1;    // where its data lies as one run, else -1
  compression data_codec = compression::none;
  std::string header;               // the header's bytes, when the scan was asked for them (scan_hooks::headers)
};

}  // namespace tape
