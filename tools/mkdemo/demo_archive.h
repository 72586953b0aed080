// Archives for the demo tree, made in memory with libarchive's writer: the tape volumes
// (tar, plain or gzip-compressed) and the ZIP files inside them, so a file a caller
// restores and downloads opens as what its name says.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace demo {

struct archive_member {
  std::string name;  // path inside the archive, '/' between folders
  std::string data;
  std::time_t mtime = 0;
};

enum class archive_kind { tar, tar_gzip, zip };

// The whole archive's bytes; throws std::runtime_error with libarchive's reason.
std::string archive_bytes(archive_kind kind, const std::vector<archive_member>& members);

}  // namespace demo
