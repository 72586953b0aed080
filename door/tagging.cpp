// Tagging from the listing browser into the two queues. The restore and download sides
// are one family: one prompt, one slot filler and one refusal, told apart by the few
// points in which the twins differ.
#include <cctype>
#include <string>

#include "door.h"
#include "dos_dir.h"
#include "dos_name.h"
#include "doorkit/opendoor.h"

namespace {

constexpr char kEnter = '\r';
constexpr const char* kTagPrompt =
    "Hit@\x0C [ENTER]@\x0F To Continue Listing Files Or Type@\x0A Letter@\x0F Of File To@\x0E TAG :       ";

struct tag_side {
  int16_t wanted_there; // the on-disk state a file must have to be queued
  const char* full;
  void (*const fill[kQueueSlots])(int);
  void (*refuse)(int);
};

const tag_side kRestoreSide{
    0,
    "File Que Is Full! @\x0E Files Must Be Restored! @\x0F Any Key To Continue [@\x0C\xFE@\x0F]       ",
    {QueTag1, QueTag2, QueTag3}, NoDice};

const tag_side kDownloadSide{
    1,
    "File Que Is Full! @\x0E Files Must Be Down Loaded@\x0F Any Key To Continue [@\x0C\xFE@\x0F]       ",
    {DQueTag1, DQueTag2, DQueTag3}, D_NoDice};

void show_tag_prompt() {
  od_set_cursor(23, 1);
  od_set_attrib(0x0F);
  od_printf("%s", kTagPrompt);
}

template <typename Queue>
void tag_files(Queue queue, const tag_side& side) {
  if (queue.full()) {
    od_clear_keybuffer();
    od_set_cursor(23, 1);
    od_set_attrib(0x0C);
    od_printf("%s", side.full);
    od_get_key(true);
    return;
  }
  show_tag_prompt();
  for (;;) {
    od_clear_keybuffer();
    char key = od_get_key(true);
    if (key == kEnter) return;
    int num = std::toupper(static_cast<unsigned char>(key)) - 'A';
    if (num < 0 || num >= kPageEntries || num >= list_count) continue;
    if (list.there[num] != side.wanted_there) {
      side.refuse(num);
      continue;
    }
    // The slot the raised slot counter names is filled by its own numbered twin.
    queue.push([&](int slot) { side.fill[slot](num); });
    if (queue.full()) return;
  }
}

// Confirms a filled slot, waits for a key and puts the tag prompt back; the queue's push
// counts the file when this returns.
void confirm(const char* format, const char* name) {
  od_set_cursor(23, 1);
  od_printf(format, name);
  od_get_key(true);
  show_tag_prompt();
}

void que_tag(int slot, int num) {
  fill_restore_slot(slot, list.fname[num], list.desc[num]);
  confirm("@\x0E%-12s@\x0F Was Added To Restore Que, Any Key To Continue [@\x0C\xFE@\x0F]           ",
          rest_slot[slot].name);
}

void dque_tag(int slot, int num) {
  fill_download_slot(slot, list.fname[num]);
  confirm("@\x0E%-12s@\x0F Was Added To Down Load Que, Any Key To Continue [@\x0C\xFE@\x0F]           ",
          dl_slot[slot].name);
}

void no_dice(const char* format, int num) {
  od_set_cursor(23, 1);
  od_clear_keybuffer();
  od_printf(format, list.fname[num]);
  od_get_key(true);
  show_tag_prompt();
}

}  // namespace

// A slot takes the current area's values at the moment it is filled, so changing areas
// later does not move a queued file.
void fill_restore_slot(int slot, const char* name, const char* desc) {
  restore_slot& s = rest_slot[slot];
  set_text(s.name, name);
  set_text(s.tape_path, file.tape_path[areanum]);
  set_text(s.rest_path, file.rest_path[areanum]);
  s.volume = file.volumn_number[areanum];
  // Room for one character: keep what the area's flag means, not just its first letter
  // (a text such as "YN" reads off, so its "Y" alone must not turn the slot's flag on).
  s.files[0] = flag_on(file.file_bbs[areanum]) ? file.file_bbs[areanum][0] : 'N';
  s.files[1] = '\0';
  set_text(s.write_bbs, file.write_bbs[areanum]);
  set_text(s.desc, desc);
  s.area = areanum;
}

void fill_download_slot(int slot, const char* name) {
  download_slot& s = dl_slot[slot];
  set_text(s.name, name);
  set_text(s.rest_path, file.rest_path[areanum]);
}

void TagFiles() { tag_files(restore_queue(), kRestoreSide); }
void QueTag1(int num) { que_tag(0, num); }
void QueTag2(int num) { que_tag(1, num); }
void QueTag3(int num) { que_tag(2, num); }
void NoDice(int num) {
  no_dice("@\x0C%-12s@\x0E Is Already In The Restored Area! @\x0F Any Key To Continue [@\x0C\xFE@\x0F] ", num);
}

void D_TagFiles() { tag_files(download_queue(), kDownloadSide); }
void DQueTag1(int num) { dque_tag(0, num); }
void DQueTag2(int num) { dque_tag(1, num); }
void DQueTag3(int num) { dque_tag(2, num); }
void D_NoDice(int num) {
  no_dice("@\x0C%-12s@\x0E Isn't Restored To The Hard Drive Yet! @\x0F Any Key To Continue [@\x0C\xFE@\x0F] ", num);
}

// Whether a file of that name lies in a restore directory. Only a plain name is looked up
// there: one with a separator or a drive names some other folder, never the restore one.
bool in_restore_dir(const char* rest_path, const char* name) {
  if (!dos::is_bare_name(name)) return false;
  return dos::find_file(std::string(rest_path) + name).has_value();
}
