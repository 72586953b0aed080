// Showing, editing and purging the two queues. Each pair of twins is one function over the
// queue's slots and counters, with the texts in which the twins differ.
#include <cstring>

#include "door.h"
#include "opendoor.h"

namespace {

constexpr char kEnter = '\r';
constexpr const char* kAnyKey = "@\x0F\n\rAny Key To Continue [@\x0C\xFE@\x0F]";

struct maintenance_texts {
  const char* contains;
  const char* empty;
  const char* one_file;
  const char* files;
  const char* removed;
  const char* none;
  const char* warning;
  const char* purged;
};

const maintenance_texts kRestoreTexts{
    "@\x0E\n\rThe Restore Que Contains The Following File(s).",
    "@\x0C\n\r\n\rThe@\x0F Restore Que@\x0C Is Empty!",
    "@\x0E\n\rThe Following File Is In The Restore Que",
    "@\x0E\n\rThe Following Files Are In The Restore Que",
    "@\x0C\n\r\n\r%s@\x0F Has Been Removed Form The Que",
    "@\x0C\n\r\n\r\n\rThere Are No Files In The Restore Que!\n\r",
    "@\x0C\n\r\n\r Warning!@\x0F This Will Remove@\x0E All Files@\x0F From The Restore Que!",
    "@\x0E\n\r\n\r The Restore Que Has Been Purged Of All Files",
};

const maintenance_texts kDownloadTexts{
    "@\x0E\n\rThe Down Load Que Contains The Following File(s).",
    "@\x0C\n\r\n\rThe@\x0F Down Load Que@\x0C Is Empty!",
    "@\x0E\n\rThe Following File Is In The Down Load Que",
    "@\x0E\n\rThe Following Files Are In The Down Load Que",
    "@\x0C\n\r\n\r%s@\x0F Has Been Removed From The Que",
    "@\x0C\n\r\n\r\n\rThere Are No Files In The Down Load Que!\n\r",
    "@\x0C\n\r\n\r Warning!@\x0F This Will Remove@\x0E All Files@\x0F From Down Load Que!",
    "@\x0E\n\r\n\r The Down Load Que Has Been Purged Of All Files",
};

void any_key(const char* prompt = kAnyKey) {
  od_printf("%s", prompt);
  od_get_key(true);
}

// Waits for y, Y, n, N or Enter; true for y or Y.
bool yes_default_no() {
  for (;;) {
    char k = od_get_key(true);
    if (k == 'y' || k == 'Y') return true;
    if (k == 'n' || k == 'N' || k == kEnter) return false;
  }
}

template <typename Slot>
void show_queue(const Slot (&slots)[kQueueSlots], int16_t count, const maintenance_texts& t) {
  od_clr_scr();
  od_clear_keybuffer();
  od_printf("%s", t.contains);
  for (int i = 0; i < count && i < kQueueSlots; ++i) od_printf("@\x0F\n\r\n\rFile Name: @\x0C%s", slots[i].name);
  any_key("@\x0F\n\r\n\rAny Key To Continue [@\x0C\xFE@\x0F]");
}

// Takes slot `index` out; the later slots move down one place with all their fields.
template <typename Slot>
void remove_slot(Slot (&slots)[kQueueSlots], int16_t& count, int16_t& last, int index,
                 const maintenance_texts& t) {
  char removed[80];
  set_text(removed, slots[index].name);
  for (int i = index; i + 1 < count; ++i) slots[i] = slots[i + 1];
  od_printf(t.removed, removed);
  any_key();
  count = static_cast<int16_t>(count - 1);
  last = count;
}

template <typename Slot>
void edit_queue(Slot (&slots)[kQueueSlots], int16_t& count, int16_t& last, const maintenance_texts& t) {
  for (;;) {
    od_clr_scr();
    od_clear_keybuffer();
    if (count <= 0) {
      od_printf("%s", t.empty);
      any_key();
      return;
    }
    if (count == 1) {
      od_printf("%s", t.one_file);
      od_printf("@\x0F\n\r\n\rFile Name: @\x0C%s", slots[0].name);
      od_printf("@\x0F\n\r\n\rRemove@\x0C %s@\x0F From The Que@\x0E [N/y]", slots[0].name);
      if (!yes_default_no()) return;
      remove_slot(slots, count, last, 0, t);
      continue;
    }
    int shown = count > kQueueSlots ? kQueueSlots : count;
    od_printf("%s", t.files);
    for (int i = 0; i < shown; ++i) od_printf("@\x0F\n\r\n\rFile Number %d: @\x0C%s", i + 1, slots[i].name);
    od_printf("@\x0F\n\r\n\rType Number Of File To Remove From Que Or@\x0E Q@\x0F To@\x0E Quit");
    for (;;) {
      char k = od_get_key(true);
      if (k == 'q' || k == 'Q') return;
      if (k >= '1' && k < '1' + shown) {
        remove_slot(slots, count, last, k - '1', t);
        break;
      }
    }
  }
}

void purge_queue(int16_t& count, int16_t& last, const maintenance_texts& t) {
  od_clr_scr();
  od_clear_keybuffer();
  if (count <= 0) {
    od_printf("%s", t.none);
    any_key();
    return;
  }
  od_printf("%s", t.warning);
  od_printf("@\x0F\n\r\n\r Do You Want To Continue ");
  od_printf("@\x0F[@\x0CN@\x0F/@\x0Ey@\x0F]");
  if (!yes_default_no()) return;
  od_printf("%s", t.purged);
  any_key("@\x0F\n\r\n\r Any Key To Continue [@\x0C\xFE@\x0F]");
  count = 0;
  last = 0;
}

}  // namespace

void ShowQue() { show_queue(rest_slot, que, kRestoreTexts); }
void EditQue() { edit_queue(rest_slot, que, file_que, kRestoreTexts); }
void PurgeQue() { purge_queue(que, file_que, kRestoreTexts); }
void DShowQue() { show_queue(dl_slot, Dque, kDownloadTexts); }
void DEditQue() { edit_queue(dl_slot, Dque, Dfile_que, kDownloadTexts); }
void DPurgeQue() { purge_queue(Dque, Dfile_que, kDownloadTexts); }
