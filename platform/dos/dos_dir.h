// Directory search: regular files only, names starting with a dot count as hidden.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace dos {

// Size of the regular file a DOS path names (case-insensitive), or nothing.
std::optional<std::uint64_t> find_file(std::string_view path);

// One scan of a folder that then answers many look-ups by name without regard to case.
// The scan only reads the folder; a file's size is asked for when it is wanted, so a
// look-up costs the same in a folder of ten files or of a hundred thousand.
class dir_index {
 public:
  explicit dir_index(std::string_view dos_folder);
  bool contains(std::string_view name) const;                 // a regular, visible file
  std::optional<std::uint64_t> find(std::string_view name) const;  // its size
  std::size_t size() const { return names_.size(); }  // candidate files found by the scan

 private:
  struct entry {
    std::string name;   // the name on disk
    bool regular;       // the folder said so; otherwise a link or unknown, settled by stat
  };
  const entry* lookup(std::string_view name) const;
  std::string prefix_;                               // host folder with a trailing slash
  std::unordered_map<std::string, entry> names_;     // upper-cased name -> entry
};

}  // namespace dos
