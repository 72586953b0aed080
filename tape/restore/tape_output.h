// DEST, written safely: checked before the volume is read, then a temporary file beside it
// that is flushed, given the member's stored time and renamed onto DEST, so DEST never holds
// a partial file.
#pragma once

#include "host_leftovers.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <ctime>
#include <sys/types.h>

namespace tape {

// DEST checked before the volume is read: its host path, its folder there, and refused
// when it exists without /O. The temporary files that killed restores left in that folder
// are removed. Throws error(status::write_error | status::dest_exists).
struct destination {
  std::string dos;        // as given, for messages
  std::string host;       // the file written
  bool overwrite = false;
  // DEST as it was when checked, so that a copy another TAPE put there since can be told
  // from one that was there before this run (a restore that waited for its drive).
  bool existed = false;
  dev_t device = 0;
  ino_t inode = 0;
  timespec checked_at{};  // the file system's clock (CLOCK_REALTIME_COARSE, as change times are stamped)
};
destination check_destination(std::string_view dest, bool overwrite);

// The temporary file beside DEST, ".NAME.TAPE-PID-XXXXXX", claimed for this run: removed
// unless it was renamed onto DEST, also when TAPE is ended by SIGINT, SIGTERM or SIGHUP (see
// remove_temporary_on_signals); after a SIGKILL the next restore into the folder removes it.
class temporary_file {
 public:
  explicit temporary_file(const std::string& dest);
  ~temporary_file();
  temporary_file(const temporary_file&) = delete;
  temporary_file& operator=(const temporary_file&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  void close();
  void kept() { kept_ = true; }
  [[noreturn]] void fail(const std::string& doing, int err) const;
  [[noreturn]] void fail(const std::string& doing) const;

 private:
  std::string path_;
  int fd_ = -1;
  bool kept_ = false;
  host::temporary_claim claim_;  // let go after the file is renamed or removed
};

// A member's data on its way to DEST: written at offsets within the member (sparse members
// come with holes), then finished and renamed into place.
class member_output {
 public:
  explicit member_output(const destination& to) : to_(to), tmp_(to.host) {}
  void write(const char* data, std::size_t size, std::int64_t offset);
  // Cuts the file to its length (at least `size`, for a member that ends in a hole), sets
  // the stored time when there is one and flushes it; the file's length.
  std::int64_t finish(std::int64_t size, std::optional<timespec> mtime);
  // Renames the finished file onto DEST; without /O never over a DEST that appeared meanwhile.
  void put_in_place();

 private:
  const destination& to_;
  temporary_file tmp_;
  std::int64_t end_ = 0;
};

// Removes a half-written temporary file when TAPE is ended by SIGINT, SIGTERM or SIGHUP.
void remove_temporary_on_signals();

}  // namespace tape
