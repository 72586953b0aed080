// What the demo BBS holds: six file areas, the files on each area's tape volume, and the
// tape listings that name them in FILES.BBS style (file lines with size and date,
// continuation lines, box-drawn headers in code page 437, a long line).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "demo_archive.h"

namespace demo {

struct demo_file {
  std::string name;          // as the listing writes it
  std::string member;        // its name on the tape volume (upper case)
  std::string listing_line;  // its file line in the listing
  std::uint32_t listed_size = 0;
  std::time_t mtime = 0;     // the listed date, at noon
  std::string data;          // what the tape holds: a ZIP for a .ZIP, else a text
};

struct demo_area {
  std::string title;
  std::string folder;        // the area's name in its DOS folders and listing
  std::uint16_t security = 10;
  bool uploads = false;
  bool add_to_listing = false;   // restores add the file's line to the restore folder's listing
  std::int16_t volume = 0;
  archive_kind volume_kind = archive_kind::tar;
  std::vector<std::string> listing;   // every line of the tape listing, code page 437
  std::vector<demo_file> files;
  std::vector<std::string> restored;  // members already restored to disk
};

// The security level of the demo caller; one area asks for more.
inline constexpr std::uint16_t kCallerSecurity = 100;

std::vector<demo_area> demo_areas();

// The file name of an area's tape volume, in the folder of the volume table.
std::string volume_file(const demo_area& area);

}  // namespace demo
