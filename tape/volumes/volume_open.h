// Opening a volume's archive file or tape drive for reading, with the table line to blame
// in the message when it cannot be. Nothing here waits on what it opens: a FIFO named in
// the table, which would hang TAPE (and hold the drive's lock) for ever, is refused.
#pragma once

#include <string>
#include <sys/types.h>

namespace tape {

// A read-only descriptor, closed when it goes.
class descriptor {
 public:
  explicit descriptor(int fd = -1) : fd_(fd) {}
  ~descriptor();
  descriptor(descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  descriptor& operator=(descriptor&& other) noexcept;
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The archive file of a volume, a regular file; `where` is "TABLE:LINE". Throws
// error(status::device).
descriptor open_archive(const std::string& path, const std::string& where);

// The tape drive of a volume: a character device, or a regular file (a tape image, as tests
// and a sysop trying out a table use). Throws error(status::device).
descriptor open_device(const std::string& path, const std::string& where);
// The same drive opened to write a new part at the file it stands at.
descriptor open_device_for_writing(const std::string& path, const std::string& where);

// A drive or changer looked at before mt or mtx opens it: there, and a character device or
// a regular file. `field` is "device" or "changer". Throws error(status::device).
void check_drive(const std::string& path, const char* field, const std::string& where);

// What kind of file a mode says, as a message puts it: "a FIFO", "a folder", "a file"...
const char* kind_of(mode_t mode);

}  // namespace tape
