#include "dos_text.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

#include "dos_file.h"
#include "dos_path.h"
#include "dos_write.h"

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
  write_result written = write_all(fd, record);
  if (!written.ok() && written.written > 0) take_back_part(fd, written.written);
  ::close(fd);
  if (!written.ok()) errno = written.error;
  return written.ok();
}

}  // namespace

bool append_lines(std::string_view path, std::string_view text) {
  std::string host = host_path(path);
  std::string record = with_cr_lf(text);
  int fd = ::open(host.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EACCES) return append_text(path, text);  // a file this user may write, not read
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return append_record(fd, record);
  char tail[512];
  off_t from = std::max<off_t>(0, st.st_size - static_cast<off_t>(sizeof tail));
  ssize_t n = ::pread(fd, tail, static_cast<std::size_t>(st.st_size - from), from);
  if (n <= 0) return append_record(fd, record);
  std::string_view end(tail, static_cast<std::size_t>(n));
  if (end.find('\x1A') == std::string_view::npos) {
    if (end.back() != '\n') record.insert(0, "\r\n");
    return append_record(fd, record);
  }
  ::close(fd);
  // The door stops reading at a Ctrl-Z: the lines go in before the first one.
  whole_file listing = read_file(host);
  if (listing.error != 0) {
    errno = listing.error;
    return false;
  }
  std::size_t mark = listing.bytes.find('\x1A');
  if (mark > 0 && listing.bytes[mark - 1] != '\n') record.insert(0, "\r\n");
  listing.bytes.insert(mark, record);
  save_report saved = replace_file(host, listing.bytes);
  if (!saved.ok()) errno = saved.error;
  return saved.ok();
}

bool append_text(std::string_view path, std::string_view text) {
  std::string record = with_cr_lf(text);
  int fd = ::open(host_path(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  return append_record(fd, record);
}

}  // namespace dos
