/*
 * Compares device and inode together, since inode numbers repeat from one filesystem to another.
 */
#include "host_fd.h"

#include <sys/stat.h>

namespace host {

bool same_file(int fd_a, int fd_b) {
  struct stat a {}, b {};
  return ::fstat(fd_a, &a) == 0 && ::fstat(fd_b, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace host
