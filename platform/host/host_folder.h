// A folder open for reading its entries, closed however its reader is left.
#pragma once

#include <dirent.h>
#include <string>

namespace host {

class folder_reader {
 public:
  explicit folder_reader(const std::string& path) : dir_(::opendir(path.c_str())) {}
  // Takes over a descriptor of the folder (closed with the reader, also when it cannot be read).
  static folder_reader from_fd(int fd) { return folder_reader(fd); }
  ~folder_reader() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  folder_reader(folder_reader&& other) noexcept : dir_(other.dir_) { other.dir_ = nullptr; }
  folder_reader(const folder_reader&) = delete;
  folder_reader& operator=(const folder_reader&) = delete;
  folder_reader& operator=(folder_reader&&) = delete;

  bool is_open() const { return dir_ != nullptr; }
  // The next entry ("." and ".." among them), or nullptr at the end.
  const dirent* next() { return dir_ == nullptr ? nullptr : ::readdir(dir_); }
  int fd() const { return dir_ == nullptr ? -1 : ::dirfd(dir_); }

 private:
  explicit folder_reader(int fd);
  DIR* dir_ = nullptr;
};

}  // namespace host
