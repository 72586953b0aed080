// Finding SOURCE among a volume's members the way DOS names files (no drive, no root folder,
// either separator, any case) and writing the first match to DEST safely: a temporary file
// beside DEST, flushed, with the stored modification time, renamed onto DEST.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tape_output.h"

namespace tape {

// The member path SOURCE names on a volume whose members are relative to the DOS folder
// root: drive and root dropped, components joined with "/". Throws error(status::usage)
// for a SOURCE with ".." or one that names no file.
std::string wanted_member(std::string_view source, std::string_view root);

// The key a member's stored name is matched by: its components without "." or empty ones,
// in capitals, joined with "/" ("./files/Game.zip" gives "FILES/GAME.ZIP"); empty for a name
// with "..", which nothing matches.
std::string fold_member_name(std::string_view name);

// Whether a member's stored name (with "./" or "/" in front, either separator, any case)
// is the wanted path.
bool member_matches(std::string_view member_name, std::string_view wanted);

// How the archive is read from its descriptor: an image file in small reads, skipping
// member data by seeking; a drive sequentially in blocks of block_size.
struct medium {
  int fd = -1;
  bool seekable = false;
  std::size_t block_size = 0;   // a drive's read size
  std::string name;       // "volume 3 (/dev/nst0)" for messages
};

// Writes the first member matching wanted to the destination; the bytes written. Throws
// error(status::not_found | not_regular | device | dest_exists | write_error).
std::int64_t restore_member(const medium& from, std::string_view wanted, const destination& to);

}  // namespace tape
