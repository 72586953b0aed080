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
  std::string folder = host_path(dos_folder);
  if (folder.empty()) folder = ".";
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return;
  prefix_ = folder.back() == '/' ? folder : folder + "/";
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    // Folders and devices are never files; links and unknown types are settled at look-up.
    if (e->d_type != DT_REG && e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;
    std::string key = upper(e->d_name);
    // Sorted order decides between names that differ only in case, as host_path does.
    auto it = names_.find(key);
    if (it == names_.end()) names_.emplace(std::move(key), e->d_name);
    else if (std::string(e->d_name) < it->second) it->second = e->d_name;
  }
  ::closedir(d);
}

std::optional<std::uint64_t> dir_index::find(std::string_view name) const {
  auto it = names_.find(upper(name));
  if (it == names_.end()) return std::nullopt;
  return regular_size(prefix_ + it->second);
}

}  // namespace dos
