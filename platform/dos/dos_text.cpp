#include "dos_text.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

#include "host_file.h"
#include "dos_path.h"
#include "host_write.h"

namespace dos {

bool text_reader::open(std::string_view path) {
  close();
  file_ = std::fopen(host_path(path).c_str(), "rbe");
  at_end_ = false;
  // Linux opens a folder for reading; DOS would not, and a folder is no text file.
  struct stat st {};
  if (file_ != nullptr && (::fstat(::fileno(file_), &st) != 0 || S_ISDIR(st.st_mode))) {
    close();
    errno = EISDIR;
  }
  return file_ != nullptr;
}

void text_reader::close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

bool text_reader::gets(char* buffer, int size) {
  if (file_ == nullptr || at_end_ || size < 2) return false;
  int n = 0;
  while (n < size - 1) {
    int c = std::fgetc(file_);
    if (c == EOF || c == 0x1A) {
      at_end_ = true;
      break;
    }
    if (c == '\r') {
      int next = std::fgetc(file_);
      if (next == '\n') c = '\n';
      else if (next != EOF) std::ungetc(next, file_);
    }
    buffer[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[n] = '\0';
  return n > 0;
}

namespace {

// A record the disk took only in part is taken back, so the file keeps whole records: it is
// cut where the record began, unless another writer has appended after it meanwhile.
void take_back_part(int fd, std::size_t part) {
  off_t end = ::lseek(fd, 0, SEEK_CUR);  // O_APPEND: just past what this write put there
  struct stat st {};
  if (end < static_cast<off_t>(part) || ::fstat(fd, &st) != 0 || st.st_size != end) return;
  [[maybe_unused]] int ignored = ::ftruncate(fd, end - static_cast<off_t>(part));
}

}  // namespace

namespace {

std::string with_cr_lf(std::string_view text) {
  std::string record;
  record.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') record += '\r';
    record += c;
  }
  return record;
}

// One record appended on fd; a part a full disk took is taken back.
bool append_record(int fd, const std::string& record) {
  // One write(2) takes the whole record on an O_APPEND descriptor; the loop only goes on
  // after a signal or a short write.
  host::write_result written = host::write_all(fd, record);
  if (!written.ok() && written.written > 0) take_back_part(fd, written.written);
  ::close(fd);
  if (!written.ok()) errno = written.error;
  return written.ok();
}

}  // namespace

namespace {

// The lines go in at the listing's first Ctrl-Z, in place: the file keeps its inode, so a
// node that has it open still writes into the one listing. What a full disk cut off is put
// back as it was.
bool insert_at(int fd, off_t mark, off_t size, std::string record) {
  std::string rest(static_cast<std::size_t>(size - mark), '\0');
  ssize_t got = ::pread(fd, rest.data(), rest.size(), mark);
  int flags = ::fcntl(fd, F_GETFL);
  if (got != static_cast<ssize_t>(rest.size()) || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_APPEND) != 0 ||
      ::lseek(fd, mark, SEEK_SET) != mark) {
    int error = got < 0 || flags < 0 ? errno : EIO;
    ::close(fd);
    errno = error;
    return false;
  }
  host::write_result written = host::write_all(fd, record + rest);
  if (!written.ok()) {
    if (::lseek(fd, mark, SEEK_SET) == mark && host::write_all(fd, rest).ok()) {
      [[maybe_unused]] int ignored = ::ftruncate(fd, size);
    }
    ::close(fd);
    errno = written.error;
    return false;
  }
  ::close(fd);
  return true;
}

}  // namespace

int open_locked(const std::string& host, int flags) {
  for (int tries = 0;; ++tries) {
    int fd = ::open(host.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    // A writer that saved the listing anew while this one waited put another file at the
    // path: its lock is the one to wait for.
    struct stat held {}, named {};
    if (::fstat(fd, &held) != 0) {
      int error = errno;
      ::close(fd);
      errno = error;
      return -1;
    }
    bool named_ok = ::stat(host.c_str(), &named) == 0;
    if ((named_ok && held.st_dev == named.st_dev && held.st_ino == named.st_ino) || tries == 100) return fd;
    ::close(fd);
    if (!named_ok && !(flags & O_CREAT)) {
      errno = ENOENT;
      return -1;
    }
  }
}

listing_lock::listing_lock(std::string_view path) : fd_(open_locked(host_path(path), O_RDONLY)) {}

listing_lock::~listing_lock() {
  if (fd_ >= 0) ::close(fd_);
}

bool append_lines(std::string_view path, std::string_view text) {
  std::string host = host_path(path);
  std::string record = with_cr_lf(text);
  // The nodes' writers of a listing take turns, so no line of another falls between this
  // look at the listing's end and the write that follows it.
  int fd = open_locked(host, O_RDWR | O_APPEND | O_CREAT);
  if (fd < 0 && errno == EACCES) return append_text(path, text);  // a file this user may write, not read
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return append_record(fd, record);
  host::whole_file listing = host::read_file(host);
  if (listing.error != 0) {
    ::close(fd);
    errno = listing.error;
    return false;
  }
  std::string_view bytes = std::string_view(listing.bytes).substr(0, static_cast<std::size_t>(st.st_size));
  if (bytes.empty()) return append_record(fd, record);
  // The door stops reading at the first Ctrl-Z, wherever it stands (a copy of two files
  // joined, a record after the text): the lines go in before it.
  std::size_t mark = bytes.find('\x1A');
  if (mark == std::string_view::npos) {
    if (bytes.back() != '\n') record.insert(0, "\r\n");
    return append_record(fd, record);
  }
  if (mark > 0 && bytes[mark - 1] != '\n') record.insert(0, "\r\n");
  return insert_at(fd, static_cast<off_t>(mark), st.st_size, std::move(record));
}

bool append_text(std::string_view path, std::string_view text) {
  std::string record = with_cr_lf(text);
  int fd = ::open(host_path(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  return append_record(fd, record);
}

}  // namespace dos
