// The sysop's lines about settings that do not work (sysop_lines.h). What was said once is
// remembered for the rest of the call.
#include "sysop_lines.h"

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <sys/stat.h>

#include "door.h"
#include "doorkit/opendoor.h"

namespace {

std::set<std::string> g_listings_told;  // listings (DOS paths) already named this call
bool g_drives_told[26] = {};

void tell(const std::string& text) { od_sysop_message(text.c_str()); }

std::string listing_of(int area) { return std::string(file.area_path[area]) + file.odd_bbs[area]; }

// The DOS layer's word on a drive that nothing maps, as a line for the sysop, once a drive.
void tell_unmapped_drive(char letter, const std::string&) {
  if (letter < 'A' || letter > 'Z' || g_drives_told[letter - 'A']) return;
  g_drives_told[letter - 'A'] = true;
  std::string trouble = dos::drive_trouble(std::string(1, letter) + ":");
  if (!trouble.empty()) tell(trouble);
}

void tell_activity_log(const std::string& text) { tell(text); }

}  // namespace

std::string area_label(int area) {
  return "area " + std::to_string(area + 1) + " (" + file.area_name[area] + ")";
}

bool open_listing(dos::block_reader& reader, int area) {
  if (reader.open(listing_of(area))) return true;
  tell_listing_unopenable(area, errno);
  return false;
}

void tell_listing_unopenable(int area, int error) {
  std::string listing = listing_of(area);
  if (!g_listings_told.insert(listing).second) return;
  tell(area_label(area) + ": the listing " + listing + " (" + host_file(listing) + ") cannot be opened: " +
       std::strerror(error) + ": fix Path To FILES.BBS [area_path] or Name Of FILES.BBS [odd_bbs] in velkcfg");
}

void tell_disk_listing_unwritable(int area, const char* rest_path, const char* write_bbs, const char* name,
                                  int error) {
  std::string listing = std::string(rest_path) + write_bbs;
  tell(area_label(area) + ": the disk listing " + listing + " (" + host_file(listing) +
       ") cannot be appended to: " + std::strerror(error) + ", so the line of " + name +
       " was not added: fix File Name To Update [write_bbs] or Restore Files To Path [rest_path] in velkcfg, "
       "or let the door's user write there");
}

void start_sysop_lines() {
  dos::set_unmapped_drive_hook(tell_unmapped_drive);
  sysop_line = tell_activity_log;
}
