/*
 * Turns SOURCE and the member names stored on a volume into comparable lists of path components.
 * Every function here splits its paths with the same helper, so separators, empty parts and "."
 * count alike throughout. wanted_member gives the path that member_matches compares with a stored
 * name and that root_hint later joins back to the root. Nothing here keeps state or opens a file.
 */
#include "tape_member.h"

#include "dos_name.h"
#include "tape_error.h"

#include <cctype>
#include <vector>

namespace tape {

namespace {

// The parts are views into `path`, so its characters must outlive the result. ".." is kept as a
// part, for the callers to refuse.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") parts.push_back(part);
    i = j + 1;
  }
  return parts;
}

std::string_view without_drive(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
    path.remove_prefix(2);
  return path;
}

}  // namespace

// With root C:\FILES, C:\FILES\SUB\GAME.ZIP gives "SUB/GAME.ZIP"; a SOURCE outside the root keeps
// all its components. Drive letters are dropped before the comparison, so they never decide it.
std::string wanted_member(std::string_view source, std::string_view root) {
  auto path = components(without_drive(source));
  for (auto part : path)
    if (part == "..") throw error(status::usage, "SOURCE " + std::string(source) + " contains \"..\": name the file itself");
  auto base = components(without_drive(root));
  // Strictly fewer, so that at least one component is left to name the member; it also keeps
  // path[i] in range below.
  bool under_root = base.size() < path.size();
  for (std::size_t i = 0; under_root && i < base.size(); ++i) under_root = dos::same_name(base[i], path[i]);
  std::string wanted;
  for (std::size_t i = under_root ? base.size() : 0; i < path.size(); ++i) wanted += (wanted.empty() ? "" : "/") + std::string(path[i]);
  if (wanted.empty()) throw error(status::usage, "SOURCE \"" + std::string(source) + "\" names no file");
  return wanted;
}

std::string fold_member_name(std::string_view name) {
  std::string folded;
  for (auto part : components(name)) {
    if (part == "..") return {};
    if (!folded.empty()) folded += '/';
    // toupper is undefined for a negative char, hence the cast to unsigned char first.
    for (char c : part) folded += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return folded;
}

bool member_matches(std::string_view member_name, std::string_view wanted) {
  auto have = components(member_name);
  auto want = components(wanted);
  if (have.size() != want.size()) return false;
  for (std::size_t i = 0; i < have.size(); ++i)
    if (have[i] == ".." || !dos::same_name(have[i], want[i])) return false;
  return true;
}

std::string folded_last_name(std::string_view path) {
  auto parts = components(path);
  return parts.empty() ? std::string() : fold_member_name(parts.back());
}

// Root C:\FILES with wanted "ONTAPE/GAME.ZIP" makes the source FILES, ONTAPE, GAME.ZIP; a member
// ./GAME.ZIP matches its end, and what stands before it gives root=C:\FILES\ONTAPE\.
std::string root_hint(std::string_view root, std::string_view wanted, std::string_view member_name) {
  auto base = components(without_drive(root));
  auto want = components(wanted);
  // SOURCE's own components: the root and the member path under it, unless the member path
  // is SOURCE whole (SOURCE lay outside the root).
  bool whole = want.size() >= base.size();
  for (std::size_t i = 0; whole && i < base.size(); ++i) whole = dos::same_name(base[i], want[i]);
  std::vector<std::string_view> source = whole ? want : base;
  if (!whole) source.insert(source.end(), want.begin(), want.end());
  auto member = components(member_name);
  std::string shown = "the volume holds " + std::string(member_name);
  // Compared from the last component backwards; a member longer than the source is ruled out
  // first, or the index into source would wrap below zero.
  bool suffix = member.size() <= source.size();
  for (std::size_t i = 0; suffix && i < member.size(); ++i)
    suffix = dos::same_name(member[member.size() - 1 - i], source[source.size() - 1 - i]);
  if (!suffix) return shown + ", which no root= finds for this SOURCE: check the area's Tape Path To Files";
  std::string drive = root.size() >= 2 && root[1] == ':' ? std::string(root.substr(0, 2)) : "";
  std::string found = drive + "\\";
  for (std::size_t i = 0; i + member.size() < source.size(); ++i) found += std::string(source[i]) + "\\";
  // No folder was added: the member's path is the whole source.
  if (found == drive + "\\") return shown + ", which the line finds without root=";
  return shown + ", which root=" + found + " finds (the line has " + (root.empty() ? "no root=" : "root=" + std::string(root)) + ")";
}

}  // namespace tape
