// The main menu: its box of sections drawn row by row, and one table that maps each letter
// to its condition and its operation.
#include <cctype>
#include <cstring>
#include <string>

#include "door.h"
#include "doorkit/opendoor.h"

namespace {

constexpr const char kHeaderCredit[] = "   restore, download, upload, search";
static_assert(sizeof kHeaderCredit - 1 == 36, "the header credit fills 36 columns");

std::string run(int count, char c) { return std::string(static_cast<std::size_t>(count), c); }

void top_edge() { od_printf("@\x08\xDA%s\xBF\n\r", run(77, '\xC4').c_str()); }
void bottom_edge() { od_printf("@\x08\xC0%s\xD9\n\r", run(77, '\xC4').c_str()); }
void empty_row() { od_printf("@\x08\xB3%s\xB3\n\r", run(77, ' ').c_str()); }

// A section's rule with its title between two runs, followed by an empty row.
void section(const char* title, int before, int after) {
  od_printf("@\x08\xC3%s\xB4%s\xC3%s\xB4\n\r", run(before, '\xC4').c_str(), title,
            run(after, '\xC4').c_str());
  empty_row();
}

bool dsz_on() { return DSZ == 1; }
bool uploads_on() { return flag_on(file.uploads[areanum]); }

// R: the hours are tested first when the sysop limits them, so an empty queue outside
// them is refused as well.
void restore() {
  if (!flag_on(file.RestTime)) {
    restore_files();
    return;
  }
  CheckTime();
  if (RestOK == 1) restore_files();
  else DenyRest();
}

// U works in any area that takes uploads, also when the download letters are off.
void upload() {
  if (uploads_on()) GetFile();
  else NoUpload();
  FoundDupe = 0;
}

void browse_restore() {
  dl_files = 0;
  list_files();
}

void browse_download() {
  dl_files = 1;
  list_files();
}

// The searches use all 25 rows of the local screen.
void search_names() {
  od_set_statusline(10);
  MaskSearch();
  od_set_statusline(1);
}

void search_keyword() {
  od_set_statusline(10);
  KeyWord();
  od_set_statusline(1);
}

struct menu_entry {
  char key;
  bool (*condition)();  // nullptr: always offered
  void (*action)();     // what the letter runs
};

const menu_entry kMenu[] = {
    {'C', nullptr, area_change},
    {'L', nullptr, browse_restore},
    {'A', nullptr, que_files},
    {'S', nullptr, ShowQue},
    {'E', nullptr, EditQue},
    {'P', nullptr, PurgeQue},
    {'R', nullptr, restore},
    {'B', dsz_on, browse_download},
    {'Z', dsz_on, DEditQue},
    {'T', dsz_on, DPurgeQue},
    {'V', dsz_on, DShowQue},
    {'D', dsz_on, DloadTagFiles},
    {'I', dsz_on, Dque_files},
    {'U', nullptr, upload},
    {'F', nullptr, search_names},
    {'K', nullptr, search_keyword},
};

}  // namespace

void menu() {
  od_clr_scr();
  od_clear_keybuffer();
  od_printf("@\x0B\n\r VELK TAPE v2.00@\x08%s@\x09           Time:@\x0B %03d@\x09 mins\n\r", kHeaderCredit,
            od_control.user_timelimit);
  top_edge();
  od_printf("@\x08\xB3@\x0A  [C]@\x0F Change File Area@\x0C                   [Q]@\x0F Quit And Exit To BBS            @\x08\xB3\n\r");
  section("@\x0C Restore Functions@\x08 ", 25, 31);
  od_printf("@\x08\xB3@\x0B  [L]@\x0F List Files To RESTORE@\x0C              [A]@\x0F Add Files To RESTORE Que        @\x08\xB3\n\r");
  od_printf("@\x08\xB3@\x0D  [S]@\x0F Show Files In RESTORE Que@\x0E          [E]@\x0F Edit The RESTORE Que            @\x08\xB3\n\r");
  od_printf("@\x08\xB3@\x0A  [P]@\x0F Purge All Files From RESTORE Que@\x0B   [R]@\x0F RESTORE Files To Download       @\x08\xB3\n\r");
  if (DSZ == 1) {
    section("@\x0A File Transfer Functions@\x08 ", 22, 28);
    od_printf("@\x08\xB3@\x0C  [B]@\x0F Browse Files To DOWN LOAD@\x0D          [Z]@\x0F Edit DOWN LOAD Que              @\x08\xB3\n\r");
    od_printf("@\x08\xB3@\x0E  [T]@\x0F Purge DOWN LOAD Que@\x0A                [V]@\x0F View Files In DOWN LOAD Que     @\x08\xB3\n\r");
    od_printf("@\x08\xB3@\x0B  [D]@\x0F Down Load Files In DOWN LOAD Que@\x0C   [I]@\x0F Insert Files In DOWN LOAD Que   @\x08\xB3\n\r");
    if (uploads_on())
      od_printf("@\x08\xB3@\x0E  [U]@\x0F UP LOAD A File In This Area@\x08                                            \xB3\n\r");
  }
  section("@\x0B Search Utilities@\x08 ", 25, 32);
  od_printf("@\x08\xB3@\x0D  [F]@\x0F Fuzzy File Name Area Search@\x0D        [K]@\x0F Key Word Global Text Searching  @\x08\xB3\n\r");
  bottom_edge();
  od_printf("@\x0A\n\r CURRENT FILE AREA: @\x0F%s", file.area_name[areanum]);
  od_clear_keybuffer();
}

bool dispatch_key(char key) {
  char k = static_cast<char>(std::toupper(static_cast<unsigned char>(key)));
  if (k == 'Q') return false;
  for (const menu_entry& e : kMenu) {
    if (e.key != k) continue;
    if ((e.condition == nullptr || e.condition()) && e.action != nullptr) e.action();
    break;
  }
  return true;
}
