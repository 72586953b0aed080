// The keyword search: every area in use and open to the caller, in order, for a text in
// capitals anywhere in a file line as the listing holds it. Hits show DISK or TAPE from one
// scan of the area's restore directory, made only when the area has a hit to show, and
// kept for the next areas of the same directory while it stays unchanged.
#include <optional>
#include <string>

#include "door.h"
#include "listing_rules.h"
#include "doorkit/opendoor.h"
#include "sysop_lines.h"

namespace {

constexpr int kPageLines = 18;  // a prompt once this many lines stand on the screen
constexpr int kHeaderLines = 4;  // what an area header counts for

void area_header(int i) { od_printf("\n\r@\x0F Area @\x0E%3d@\x0C %-34s\n\r", i + 1, file.area_name[i]); }

void show_hit(const listing_line& line, const restore_dir& on_disk) {
  std::string name = line.upper_name();
  od_printf("@\x0F%-12.12s@\x0E\xB3", name.c_str());
  od_printf("%s", on_disk.contains(name) ? "@\x0C" "DISK" : "@\x0ATAPE");
  od_printf("@\x0E\xB3@\x0B %-60.60s\n\r", line.description().c_str());
}

// After a full page: true to go on, false when the caller stops the search.
bool next_page(int area) {
  od_set_attrib(0x0F);
  od_clear_keybuffer();
  od_printf("\n\rContinue Listing Files [@\x0CY@\x0F/n]");
  if (!answer_yes()) {
    od_disp_str("n\r");
    return false;
  }
  od_clr_scr();
  area_header(area);
  return true;
}

// The restore directory's index for the hits of an area. Areas that share a rest_path share
// one scan while the folder stays as it was: a scan of thousands of names with every area
// that has a hit, several areas to a page, would cost more than the search itself.
struct restore_scans {
  std::optional<restore_dir> index;
  std::string rest_path;  // the one the index was made for

  const restore_dir& of(const char* path) {
    if (!index || rest_path != path || !index->unchanged()) {
      index.emplace(path);
      rest_path = path;
    }
    return *index;
  }
};

// Searches one area's listing; false once the caller has stopped the search.
bool search_area(int area, const dos::text_search& keyword, restore_scans& scans, int& lines) {
  if (!open_listing(listing, area)) return true;
  const restore_dir* on_disk = nullptr;  // asked for at the area's first hit
  bool go_on = true;
  listing_line line;
  while (go_on && next_listing_line(listing, keyword, kKeywordReading, line)) {
    if (line.kind == line_kind::comment) continue;
    ++found;  // also a line without a description to show
    if (line.kind == line_kind::skipped) continue;
    if (on_disk == nullptr) on_disk = &scans.of(file.rest_path[area]);
    show_hit(line, *on_disk);
    if (++lines < kPageLines) continue;
    go_on = next_page(area);
    lines = 1;
  }
  listing.close();
  return go_on;
}

}  // namespace

void KeyWord() {
  found = 0;
  int lines = 0;
  char keyword[80] = {};
  search_prompt prompt;
  prompt.heading = {"@\x0C\n\r\n\r  VELK TAPE@\x0F Key Word Text Searching Utility.",
                    "@\x0E\n\r\n\r  If Unsure Of Spelling, Enter@\x0C Partial Text.",
                    "@\x0F\n\r\n\r  Key Word To Search For: "};
  prompt.longest = 15;
  prompt.question = "@\x0F\n\r  Do You Want To Search For@\x0C %s@\x0E [Y/n]";
  prompt.keys_cleared = true;
  if (!ask_search_text(prompt, keyword)) return;

  // The keyword is in capitals and the lines are not folded: only capitals in a listing match.
  dos::text_search holding(keyword, dos::letter_case::exact);
  restore_scans scans;
  for (int i = 0; i < kAreaCount; ++i) {
    if (!area_available(i)) continue;
    if (i == 0) od_clr_scr();
    lines += kHeaderLines;
    area_header(i);
    if (!search_area(i, holding, scans, lines)) break;
  }

  search_result("@\x0C\n\r\n\r %s@\x0F Key Word Not Found On Tape File Listings!\n\r", keyword);
}
