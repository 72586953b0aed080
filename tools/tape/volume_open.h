// Opening a volume's archive file or tape drive for reading, with the table line to blame
// in the message when it cannot be.
#pragma once

#include <string>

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

// The archive file of a volume; `where` is "TABLE:LINE". Throws error(status::device).
descriptor open_archive(const std::string& path, const std::string& where);

// The tape drive of a volume. Throws error(status::device).
descriptor open_device(const std::string& path, const std::string& where);

}  // namespace tape
