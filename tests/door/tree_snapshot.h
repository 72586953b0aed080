// Every entry of a folder tree with what it holds, taken before and after a run, so a test
// can name exactly the files the run wrote, made, replaced or removed.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>

namespace door_test {

struct tree_entry {
  std::string content;  // a file's bytes; a link's target; empty for a folder
  mode_t mode = 0;      // type and permissions
  ino_t inode = 0;      // a file renamed over another is a new one
  bool operator==(const tree_entry&) const = default;
};

using tree_snapshot = std::map<std::string, tree_entry>;  // by path relative to the root

// Folders whose contents are not taken (the caller's own folder, say), relative to the root.
inline tree_snapshot snapshot(const std::string& root, const std::set<std::string>& skipped = {}) {
  namespace fs = std::filesystem;
  tree_snapshot out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::string relative = fs::relative(it->path(), root).string();
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    tree_entry e;
    e.mode = st.st_mode;
    e.inode = st.st_ino;
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(it->path(), std::ios::binary);
      e.content.assign(std::istreambuf_iterator<char>(in), {});
    } else if (S_ISLNK(st.st_mode)) {
      e.content = fs::read_symlink(it->path(), ec).string();
    } else if (S_ISDIR(st.st_mode) && skipped.count(relative) != 0) {
      it.disable_recursion_pending();
    }
    out[relative] = e;
  }
  return out;
}

// The paths added, removed or changed between two snapshots.
inline std::set<std::string> changed(const tree_snapshot& before, const tree_snapshot& after) {
  std::set<std::string> paths;
  for (const auto& [path, entry] : after) {
    auto old = before.find(path);
    if (old == before.end() || !(old->second == entry)) paths.insert(path);
  }
  for (const auto& [path, entry] : before)
    if (after.count(path) == 0) paths.insert(path);
  return paths;
}

// The changed paths that are not among those allowed (or also allowed).
inline std::set<std::string> beyond(const std::set<std::string>& changed, std::set<std::string> allowed,
                                    const std::set<std::string>& also = {}) {
  allowed.insert(also.begin(), also.end());
  std::set<std::string> out;
  for (const std::string& p : changed)
    if (allowed.count(p) == 0) out.insert(p);
  return out;
}

}  // namespace door_test
