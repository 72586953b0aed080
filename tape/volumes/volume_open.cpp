/*
 * Turns a path from the table into an open descriptor of an accepted kind, or into an error that
 * names the table line and the field to fix. The opening functions share one route: open, check
 * the kind with fstat, restore blocking. check_drive applies the same kind rule through stat and
 * opens nothing. Refusals throw status::device, worded from the field's rule.
 */
#include "volume_open.h"

#include "host_printable.h"
#include "tape_access.h"
#include "tape_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tape {

namespace {

// What each field must name, and how the message says so.
struct field_rule {
  const char* field;
  bool device_allowed;  // a character device will do as well as a regular file
  const char* wanted;
  const char* fix;
};

constexpr field_rule kArchive{"archive", false, "a file", "fix archive= to name the volume's archive file"};
constexpr field_rule kDevice{"device", true, "a tape drive or a tape image file", "fix device= to name the drive, e.g. /dev/nst0"};
constexpr field_rule kChanger{"changer", true, "a changer device or a file", "fix changer= to name the changer, e.g. /dev/sg1"};

[[noreturn]] void unusable(const field_rule& rule, const std::string& path, const std::string& where, const std::string& why) {
  throw error(status::device, where + ": " + rule.field + " " + host::printable(path) + " " + why);
}

void check_kind(const field_rule& rule, const struct stat& st, const std::string& path, const std::string& where) {
  if (S_ISREG(st.st_mode) || (rule.device_allowed && S_ISCHR(st.st_mode))) return;
  // A folder given as device= yields "is a folder, not a tape drive or a tape image file: " and
  // then the rule's fix.
  unusable(rule, path, where, std::string("is ") + kind_of(st.st_mode) + ", not " + rule.wanted + ": " + rule.fix);
}

// Opened without blocking, so a FIFO or a device that waits cannot hang the open; the kind
// is checked on the descriptor itself, then reads block again as a drive's must.
descriptor open_checked(const field_rule& rule, const std::string& path, const std::string& where, int mode = O_RDONLY) {
  // A FIFO opened for reading this way succeeds at once, even with no writer, and check_kind then
  // refuses it. O_NOCTTY keeps a terminal named by mistake from becoming the controlling one. The
  // descriptor object closes the file if a later step throws.
  descriptor fd(::open(path.c_str(), mode | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0 && (errno == EACCES || errno == EPERM)) {
    // Copied before permission_problem runs, since system calls made there could overwrite errno.
    std::string reason = std::strerror(errno);
    unusable(rule, path, where,
             "cannot be opened: " + reason + ": " + permission_problem(path, (mode & O_ACCMODE) == O_RDONLY ? "read" : "write"));
  }
  if (fd.get() < 0)
    unusable(rule, path, where,
             std::string("cannot be opened: ") + std::strerror(errno) + ": fix " + rule.field + "= or put the file there");
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) unusable(rule, path, where, std::string("cannot be looked at: ") + std::strerror(errno));
  check_kind(rule, st, path, where);
  // The flags are read first so that only O_NONBLOCK is dropped and the others stay as they are.
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    unusable(rule, path, where, std::string("cannot be read: ") + std::strerror(errno));
  return fd;
}

}  // namespace

descriptor::~descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

descriptor& descriptor::operator=(descriptor&& other) noexcept {
  // Without this test a self-move would close the very file it is meant to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

descriptor open_archive(const std::string& path, const std::string& where) { return open_checked(kArchive, path, where); }

descriptor open_device(const std::string& path, const std::string& where) { return open_checked(kDevice, path, where); }
descriptor open_device_for_writing(const std::string& path, const std::string& where) {
  // With neither O_CREAT nor O_TRUNC, a mistyped path is refused rather than created, and opening
  // an image file does not empty it.
  return open_checked(kDevice, path, where, O_WRONLY);
}

void check_drive(const std::string& path, const char* field, const std::string& where) {
  // Any name other than "changer" gets the drive's rule.
  const field_rule& rule = std::strcmp(field, "changer") == 0 ? kChanger : kDevice;
  struct stat st {};
  // stat follows links, so a link to a drive is judged by its target.
  if (::stat(path.c_str(), &st) != 0)
    unusable(rule, path, where,
             std::string("cannot be used: ") + std::strerror(errno) + ": connect it or fix " + rule.field + "=");
  check_kind(rule, st, path, where);
}

const char* kind_of(mode_t mode) {
  if (S_ISREG(mode)) return "a file";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "of an unknown kind";
}

}  // namespace tape
