// The listings ARCHIVE changes, read by the door's own rules: a moved file's line found in
// the disk listing, added to the tape listing, and taken out of the disk listing with every
// other line left byte for byte. A file's line goes with its continuation lines, the lines
// led by a blank or a tab right after it that carry the rest of its description.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tape {

// The whole text of a listing (a host path); empty when there is none. Throws
// error(status::write_error) naming the file and the setting when it exists but cannot be
// read.
std::string read_listing(const std::string& path, const char* setting);

// The first file line of a listing's text whose name is `name` (any case), as it stands,
// with its continuation lines after it ("\n" between them), without the last line end.
std::optional<std::string> file_line(std::string_view listing, std::string_view name);

// The text without the file lines whose names (in capitals) are in `names` and their
// continuation lines; every other byte as it was.
std::string without_file_lines(std::string_view listing, const std::set<std::string>& names);

}  // namespace tape
