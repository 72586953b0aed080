// Queueing by typed name: the caller types a file name of the current area, the door finds
// it in the area's tape listing, checks the restore directory, and queues it or says why
// not. The restore and download twins run one loop and differ in the points of `by_name`.
#include <string>

#include "door.h"
#include "dos_dir.h"
#include "listing_rules.h"
#include "doorkit/opendoor.h"
#include "proper_name.h"
#include "sysop_lines.h"

namespace {

constexpr char kEnter = '\r';

struct by_name {
  const char* name_prompt;
  bool queue_when_there;     // queue a file found in the restore directory, or one not there
  const char* refusal;       // the file is (restore) or is not (download) in the directory
  const char* short_question;
  const char* long_question;
  const char* full;
  const char* added_last;    // slot 3 filled
  const char* added;         // slot 1 or 2 filled
  void (*store)(int slot, const char* name, const std::string& desc);
};

void store_restore(int slot, const char* name, const std::string& desc) {
  fill_restore_slot(slot, name, desc.c_str());
}

void store_download(int slot, const char* name, const std::string&) { fill_download_slot(slot, name); }

const by_name kRestore{
    "@\x0F\n\r\n\rFile Name From This Area To Add To Que: ",
    false,
    "@\x0C\n\r\n\r%s@\x0F Is Already In The Restored Area And Ready For Download!\n\r",
    "@\x0E\n\rDo You Want To Add Another File To Que [Y/n]",
    "@\x0F\n\rDo You Want To Add Another File To The Restore Que ",
    "@\x0C\n\rQue Is Full, Files Must Be Restored!\n\r",
    "\n\r@\x0C%s@\x0F Has Been Added To Restore Que.\n\r",
    "\n\r@\x0C%s@\x0F Has Been Added To The Restore Que.",
    store_restore};

const by_name kDownload{
    "@\x0F\n\r\n\rFile Name From This Area To Add To Down Load Que: ",
    true,
    "@\x0C\n\r\n\r%s@\x0F Has Not Been Restored To The Hard Disk Yet!\n\r",
    "@\x0E\n\rDo You Want To Add Another File To Down Load Que [Y/n]",
    "@\x0F\n\rDo You Want To Add Another File To The Down Load Que ",
    "@\x0C\n\rQue Is Full, Files Must Be Down Loaded!\n\r",
    "\n\r@\x0C%s@\x0F Has Been Added To Down Load Que.\n\r",
    "\n\r@\x0C%s@\x0F Has Been Added To The Down Load Que.",
    store_download};

// Looks the name up among the file lines of the current area's listing; the listing text
// of the line found goes to desc. A listing that cannot be opened finds nothing (the sysop
// hears why). Only the lines that hold the name somewhere are read by the rules.
bool find_in_listing(const std::string& name, std::string& desc) {
  if (!open_listing(listing, areanum)) return false;
  dos::text_search holding(name, dos::letter_case::ignored);
  listing_line line;
  bool hit = false;
  while (next_listing_line(listing, holding, kNameReading, line)) {
    if (line.kind != line_kind::file || line.upper_name() != name) continue;
    desc = line.listing_text();
    hit = true;
    break;
  }
  listing.close();
  return hit;
}

// y, Y and Enter: another name; n and N: back to the menu.
bool another() {
  for (;;) {
    char k = od_get_key(true);
    if (k == 'y' || k == 'Y' || k == kEnter) return true;
    if (k == 'n' || k == 'N') return false;
  }
}

void full_queue(const by_name& side) {
  od_printf("%s", side.full);
  od_printf("@\x0F\n\rAny Key To Continue[@\x0C\xFE@\x0F]");
  od_get_key(true);
}

template <typename Queue>
void queue_by_name(Queue queue, const by_name& side) {
  od_clr_scr();
  od_clear_keybuffer();
  for (;;) {
    od_printf("@\x0F\n\rHit@\x0C [ENTER]@\x0F At The Prompt To Quit.");
    od_printf("%s", side.name_prompt);
    od_set_attrib(0x0E);
    char typed[13] = {};
    od_input_str(typed, 12, 32, 127);
    if (typed[0] == '\0') return;
    upper_case(typed);

    std::string desc;
    if (!find_in_listing(typed, desc)) {
      od_clr_scr();
      od_printf("@\x0C\n\r\n\r%s@\x0F Was Not Found On Tape File List For This Area.\n\r", typed);
      od_printf("%s", side.short_question);
      if (!another()) return;
      continue;
    }
    if (in_restore_dir(file.rest_path[areanum], typed) != side.queue_when_there) {
      od_clr_scr();
      od_printf(side.refusal, typed);
      od_printf("%s", side.short_question);
      if (!another()) return;
      continue;
    }
    if (queue.full()) {
      full_queue(side);
      return;
    }
    queue.push([&](int slot) { side.store(slot, typed, desc); });
    if (queue.full()) {
      od_printf(side.added_last, typed);
      full_queue(side);
      return;
    }
    od_printf(side.added, typed);
    od_printf("%s", side.long_question);
    od_printf("@\x0F[@\x0CY@\x0F/@\x0En@\x0F]");
    if (!another()) return;
  }
}

}  // namespace

void que_files() { queue_by_name(restore_queue(), kRestore); }
void Dque_files() { queue_by_name(download_queue(), kDownload); }
