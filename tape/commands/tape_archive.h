// TAPE ARCHIVE: the sysop moves old files of an area's restore folder to a new part of the
// area's volume, in an order that never loses a file: the part written, catalogued and read
// back whole; then its line added to the volume table, each file's line put in the tape
// listing and taken out of the disk listing; then the files removed. A journal beside the
// catalogue records the steps, so a run cut off anywhere is finished or undone by the next.
#pragma once

#include "tape_args.h"

#include <string>

namespace tape {

void archive_files(const command_line& args, const std::string& program);

}  // namespace tape
