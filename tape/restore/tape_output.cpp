/*
 * Checks the destination, gathers the member's bytes in a temporary file in the same folder, and
 * swaps that file in by rename. The order is check_destination, any number of write calls, finish,
 * then put_in_place; an exception before the rename unwinds through the temporary_file destructor,
 * which deletes the file and leaves the old destination as it was. The one g_temporary buffer is
 * shared with the signal handler, so only one temporary_file may exist at a time.
 */
#include "tape_output.h"

#include "dos_path.h"
#include "host_write.h"
#include "tape_access.h"
#include "tape_error.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tape {

namespace {

// The temporary file being written, for the signal handler (a fixed buffer: it may only
// call unlink).
char g_temporary[PATH_MAX];
constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP};

// ".NAME.TAPE-", the stem of a temporary file beside DEST.
bool is_temporary_stem(std::string_view stem) {
  // The stem needs at least one character between the dot and the six of ".TAPE-": ".a.TAPE-" has
  // 8 and passes, "..TAPE-" has 7 and does not.
  return stem.size() > 7 && stem.front() == '.' && stem.ends_with(".TAPE-");
}

// Restoring the default action and raising again makes the process end by the signal itself, so
// its parent sees that cause.
void on_fatal_signal(int sig) {
  if (g_temporary[0] != '\0') ::unlink(g_temporary);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

destination check_destination(std::string_view dest, bool overwrite) {
  destination to{std::string(dest), dos::host_path(dest), overwrite};
  // Taken before DEST is looked at, so a change made during the checks counts as later than this
  // time.
  to.checked_at = file_clock_now();
  std::string folder = folder_of(to.host);
  struct stat st {};
  if (to.host.empty() || to.host.back() == '/')
    throw error(status::write_error, "DEST " + to.dos + " names a folder: give the file's name as well");
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw error(status::write_error, "the folder " + folder + " for " + to.dos + " does not exist: create it first");
  host::sweep_leftovers(folder, is_temporary_stem, host::temporary_kind::file);
  // lstat looks at a symbolic link itself, so even a dangling one counts as an existing DEST.
  if (::lstat(to.host.c_str(), &st) == 0) {
    to.existed = true;
    to.device = st.st_dev;
    to.inode = st.st_ino;
    if (S_ISDIR(st.st_mode)) throw error(status::write_error, to.dos + " (" + to.host + ") is a folder: remove it or name a file");
    if (!overwrite) throw error(status::dest_exists, to.dos + " (" + to.host + ") exists and was kept: add /O to replace it");
  }
  return to;
}

temporary_file::temporary_file(const std::string& dest) {
  std::size_t slash = dest.rfind('/');
  std::string folder = slash == std::string::npos ? "" : dest.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? dest : dest.substr(slash + 1);
  path_ = folder + host::temporary_template("." + base + ".TAPE-");
  if (path_.size() >= sizeof g_temporary)
    throw error(status::write_error, "the name " + dest + " is too long for a temporary file beside it");
  // A signal between making the file and naming it to the handler would leave it behind.
  sigset_t fatal, before;
  sigemptyset(&fatal);
  for (int sig : kFatalSignals) sigaddset(&fatal, sig);
  ::sigprocmask(SIG_BLOCK, &fatal, &before);
  fd_ = ::mkstemp(path_.data());
  // Saved at once, since the calls below may overwrite errno; a failed claim puts its own error
  // here.
  int e = errno;
  if (fd_ >= 0 && (e = claim_.take(fd_)) != 0) {
    ::close(fd_);
    // A constructor that throws gets no destructor call, so this branch closes and unlinks the
    // file itself.
    fd_ = -1;
    ::unlink(path_.c_str());
  }
  if (fd_ >= 0) std::memcpy(g_temporary, path_.c_str(), path_.size() + 1);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  if (fd_ < 0)
    throw error(status::write_error, "cannot create a temporary file in " + (folder.empty() ? "." : folder) + ": " +
                                         std::strerror(e) + ": check that the folder is writable and has room");
  // mkstemp makes it private; a restored file gets the mode any new file would.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd_, 0666 & ~mask);
}

temporary_file::~temporary_file() {
  if (fd_ >= 0) ::close(fd_);
  if (!kept_) ::unlink(path_.c_str());
  // Cleared only after the unlink, so a signal in between still finds the name.
  g_temporary[0] = '\0';
}

void temporary_file::close() {
  int rc = ::close(fd_);
  // Forgotten even when close fails, so the destructor cannot close the same number twice.
  fd_ = -1;
  if (rc != 0) fail("cannot write");
}

void temporary_file::fail(const std::string& doing, int err) const {
  throw error(status::write_error, doing + " " + path_ + ": " + std::strerror(err));
}

void temporary_file::fail(const std::string& doing) const { fail(doing, errno); }

void member_output::write(const char* data, std::size_t size, std::int64_t offset) {
  if (::lseek(tmp_.fd(), offset, SEEK_SET) < 0) tmp_.fail("cannot write");
  host::write_result r = host::write_all(tmp_.fd(), std::string_view(data, size));
  if (!r.ok()) tmp_.fail("cannot write", r.error);
  // The furthest byte written, whatever the order of writes: 100 bytes at offset 4096 make it at
  // least 4196.
  end_ = std::max<std::int64_t>(end_, offset + static_cast<std::int64_t>(size));
}

std::int64_t member_output::finish(std::int64_t size, std::optional<timespec> mtime) {
  end_ = std::max(end_, size);
  // Extends as well as cuts: with data up to 4196 and a size of 8192, the rest becomes a hole that
  // reads as zeros.
  if (::ftruncate(tmp_.fd(), end_) != 0) tmp_.fail("cannot write");
  if (mtime) {
    // The time is set after the last write, which would otherwise replace it; the access time
    // becomes now.
    timespec times[2] = {{0, UTIME_NOW}, *mtime};
    if (::futimens(tmp_.fd(), times) != 0) tmp_.fail("cannot set the time of");
  }
  if (::fsync(tmp_.fd()) != 0) tmp_.fail("cannot flush");
  tmp_.close();
  return end_;
}

void member_output::put_in_place() {
  int rc;
  if (to_.overwrite) {
    rc = ::rename(tmp_.path().c_str(), to_.host.c_str());
  } else {
    rc = ::renameat2(AT_FDCWD, tmp_.path().c_str(), AT_FDCWD, to_.host.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {  // a file system without it
      struct stat st {};
      // Setting EEXIST sends this case to the same refusal below as a failed renameat2.
      if (::lstat(to_.host.c_str(), &st) == 0) errno = EEXIST;
      else rc = ::rename(tmp_.path().c_str(), to_.host.c_str());
    }
  }
  if (rc != 0 && errno == EEXIST && !to_.overwrite)
    throw error(status::dest_exists, to_.dos + " appeared while restoring and was kept: add /O to replace it");
  if (rc != 0) throw error(status::write_error, "cannot rename " + tmp_.path() + " to " + to_.host + ": " + std::strerror(errno));
  tmp_.kept();
  // The folder is not flushed: a rename lost in a crash leaves the old DEST or none, both
  // whole, and the caller who asked for the file is gone by then.
}

void remove_temporary_on_signals() {
  for (int sig : kFatalSignals) std::signal(sig, on_fatal_signal);
}

}  // namespace tape
