#include "tape_member.h"

#include "dos_path.h"
#include "dos_write.h"
#include "tape_error.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tape {

namespace {

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") parts.push_back(part);
    i = j + 1;
  }
  return parts;
}

std::string_view without_drive(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
    path.remove_prefix(2);
  return path;
}

const char* kind_of(archive_entry* entry) {
  if (archive_entry_hardlink(entry) != nullptr) return "a hard link";
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG: return nullptr;
    case AE_IFLNK: return "a symbolic link";
    case AE_IFDIR: return "a folder";
    case AE_IFCHR:
    case AE_IFBLK: return "a device";
    case AE_IFIFO: return "a FIFO";
    default: return "not a plain file";
  }
}

// The temporary file being written, for the signal handler (a fixed buffer: it may only
// call unlink).
char g_temporary[PATH_MAX];
constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP};

void on_fatal_signal(int sig) {
  if (g_temporary[0] != '\0') ::unlink(g_temporary);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// The temporary file beside DEST: removed unless it was renamed onto DEST.
class temporary_file {
 public:
  explicit temporary_file(const std::string& dest) {
    std::size_t slash = dest.rfind('/');
    std::string folder = slash == std::string::npos ? "" : dest.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? dest : dest.substr(slash + 1);
    path_ = folder + "." + base + ".TAPE-XXXXXX";
    if (path_.size() >= sizeof g_temporary)
      throw error(status::write_error, "the name " + dest + " is too long for a temporary file beside it");
    // A signal between making the file and naming it to the handler would leave it behind.
    sigset_t fatal, before;
    sigemptyset(&fatal);
    for (int sig : kFatalSignals) sigaddset(&fatal, sig);
    ::sigprocmask(SIG_BLOCK, &fatal, &before);
    fd_ = ::mkstemp(path_.data());
    int e = errno;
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
  ~temporary_file() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
    g_temporary[0] = '\0';
  }
  temporary_file(const temporary_file&) = delete;
  temporary_file& operator=(const temporary_file&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  void close() {
    int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) fail("cannot write");
  }
  void kept() { kept_ = true; }
  [[noreturn]] void fail(const std::string& doing, int err = errno) const {
    throw error(status::write_error, doing + " " + path_ + ": " + std::strerror(err));
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool kept_ = false;
};

// Writes every byte at offset; member data may come with holes (sparse members), which the
// seek past them keeps.
void write_at(const temporary_file& out, const char* data, std::size_t size, std::int64_t offset) {
  if (::lseek(out.fd(), offset, SEEK_SET) < 0) out.fail("cannot write");
  dos::write_result r = dos::write_all(out.fd(), std::string_view(data, size));
  if (!r.ok()) out.fail("cannot write", r.error);
}

// Renames the finished file onto DEST; without /O never over a DEST that appeared meanwhile.
void put_in_place(temporary_file& tmp, const destination& to) {
  int rc;
  if (to.overwrite) {
    rc = ::rename(tmp.path().c_str(), to.host.c_str());
  } else {
    rc = ::renameat2(AT_FDCWD, tmp.path().c_str(), AT_FDCWD, to.host.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {  // a file system without it
      struct stat st {};
      if (::lstat(to.host.c_str(), &st) == 0) errno = EEXIST;
      else rc = ::rename(tmp.path().c_str(), to.host.c_str());
    }
  }
  if (rc != 0 && errno == EEXIST && !to.overwrite)
    throw error(status::dest_exists, to.dos + " appeared while restoring and was kept: add /O to replace it");
  if (rc != 0) throw error(status::write_error, "cannot rename " + tmp.path() + " to " + to.host + ": " + std::strerror(errno));
  tmp.kept();
  // The folder is not flushed: a rename lost in a crash leaves the old DEST or none, both
  // whole, and the caller who asked for the file is gone by then.
}

std::int64_t write_member(archive* a, archive_entry* entry, const medium& from, const destination& to) {
  temporary_file tmp(to.host);
  std::int64_t end = 0;
  while (true) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int rc = archive_read_data_block(a, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN)
      throw error(status::device, from.name + " could not be read: " + archive_error_string(a));
    write_at(tmp, static_cast<const char*>(block), size, offset);
    end = std::max<std::int64_t>(end, offset + static_cast<std::int64_t>(size));
  }
  // A sparse member may end in a hole that no block covers.
  if (archive_entry_size_is_set(entry)) end = std::max<std::int64_t>(end, archive_entry_size(entry));
  if (::ftruncate(tmp.fd(), end) != 0) tmp.fail("cannot write");
  if (archive_entry_mtime_is_set(entry)) {
    timespec times[2] = {{0, UTIME_NOW}, {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}};
    if (::futimens(tmp.fd(), times) != 0) tmp.fail("cannot set the time of");
  }
  if (::fsync(tmp.fd()) != 0) tmp.fail("cannot flush");
  tmp.close();
  put_in_place(tmp, to);
  return end;
}

// libarchive's source for an image file. While it looks for the member it mostly wants a
// header and then skips the data after it, so reads are small and a skip only moves the
// offset (pread needs no seek); once the member is found, its data comes in large reads.
constexpr std::size_t kScanBlock = 4096;
constexpr std::size_t kCopyBlock = 256 * 1024;

struct image_source {
  int fd;
  std::int64_t size = 0;        // the file's length when opened
  std::int64_t offset = 0;
  std::size_t block = kScanBlock;
  std::unique_ptr<char[]> buffer{new char[kCopyBlock]};  // left uninitialised: only what is read is touched
};

la_ssize_t image_read(archive* a, void* data, const void** block) {
  auto* src = static_cast<image_source*>(data);
  while (true) {
    ssize_t n = ::pread(src->fd, src->buffer.get(), src->block, src->offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) archive_set_error(a, errno, "read: %s", std::strerror(errno));
    if (n > 0) src->offset += n;
    *block = src->buffer.get();
    return n;
  }
}

la_int64_t image_skip(archive*, void* data, la_int64_t request) {
  auto* src = static_cast<image_source*>(data);
  // Never past the end, so a cut-off archive is reported as such.
  la_int64_t skipped = std::max<la_int64_t>(0, std::min<la_int64_t>(request, src->size - src->offset));
  src->offset += skipped;
  return skipped;
}

la_int64_t image_seek(archive* a, void* data, la_int64_t offset, int whence) {
  auto* src = static_cast<image_source*>(data);
  la_int64_t at = whence == SEEK_SET ? offset : whence == SEEK_CUR ? src->offset + offset : src->size + offset;
  if (at < 0) {
    archive_set_error(a, EINVAL, "seek before the start");
    return ARCHIVE_FATAL;
  }
  src->offset = at;
  return at;
}

struct reader {
  archive* a = archive_read_new();
  ~reader() { archive_read_free(a); }
};

}  // namespace

std::string wanted_member(std::string_view source, std::string_view root) {
  auto path = components(without_drive(source));
  for (auto part : path)
    if (part == "..") throw error(status::usage, "SOURCE " + std::string(source) + " contains \"..\": name the file itself");
  auto base = components(without_drive(root));
  bool under_root = base.size() < path.size();
  for (std::size_t i = 0; under_root && i < base.size(); ++i) under_root = dos::same_name(base[i], path[i]);
  std::string wanted;
  for (std::size_t i = under_root ? base.size() : 0; i < path.size(); ++i) wanted += (wanted.empty() ? "" : "/") + std::string(path[i]);
  if (wanted.empty()) throw error(status::usage, "SOURCE \"" + std::string(source) + "\" names no file");
  return wanted;
}

bool member_matches(std::string_view member_name, std::string_view wanted) {
  auto have = components(member_name);
  auto want = components(wanted);
  if (have.size() != want.size()) return false;
  for (std::size_t i = 0; i < have.size(); ++i)
    if (have[i] == ".." || !dos::same_name(have[i], want[i])) return false;
  return true;
}

destination check_destination(std::string_view dest, bool overwrite) {
  destination to{std::string(dest), dos::host_path(dest), overwrite};
  std::size_t slash = to.host.rfind('/');
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : to.host.substr(0, slash));
  struct stat st {};
  if (to.host.empty() || to.host.back() == '/')
    throw error(status::write_error, "DEST " + to.dos + " names a folder: give the file's name as well");
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw error(status::write_error, "the folder " + folder + " for " + to.dos + " does not exist: create it first");
  if (::lstat(to.host.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw error(status::write_error, to.dos + " (" + to.host + ") is a folder: remove it or name a file");
    if (!overwrite) throw error(status::dest_exists, to.dos + " (" + to.host + ") exists and was kept: add /O to replace it");
  }
  return to;
}

std::int64_t restore_member(const medium& from, std::string_view wanted, const destination& to) {
  reader r;
  archive_read_support_filter_all(r.a);
  archive_read_support_format_all(r.a);
  image_source image{from.fd};
  int rc;
  if (from.seekable) {
    struct stat st {};
    if (::fstat(from.fd, &st) == 0) image.size = st.st_size;
    archive_read_set_read_callback(r.a, image_read);
    archive_read_set_skip_callback(r.a, image_skip);
    archive_read_set_seek_callback(r.a, image_seek);
    archive_read_set_callback_data(r.a, &image);
    rc = archive_read_open1(r.a);
  } else {
    rc = archive_read_open_fd(r.a, from.fd, from.block_size);
  }
  if (rc != ARCHIVE_OK) throw error(status::device, from.name + " holds no archive TAPE can read: " + archive_error_string(r.a));
  // A compressed image must be decompressed all the way to the member: nothing to skip.
  if (archive_filter_count(r.a) > 1) image.block = kCopyBlock;

  archive_entry* entry = nullptr;
  while ((rc = archive_read_next_header(r.a, &entry)) != ARCHIVE_EOF) {
    if (rc < ARCHIVE_WARN) throw error(status::device, from.name + " could not be read: " + archive_error_string(r.a));
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr || !member_matches(name, wanted)) continue;
    if (const char* kind = kind_of(entry))
      throw error(status::not_regular, std::string(name) + " on " + from.name + " is " + kind + ": only files are restored");
    image.block = kCopyBlock;
    return write_member(r.a, entry, from, to);
  }
  throw error(status::not_found, std::string(wanted) + " is not on " + from.name + ": check SOURCE and /V=");
}

void remove_temporary_on_signals() {
  for (int sig : kFatalSignals) std::signal(sig, on_fatal_signal);
}

}  // namespace tape
