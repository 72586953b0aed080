#include "dos_text.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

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

bool append_text(std::string_view path, std::string_view text) {
  std::string record;
  record.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') record += '\r';
    record += c;
  }
  int fd = ::open(host_path(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // One write(2) takes the whole record on an O_APPEND descriptor; the loop only goes on
  // after a signal or a short write.
  write_result written = write_all(fd, record);
  if (!written.ok() && written.written > 0) take_back_part(fd, written.written);
  ::close(fd);
  if (!written.ok()) errno = written.error;
  return written.ok();
}

}  // namespace dos
