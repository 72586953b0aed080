/*
 * Checks host paths against the file system and builds DOS names and paths as text. The text
 * functions give their result whether or not a file exists. folder_of keeps the separator it
 * finds, and join_path adds one only where it is missing, so the output of one fits the other.
 */
#include "dsz_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos_name.h"

namespace dsz {

namespace {

std::string dos_part(std::string_view text, std::size_t max) {
  std::string out;
  for (char c : text) {
    if (out.size() == max) break;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    out += dos::name_char(c) ? c : '_';
  }
  return out;
}

}  // namespace

std::string send_problem(const std::string& host) {
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) return errno == ENOENT ? "there is no such file" : std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "it is a folder, not a file";
  // The type is settled before the open, since opening a FIFO for reading would wait for a writer.
  if (!S_ISREG(st.st_mode)) return "it is not a plain file";
  int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string("it cannot be read: ") + std::strerror(errno);
  ::close(fd);
  return {};
}

bool names_folder(std::string_view path, const std::string& host) {
  if (!path.empty() && dos::is_separator(path.back())) return true;
  if (dos::is_drive_alone(path)) return true;
  struct stat st {};
  return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string plain_dos_name(std::string_view offered) {
  std::string_view name = offered.substr(dos::name_start(offered));
  while (!name.empty() && name.front() == '.') name.remove_prefix(1);  // no hidden or ".." names
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  // The last dot splits the name, and each side is cut on its own: "longfilename.text" gives
  // "LONGFILE.TEX".
  std::size_t dot = name.find_last_of('.');
  std::string stem = dos_part(name.substr(0, dot), 8);
  if (stem.empty()) return {};
  if (dot == std::string_view::npos) return stem;
  return stem + "." + dos_part(name.substr(dot + 1), 3);
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  // A bare drive such as "C:" gets no separator, as "C:\" would mean the root instead of the
  // drive's current folder.
  if (!out.empty() && !dos::is_separator(out.back()) && !dos::is_drive_alone(out)) out += '\\';
  return out + std::string(name);
}

std::string folder_of(std::string_view path) {
  return std::string(path.substr(0, dos::name_start(path)));
}

}  // namespace dsz
