#include "dos_path.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "dos_name.h"
#include "host_folder.h"

namespace dos {

namespace {

unmapped_drive_hook g_unmapped_hook = nullptr;
bool g_in_hook = false;
bool g_has_folder[26] = {};  // a drive whose stand-in folder was once found needs no more looks

// Tells the hook when the stand-in folder of an unmapped drive is no folder.
void check_stand_in(char up, const std::string& folder) {
  if (g_unmapped_hook == nullptr || g_in_hook || up < 'A' || up > 'Z' || g_has_folder[up - 'A']) return;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    g_has_folder[up - 'A'] = true;
    return;
  }
  g_in_hook = true;
  g_unmapped_hook(up, folder);
  g_in_hook = false;
}

}  // namespace

void set_unmapped_drive_hook(unmapped_drive_hook hook) { g_unmapped_hook = hook; }

std::string drive_root(char letter) {
  char up = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  std::string var = std::string("VELK_DRIVE_") + up;
  if (const char* v = std::getenv(var.c_str()); v != nullptr && *v != '\0') {
    std::string root = v;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
  }
  std::string folder = std::string("drive_") + static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  check_stand_in(up, folder);
  return folder;
}

namespace {

bool exists(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// The entry of folder that matches name: the exact name first, else the first
// case-insensitive match in sorted order, else the name as given.
std::string match_component(const std::string& folder, const std::string& name) {
  std::string dir = folder.empty() ? "." : folder;
  std::string exact = folder.empty() ? name : (folder.back() == '/' ? folder + name : folder + "/" + name);
  if (exists(exact)) return name;
  std::vector<std::string> matches;
  host::folder_reader d(dir);
  while (const dirent* e = d.next()) {
    if (same_name(e->d_name, name)) matches.emplace_back(e->d_name);
  }
  if (matches.empty()) return name;
  return *std::min_element(matches.begin(), matches.end());
}

}  // namespace

std::string drive_trouble(std::string_view path) {
  if (!has_drive(path)) return {};
  const std::string drive(1, static_cast<char>(std::toupper(static_cast<unsigned char>(path[0]))));
  const std::string var = "VELK_DRIVE_" + drive;
  auto is_folder = [](const std::string& p, bool& something) {
    struct stat st {};
    something = ::stat(p.c_str(), &st) == 0;
    return something && S_ISDIR(st.st_mode);
  };
  bool something = false;
  if (const char* set = std::getenv(var.c_str()); set != nullptr && *set != '\0') {
    if (is_folder(set, something)) return {};
    return "drive " + drive + ": is mapped by " + var + " to " + set + ", which " +
           (something ? "is not a folder" : "does not exist") + ": set " + var + " to the host folder of drive " +
           drive + ", or make that folder";
  }
  std::string folder = "drive_" + std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(path[0]))));
  if (is_folder(folder, something)) return {};
  std::error_code ec;
  std::filesystem::path where = std::filesystem::absolute(folder, ec);
  std::string shown = ec ? folder : where.lexically_normal().string();
  return "drive " + drive + ": is not mapped: set " + var + " to the host folder of drive " + drive + " (now " + drive +
         ":\\ means " + shown + ", which " + (something ? "is not a folder" : "does not exist") + ")";
}

std::string host_path(std::string_view path) {
  std::string result;
  std::string_view rest = path;
  bool drive = has_drive(rest);
  if (drive) {
    result = drive_root(rest[0]);
    rest.remove_prefix(2);
  } else if (!rest.empty() && is_separator(rest[0])) {
    result = "/";
  }

  // On a drive, "." and ".." are resolved here, as DOS does: ".." at the drive's root stays
  // there, so no path reaches a host folder outside the drive. A host path keeps its dots.
  std::vector<std::size_t> before;  // result's length before each component kept
  bool trailing = !rest.empty() && is_separator(rest.back());
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && is_separator(rest[i])) ++i;
    std::size_t j = i;
    while (j < rest.size() && !is_separator(rest[j])) ++j;
    std::string name(rest.substr(i, j - i));
    i = j;
    if (name.empty() || (drive && name == ".")) continue;
    if (drive && name == "..") {
      if (!before.empty()) {
        result.resize(before.back());
        before.pop_back();
      }
      continue;
    }
    if (name != "." && name != "..") name = match_component(result, name);
    before.push_back(result.size());
    if (!result.empty() && result.back() != '/') result += '/';
    result += name;
  }
  if (trailing && !result.empty() && result.back() != '/') result += '/';
  if (result.empty()) result = ".";
  return result;
}

}  // namespace dos
