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
  std::string prefix = folder.back() == '/' ? folder : folder + "/";
  // Sorted order decides between names that differ only in case, as host_path does.
  std::unordered_map<std::string, std::string> chosen;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string key = upper(e->d_name);
    auto it = chosen.find(key);
    if (it == chosen.end() || std::string(e->d_name) < it->second) chosen[key] = e->d_name;
  }
  ::closedir(d);
  for (auto& [key, name] : chosen) {
    if (auto size = regular_size(prefix + name)) files_.emplace(key, *size);
  }
}

std::optional<std::uint64_t> dir_index::find(std::string_view name) const {
  auto it = files_.find(upper(name));
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

}  // namespace dos
