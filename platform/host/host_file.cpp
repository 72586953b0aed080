/*
 * Loads a regular file into memory in pieces, reporting failure through the returned struct.
 */
#include "host_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

whole_file read_file(const std::string& path, bool no_follow) {
  whole_file f;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (no_follow ? O_NOFOLLOW : 0));
  if (fd < 0) {
    f.error = errno;
    return f;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) f.error = errno;
  f.mode = st.st_mode;
  // A failed fstat counts as regular, so error alone tells the cause.
  f.regular = f.error != 0 || S_ISREG(st.st_mode);
  char buffer[65536];
  while (f.ok()) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal that came before any data is no error; read again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) f.error = errno;
    if (n <= 0) break;
    f.bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return f;
}

}  // namespace host
