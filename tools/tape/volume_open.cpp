/*
 * Opens a volume's archive or drive read-only and hands back a descriptor that owns the open file.
 * When the open fails, it throws with the table line, the path, the system's reason and the field
 * to mend.
 */
#include "volume_open.h"

#include "tape_error.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tape {

namespace {

descriptor open_or_fail(const std::string& path, const std::string& what, const std::string& where, const char* field) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw error(status::device, where + ": " + what + " " + path + " cannot be opened: " + std::strerror(errno) +
                                    ": fix " + field + " or put the file there");
  return descriptor(fd);
}

}  // namespace

descriptor::~descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

descriptor& descriptor::operator=(descriptor&& other) noexcept {
  if (this != &other) {
    // What this object held is closed first, or it would leak; other then gets -1, so its
    // destructor closes nothing.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

descriptor open_archive(const std::string& path, const std::string& where) {
  return open_or_fail(path, "archive", where, "archive=");
}

descriptor open_device(const std::string& path, const std::string& where) {
  return open_or_fail(path, "device", where, "device=");
}

}  // namespace tape
