/*
 * Opens, checks and locks the file in the constructor and holds the lock until the destructor
 * closes the descriptor.
 */
#include "batch_lock.h"

#include "host_printable.h"
#include "tape_access.h"
#include "tape_error.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tape {

batch_lock::batch_lock(const std::string& path, const std::string& what) {
  const std::string named = host::printable(path);
  // Without waiting: a FIFO planted as the lock file must not hang the batch.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0664);
  if (fd_ < 0) {
    int e = errno;
    std::string why = e == EACCES || e == EPERM ? permission_problem(path, "write") : std::strerror(e);
    throw error(status::write_error, "the lock file " + named + " of " + what + " cannot be opened: " + why);
  }
  struct stat st {};
  // Checks the opened descriptor, not the path, so the file tested is the one locked.
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    // The destructor does not run when the constructor throws, so the descriptor is closed by hand
    // here.
    fd_ = -1;
    throw error(status::write_error, "the lock file " + named + " of " + what + " is no file: remove it");
  }
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    // Saved before close, which may change errno.
    int e = errno;
    ::close(fd_);
    fd_ = -1;
    if (e == EWOULDBLOCK)
      throw error(status::busy, "another batch is running (" + what + ", lock " + named +
                                    "): this one did nothing; it ends at once, and the next run goes on");
    throw error(status::write_error, "the lock file " + named + " of " + what + " cannot be locked: " + std::strerror(e));
  }
}

batch_lock::~batch_lock() {
  // The file stays: were it removed, one run could hold the old file's lock while another locked a
  // new file at the same path.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tape
