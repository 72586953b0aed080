/*
 * Judges path and name text character by character and keeps no state, so calls may come in any
 * order. The drive test underlies two other predicates, and one set of folder-ending characters
 * serves both the cut before a file name and the bare-name test.
 */
#include "dos_name.h"

#include <cctype>
#include <cstring>

namespace dos {

namespace {

// What ends a path's folder part: the separators, and a drive's colon.
constexpr const char* kFolderEnds = "\\/:";

}  // namespace

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool has_drive(std::string_view path) {
  // The size test must come first, since path[1] is read next; the cast keeps bytes above 0x7F
  // from reaching isalpha as negative values.
  return path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
}

bool is_drive_alone(std::string_view path) { return path.size() == 2 && has_drive(path); }

bool names_a_place(std::string_view word) {
  return word.find_first_of("\\/") != std::string_view::npos || has_drive(word);
}

std::size_t name_start(std::string_view path) {
  std::size_t cut = path.find_last_of(kFolderEnds);
  // "C:\A\B.TXT" has its last separator at 4, so the name starts at 5; a path ending in a
  // separator gives its own size.
  return cut == std::string_view::npos ? 0 : cut + 1;
}

bool is_bare_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of(kFolderEnds) == std::string_view::npos;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool name_char(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // strchr also matches the terminating null, so '\0' is ruled out first.
  return c != '\0' && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

std::string dos_name_fault(std::string_view name) {
  if (name.empty()) return "it is empty";
  for (char c : name) {
    if (c == ' ') return "it holds a blank, which ends a name in a listing line";
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "it holds a control byte";
  }
  std::size_t dot = name.find('.');
  std::string_view stem = name.substr(0, dot);
  // Without a dot, dot + 1 would wrap to 0 and make the whole name its own extension.
  std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  // The split is at the first dot, so "A.B.C" leaves "B.C" here.
  if (extension.find('.') != std::string_view::npos) return "it holds more than one dot";
  if (stem.empty()) return "it has nothing before its dot";
  if (stem.size() > 8 || extension.size() > 3)
    return "it is longer than a DOS name (8 characters, a dot and 3 more)";
  for (char c : name)
    if (c != '.' && !name_char(c)) return std::string("it holds \"") + c + "\", which no DOS name holds";
  return {};
}

}  // namespace dos
