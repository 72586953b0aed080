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
  // A name's record in names_: its length, 1 when the folder said it is a regular file (else
  // a link or of unknown type, settled by stat), then the name on disk.
  struct record {
    std::string_view name;
    bool regular;
  };
  record record_at(std::size_t at) const {
    return {std::string_view(names_).substr(at + 2, static_cast<unsigned char>(names_[at])), names_[at + 1] != 0};
  }
  std::optional<record> lookup(std::string_view name) const;

  // A look-up reads its slot and, when the hash there is the name's, the record: two places
  // in memory, so a page of look-ups in a folder of 100,000 names stays as quick as in one of ten.
  struct slot {
    std::uint32_t hash;  // of the name in upper case
    std::uint32_t at;    // where its record starts in names_, plus one; 0: a free slot
  };
  std::string prefix_;                 // host folder with a trailing slash
  std::string names_;                  // the records of every name the scan kept, one after another
  std::vector<slot> slots_;            // open addressing, a power of two of them
  std::size_t files_ = 0;              // slots in use (names that differ only in case are one)
  bool scanned_ = false;               // the folder was read
  dev_t dev_ = 0;                      // the folder as the scan found it
  ino_t ino_ = 0;
  timespec mtime_{}, ctime_{};
  timespec scan_start_{};              // the clock when the scan began
};

}  // namespace dos
