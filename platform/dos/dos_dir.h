// Directory search: regular files only, names starting with a dot count as hidden.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace dos {

// Size of the regular file a DOS path names (case-insensitive), or nothing.
std::optional<std::uint64_t> find_file(std::string_view path);

// One scan of a folder that then answers many look-ups by name without regard to case.
// The scan only reads the folder; a file's size is asked for when it is wanted, so a
// look-up costs the same in a folder of ten files or of a hundred thousand. The names lie
// in one block with a table over them, so the scan costs little beyond the folder's read,
// and the index goes away at once however many files it holds.
class dir_index {
 public:
  explicit dir_index(std::string_view dos_folder);
  bool contains(std::string_view name) const;                 // a regular, visible file
  std::optional<std::uint64_t> find(std::string_view name) const;  // its size
  std::size_t size() const { return files_; }  // candidate files found by the scan
  // Whether the folder is as the scan found it, so a new scan would give this index again:
  // the same folder, its change times as then, and those already older than the scan by
  // more than a timestamp's grain (a change in the same tick would leave them as they were).
  bool unchanged() const;

 private:
  struct entry {
    std::uint32_t name;    // where the name on disk starts in names_
    std::uint32_t hash;    // of the name in upper case
    std::uint8_t length;   // its length (a name has at most 255 bytes)
    bool regular;          // the folder said so; otherwise a link or unknown, settled by stat
  };
  const entry* lookup(std::string_view name) const;
  std::string_view name_of(const entry& e) const { return std::string_view(names_).substr(e.name, e.length); }

  std::string prefix_;                 // host folder with a trailing slash
  std::string names_;                  // every name the scan kept, one after another
  std::vector<entry> entries_;         // in the order of the scan
  std::vector<std::uint32_t> slots_;   // a power of two of them: an entry's index + 1, or 0
  std::size_t files_ = 0;              // entries in slots_ (names that differ only in case are one)
  bool scanned_ = false;               // the folder was read
  dev_t dev_ = 0;                      // the folder as the scan found it
  ino_t ino_ = 0;
  timespec mtime_{}, ctime_{};
  timespec scan_start_{};              // the clock when the scan began
};

}  // namespace dos
