// The sysop's look-ups: LIST prints a volume's files as FILES.BBS lines, WHERE tells which
// volumes hold a file.
#pragma once

#include "catalogue.h"
#include "tape_args.h"

#include <string>

namespace tape {

void list_volume(const command_line& args, const std::string& program);

// Throws error(status::not_found) when no catalogued volume holds the name.
void where_is(const command_line& args, const std::string& program);

// A FILES.BBS line for a file: name, size and date (MM-DD-YY, local time), ending in CR LF.
std::string listing_line(std::string_view member_name, std::int64_t size, const std::optional<std::int64_t>& mtime);

}  // namespace tape
