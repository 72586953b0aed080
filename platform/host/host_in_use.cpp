/*
 * Matches files by device and inode, not by name. The paths are resolved first, then the
 * descriptors of other processes under /proc are checked against them, and the answers come back
 * in the order of the paths.
 */
#include "host_in_use.h"

#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "host_folder.h"

namespace host {

namespace {

using file_id = std::pair<dev_t, ino_t>;

bool all_digits(const char* s) {
  if (*s == '\0') return false;
  for (; *s != '\0'; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

}  // namespace

std::vector<bool> files_in_use(const std::vector<std::string>& paths) {
  // {0, 0} stays for a path stat could not resolve, which is then reported as not in use.
  std::vector<file_id> ids(paths.size(), {0, 0});
  std::set<file_id> wanted;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    struct stat st {};
    if (::stat(paths[i].c_str(), &st) == 0) {
      ids[i] = {st.st_dev, st.st_ino};
      wanted.insert(ids[i]);
    }
  }
  std::set<file_id> open;
  if (wanted.empty()) return std::vector<bool>(paths.size(), false);
  host::folder_reader proc("/proc");
  const std::string self = std::to_string(::getpid());
  while (const dirent* p = proc.next()) {
    // Processes are the all-digit names in /proc; this one's own descriptors do not count.
    if (!all_digits(p->d_name) || self == p->d_name) continue;
    std::string fds = std::string("/proc/") + p->d_name + "/fd";
    host::folder_reader d(fds);  // none: gone, or another user's
    while (const dirent* f = d.next()) {
      if (f->d_name[0] == '.') continue;
      struct stat st {};
      // stat follows the descriptor's link to the open file, so another name for it still matches.
      if (::stat((fds + "/" + f->d_name).c_str(), &st) == 0 && wanted.count({st.st_dev, st.st_ino}) > 0)
        open.insert({st.st_dev, st.st_ino});
    }
  }
  std::vector<bool> in_use(paths.size(), false);
  for (std::size_t i = 0; i < paths.size(); ++i) in_use[i] = ids[i].second != 0 && open.count(ids[i]) > 0;
  return in_use;
}

}  // namespace host
