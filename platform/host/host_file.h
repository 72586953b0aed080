// A whole file read in one go, for the small text files the programs read (a volume table,
// a listing, a drop file, a request). Opened without waiting, so a FIFO or a device in the
// file's place is told at once instead of hanging the reader; only a regular file is read.
#pragma once

#include <string>
#include <sys/types.h>

namespace host {

struct whole_file {
  int error = 0;         // 0, or the errno that stopped it (ENOENT: there is none)
  bool regular = true;   // false: something else stands there (mode says what), nothing read
  mode_t mode = 0;
  std::string bytes;
  bool ok() const { return error == 0 && regular; }
};

// Reads path whole; with no_follow, a symbolic link there is refused (ELOOP).
whole_file read_file(const std::string& path, bool no_follow = false);

}  // namespace host
