// The volume table: lines "N key=value ...", where each volume lies (an archive file, or a
// tape drive with its file number and changer slot) and the DOS folder its member paths are
// relative to. A volume may have several lines, its parts: files moved to tape later go to
// a new part under the area's one volume number. Blank lines and "#" comments are allowed;
// a value with blanks goes in double quotes. Relative paths are relative to the table's
// folder. A line "catalogue=FILE" names the catalogue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tape {

inline constexpr std::size_t kMinTapeBlock = 256 * 1024;     // reads from a drive are never smaller
inline constexpr std::size_t kMaxTapeBlock = 16 * 1024 * 1024;

struct volume {
  std::int16_t number = 0;
  std::string archive;          // host path of an archive file, or empty for a drive
  std::string device;           // tape device (e.g. /dev/nst0), or empty for an archive file
  int file = 0;                 // archive's file number on the tape: rewind, then fsf this many
  std::string changer;          // changer device for mtx, or empty when the tape stays in the drive
  int slot = 0;                 // changer slot holding the tape (numbered from 1)
  int drive = 0;                // the drive's number in the changer (numbered from 0)
  std::string root;             // DOS folder the member paths are relative to, or empty
  std::size_t block_size = kMinTapeBlock;  // read size on a drive
  int line = 0;                 // the table line that defines it
  int part = 1;                 // its place among the lines of its number, from 1
  int parts = 1;                // how many lines its number has
};

struct volume_table {
  std::string path;             // the file it was read from, for messages
  std::vector<volume> volumes;
  std::string catalogue;        // catalogue= of the table, or empty: catalogue.db beside it

  // The parts of volume n in table order; throws error(status::unknown_volume) when the
  // table has none.
  std::vector<const volume*> parts(std::int16_t n) const;
  // Its first part.
  const volume& find(std::int16_t n) const { return *parts(n).front(); }
};

// "TABLE:LINE", the table line that defines v, as messages name it.
std::string where_of(const volume_table& table, const volume& v);

// Parses a table's text; path names it in messages and anchors relative paths. Throws
// error(status::volume_table) as "PATH:LINE: what is wrong and what to write instead".
volume_table parse_volume_table(std::string_view text, const std::string& path);

// Where the table is looked for, in order: $VELK_TAPE_VOLUMES alone when it is set, else
// the installation's etc/velk/volumes, then "volumes" beside the program (as started, and as
// installed when a link started it).
std::vector<std::string> table_places(const char* env_value, const std::string& program_path);

// Reads and parses the first table of table_places that exists; the error names every
// place tried.
volume_table load_volume_table(const std::string& program_path);

}  // namespace tape
