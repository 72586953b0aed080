#include "dos_dir.h"

#include <cctype>
#include <dirent.h>
#include <string>
#include <sys/stat.h>

#include "dos_path.h"

namespace dos {

namespace {

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

std::optional<std::uint64_t> regular_size(const std::string& host) {
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

std::optional<std::uint64_t> find_file(std::string_view path) {
  std::string host = host_path(path);
  std::size_t slash = host.rfind('/');
  std::string_view name = slash == std::string::npos ? std::string_view(host) : std::string_view(host).substr(slash + 1);
  if (name.empty() || name[0] == '.') return std::nullopt;
  return regular_size(host);
}

dir_index::dir_index(std::string_view dos_folder) {
  // host_path never gives an empty path ("." for none).
  std::string folder = host_path(dos_folder);
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return;
  prefix_ = folder;
  if (prefix_.back() != '/') prefix_ += '/';
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    // Folders and devices are never files; links and unknown types are settled at look-up.
    if (e->d_type != DT_REG && e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;
    std::string key = upper(e->d_name);
    entry found{e->d_name, e->d_type == DT_REG};
    // Sorted order decides between names that differ only in case, as host_path does.
    auto it = names_.find(key);
    if (it == names_.end()) names_.emplace(std::move(key), std::move(found));
    else if (found.name < it->second.name) it->second = std::move(found);
  }
  ::closedir(d);
}

const dir_index::entry* dir_index::lookup(std::string_view name) const {
  auto it = names_.find(upper(name));
  return it == names_.end() ? nullptr : &it->second;
}

bool dir_index::contains(std::string_view name) const {
  const entry* e = lookup(name);
  if (e == nullptr) return false;
  return e->regular || regular_size(prefix_ + e->name).has_value();
}

std::optional<std::uint64_t> dir_index::find(std::string_view name) const {
  const entry* e = lookup(name);
  if (e == nullptr) return std::nullopt;
  return regular_size(prefix_ + e->name);
}

}  // namespace dos
