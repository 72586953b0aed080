// The door's lines for the sysop about settings that do not work: a listing that cannot be
// opened, a drive that nothing maps, a disk listing that cannot be appended to (here, in
// sysop_lines.cpp), and the activity log (activity_log.cpp, through sysop_line). Each names
// the field as velkcfg shows it, with the field's name in brackets, the DOS path, the host
// path it maps to, and the reason. The caller's screens are not touched.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "dos_blocks.h"
#include "dos_path.h"

// The host file a DOS path names, from the root, as the sysop looks for it.
inline std::string host_file(std::string_view dos_path) {
  std::string mapped = dos::host_path(dos_path);
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(mapped, ec);
  return ec ? mapped : p.lexically_normal().string();
}

// "area 3 (Games)", for area index 2.
std::string area_label(int area);

// Opens the listing of an area (area_path joined to odd_bbs) into reader; when it cannot be
// opened, the sysop hears which and why, once per call and listing.
bool open_listing(dos::block_reader& reader, int area);
// The same line, for a reader that opened the listing itself; error is its errno.
void tell_listing_unopenable(int area, int error);

// A disk listing (write_bbs in rest_path) that did not take the line of a file; error is
// append_lines' errno. Said each time, so each line that was lost is named.
void tell_disk_listing_unwritable(int area, const char* rest_path, const char* write_bbs, const char* name,
                                  int error);

// Sets up the lines that come from below the door's features (the DOS layer's drive mapping,
// the activity log); the kit must be started.
void start_sysop_lines();
