// The listing browser: the current area's tape listing twenty lines to a page, every file
// marked DISK or TAPE (or with its size in the download browse), tagging from any page.
// Whether a file is on disk comes from one index of the restore directory per browse, so
// a page costs the same however many files the restore directory holds.
#include <cstdio>
#include <string>

#include "door.h"
#include "dos_dir.h"
#include "listing_rules.h"
#include "doorkit/opendoor.h"
#include "sysop_lines.h"

namespace {

constexpr int kPageLines = 20;
constexpr char kEnter = '\r';

// The size column of the download browse: thousands of bytes in four columns and "k".
// Sizes past what four digits of thousands hold in 16 bits (65,536,000 bytes or more) go
// up a unit, so the column keeps its width and the caller can still read the size.
void print_size(std::uint64_t size) {
  static const char units[] = {'k', 'M', 'G', 'T'};
  std::uint64_t amount = size / 1000;
  int unit = 0;
  if (amount >= 65536) {
    while (unit < 3 && amount >= 10000) {
      amount /= 1000;
      ++unit;
    }
  }
  od_printf("@\x0D%4u@\x05%c", static_cast<unsigned>(amount), units[unit]);
}

void tag_page() {
  if (dl_files == 1)
    D_TagFiles();
  else
    TagFiles();
}

void show_file(const listing_line& line, const restore_dir& on_disk) {
  int n = list_count;
  std::string name = line.upper_name();
  // Only the download browse shows a size, so only it asks the disk for one.
  std::optional<std::uint64_t> size;
  if (dl_files == 1) size = on_disk.find(name);
  bool there = dl_files == 1 ? size.has_value() : on_disk.contains(name);
  set_text(list.fname[n], name.substr(0, 12).c_str());
  set_text(list.desc[n], std::string(line.listing_text()).c_str());
  list.there[n] = there ? 1 : 0;
  od_set_attrib(0x0F);
  od_printf("%s @\x0E%-12.12s@\x08\xB3", letter[n], list.fname[n]);
  if (dl_files == 1) {
    if (size)
      print_size(*size);
    else
      od_printf("@\x0C TAPE");
    od_printf("@\x08\xB3@\x0B %-53.53s\n\r", line.description().c_str());
  } else {
    od_printf("%s", there ? "@\x0C" "DISK" : "@\x0ATAPE");
    od_printf("@\x08\xB3@\x0B %-58.58s\n\r", line.description().c_str());
  }
  ++list_count;
}

enum class page_answer { go_on, stop };

page_answer page_prompt(bool ended_with_file) {
  od_clear_keybuffer();
  od_set_attrib(0x0F);
  od_printf("\n\rContinue Listing [@\x0AY@\x0F/n] Or [@\x0CT@\x0F]ag Files%*s", ended_with_file ? 14 : 13, "");
  for (;;) {
    char k = od_get_key(true);
    if (k == 'Y' || k == 'y' || k == kEnter) break;
    if (k == 'N' || k == 'n') {
      od_disp_str("n\r");
      return page_answer::stop;
    }
    if (k == 'T' || k == 't') {
      tag_page();
      break;
    }
  }
  list_count = 0;
  od_clr_scr();
  od_disp_str("\n\r");
  return page_answer::go_on;
}

void end_prompt() {
  od_set_attrib(0x0C);
  od_clear_keybuffer();
  od_set_cursor(23, 1);
  od_printf("[ENTER]@\x0F To Continue Or [@\x0CT@\x0F]ag Files%23s", "");
  for (;;) {
    char k = od_get_key(true);
    if (k == 'Y' || k == 'y' || k == kEnter) {
      od_clr_scr();
      return;
    }
    if (k == 'T' || k == 't') {
      tag_page();
      od_clr_scr();
      od_disp_str("\n\r");
      return;
    }
  }
}

}  // namespace

void list_files() {
  od_clr_scr();
  od_disp_str("\n\r");
  if (!open_listing(listing, areanum)) return;
  restore_dir on_disk(file.rest_path[areanum]);
  int lines = 0;
  list_count = 0;
  listing_line line;
  while (next_listing_line(listing, kBrowserReading, line)) {
    if (line.kind == line_kind::skipped) continue;
    if (line.kind == line_kind::comment)
      od_printf("@\x0F%-78.*s\n\r", static_cast<int>(line.text.size()), line.text.data());
    else
      show_file(line, on_disk);
    if (++lines == kPageLines) {
      lines = 0;
      if (page_prompt(line.kind == line_kind::file) == page_answer::stop) break;
    }
  }
  listing.close();
  end_prompt();
}
