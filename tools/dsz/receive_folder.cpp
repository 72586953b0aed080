/*
 * Gives one receive a private folder inside the destination, and moves finished files out of it
 * without replacing anything. The constructor sweeps leftovers, makes the folder and claims it; if
 * any step after the sweep fails, path_ stays or becomes empty and error_ holds the reason, so
 * callers test the path first.
 */
#include "receive_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace dsz {

namespace {

bool is_receive_stem(std::string_view stem) { return stem == ".dsz-"; }

}  // namespace

receive_folder::receive_folder(const std::string& dest) {
  host::sweep_leftovers(dest.empty() ? "." : dest, is_receive_stem, host::temporary_kind::folder);
  // Being inside dest keeps the later move on one file system, which both rename and link need.
  std::string pattern = dest + (dest.empty() || dest.back() == '/' ? "" : "/") + host::temporary_template(".dsz-");
  if (::mkdtemp(pattern.data()) == nullptr) {
    error_ = std::strerror(errno);
    return;
  }
  path_ = pattern;
  int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  int e = fd < 0 ? errno : claim_.take(fd);
  if (fd >= 0) ::close(fd);
  if (e != 0) {
    error_ = std::strerror(e);
    remove();
  }
}

receive_folder::~receive_folder() { remove(); }

// May run twice, by call and by destructor: the emptied path_ makes the second a no-op.
void receive_folder::remove() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);  // never follows a link the sender left
  path_.clear();
  claim_.release();
}

long long receive_folder::file_size(const std::string& name) const {
  // The name is the sender's: a slash or ".." would reach outside the folder. -1 means no regular
  // file, 0 an empty one.
  if (path_.empty() || name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return -1;
  struct stat st {};
  // lstat makes a symbolic link count as -1, not as its target's size.
  if (::lstat((path_ + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

bool move_no_replace(const std::string& from, const std::string& target, std::string& why) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Only errors that can mean an unsupported flag go on to the link; EEXIST, for one, ends here.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    why = errno == EEXIST ? "a file of that name is already there" : std::strerror(errno);
    return false;
  }
  // A file system without the no-replace rename: a hard link also refuses an existing name.
  if (::link(from.c_str(), target.c_str()) != 0) {
    why = errno == EEXIST ? "a file of that name is already there" : std::strerror(errno);
    return false;
  }
  ::unlink(from.c_str());
  return true;
}

}  // namespace dsz
