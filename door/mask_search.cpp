// The file-name search: the current area's listing for names that hold the first piece of
// a mask between its "*"s, names only, eighteen to a page, always to the end of the listing.
#include <cstdio>
#include <string>
#include <string_view>

#include "door.h"
#include "listing_rules.h"
#include "doorkit/opendoor.h"
#include "sysop_lines.h"

namespace {

constexpr int kPageNames = 18;

// The first run of characters other than "*": *.ZIP gives .ZIP, GAME*.* gives GAME.
std::string search_text(std::string_view mask) {
  std::size_t start = mask.find_first_not_of('*');
  if (start == std::string_view::npos) return {};
  mask.remove_prefix(start);
  return std::string(mask.substr(0, mask.find('*')));
}

void show_name(const std::string& name, int& page) {
  ++found;
  ++page;
  if (found == 1) od_clr_scr();
  od_printf("@\x0E\n\r %-76.76s", name.c_str());
  if (page < kPageNames) return;
  od_clear_keybuffer();
  od_printf("@\x0F\n\r Any Key To Continue [@\x0C\xFE@\x0F]");
  od_get_key(true);
  od_clr_scr();
  page = 0;
}

}  // namespace

void MaskSearch() {
  found = 0;
  int page = 0;
  char area[80];
  std::snprintf(area, sizeof area, "@\x0F\n\rArea@\x0E %3d.@\x0C %-34.34s\n\r", areanum + 1, file.area_name[areanum]);
  char mask[80] = {};
  search_prompt prompt;
  prompt.heading = {"@\x0E\n\rFuzzy File Name Search, Wild Cards (@\x0C*.*@\x0E) Optional\n\r", area,
                    "@\x0F\n\rFile Name To Search For: "};
  prompt.longest = 12;
  prompt.question = "@\x0F\n\rDo You Want To Search For@\x0C %s@\x0E [Y/n]";
  if (!ask_search_text(prompt, mask)) return;

  // A mask of only "*" (or none) leaves no text, which every name holds: as in DOS, it asks
  // for every file, and the results name it "*".
  std::string text = search_text(mask);
  const char* shown = text.empty() ? "*" : text.c_str();
  if (open_listing(listing, areanum)) {
    dos::text_search holding(text, dos::letter_case::ignored);
    listing_line line;
    while (next_listing_line(listing, holding, kNameReading, line)) {
      if (line.kind != line_kind::file) continue;
      std::string name = line.upper_name();
      if (name.find(text) != std::string::npos) show_name(name, page);
    }
    listing.close();
  }

  search_result("@\x0C\n\r\n\r %s@\x0F File Name Was Not Found On Tape File List!\n\r", shown);
}
