// Showing, editing and purging the two queues. Each pair of twins is one function over the
// queue's view, with the texts in which the twins differ.
#include "door.h"
#include "doorkit/opendoor.h"

namespace {

constexpr char kEnter = '\r';
constexpr const char* kAnyKey = "@\x0F\n\rAny Key To Continue [@\x0C\xFE@\x0F]";

// Both tables fill these fields by position, so their strings must keep this order.
struct maintenance_texts {
  const char* contains;
  const char* empty;
  const char* one_file;
  const char* files;
  // Used as the format itself, with the file name as its argument, so it must hold exactly one %s.
  // The other texts are printed through "%s".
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
  // Other keys are ignored without a redraw. Enter counts as no, so removing or purging takes a
  // deliberate y.
  for (;;) {
    char k = od_get_key(true);
    if (k == 'y' || k == 'Y') return true;
    if (k == 'n' || k == 'N' || k == kEnter) return false;
  }
}

// The view is passed by value, but it refers to the real slots and counters, so changes made
// through such a copy reach the queue itself.
template <typename Queue>
void show_queue(Queue queue, const maintenance_texts& t) {
  od_clr_scr();
  od_clear_keybuffer();
  od_printf("%s", t.contains);
  // An empty queue prints no rows: the caller sees just the heading and the key prompt.
  for (int i = 0; i < queue.size(); ++i) od_printf("@\x0F\n\r\n\rFile Name: @\x0C%s", queue[i].name);
  any_key("@\x0F\n\r\n\rAny Key To Continue [@\x0C\xFE@\x0F]");
}

// Takes slot index out (the later slots move down with all their fields) and says so; the
// name is kept for the message before the slots move.
template <typename Queue>
void remove_slot(Queue queue, int index, const maintenance_texts& t) {
  char removed[80];
  // After remove, queue[index] is another file or a slot out of use: taking index 0 from A, B, C
  // would make the message name B.
  set_text(removed, queue[index].name);
  queue.remove(index);
  od_printf(t.removed, removed);
  any_key();
}

template <typename Queue>
void edit_queue(Queue queue, const maintenance_texts& t) {
  // Each pass clears the screen and reads the queue again, so a removal is followed by a fresh
  // list with new numbers. The ways out are an empty queue, a refusal to remove the single file,
  // and Q.
  for (;;) {
    od_clr_scr();
    od_clear_keybuffer();
    // This also ends the editing after the last file has been removed, since the loop comes back
    // here with size 0.
    if (queue.empty()) {
      od_printf("%s", t.empty);
      any_key();
      return;
    }
    if (queue.size() == 1) {
      od_printf("%s", t.one_file);
      od_printf("@\x0F\n\r\n\rFile Name: @\x0C%s", queue[0].name);
      od_printf("@\x0F\n\r\n\rRemove@\x0C %s@\x0F From The Que@\x0E [N/y]", queue[0].name);
      if (!yes_default_no()) return;
      remove_slot(queue, 0, t);
      continue;
    }
    // The count is taken once per pass, so the keys accepted below match the numbers on the
    // screen.
    int shown = queue.size();
    od_printf("%s", t.files);
    for (int i = 0; i < shown; ++i) od_printf("@\x0F\n\r\n\rFile Number %d: @\x0C%s", i + 1, queue[i].name);
    od_printf("@\x0F\n\r\n\rType Number Of File To Remove From Que Or@\x0E Q@\x0F To@\x0E Quit");
    for (;;) {
      char k = od_get_key(true);
      if (k == 'q' || k == 'Q') return;
      // With three files the keys '1' to '3' pass, and '3' - '1' gives index 2, the third slot.
      // One key press names one slot, so this scheme reaches at most nine.
      if (k >= '1' && k < '1' + shown) {
        remove_slot(queue, k - '1', t);
        // Leaves only the key loop; the outer loop then redraws, or asks about the single file if
        // one is left.
        break;
      }
    }
  }
}

template <typename Queue>
void purge_queue(Queue queue, const maintenance_texts& t) {
  od_clr_scr();
  od_clear_keybuffer();
  // Tested before the warning, so the caller is not asked to confirm a purge of nothing.
  if (queue.empty()) {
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
  // Sets both counters to zero and leaves the slot contents in place. It runs after the key press,
  // so the queue still counts its files while the message is on the screen.
  queue.clear();
}

}  // namespace

// Each entry point makes its view at the call and must pair it with the texts of the same queue,
// because the shared functions cannot tell which queue they were given.
void ShowQue() { show_queue(restore_queue(), kRestoreTexts); }
void EditQue() { edit_queue(restore_queue(), kRestoreTexts); }
void PurgeQue() { purge_queue(restore_queue(), kRestoreTexts); }
void DShowQue() { show_queue(download_queue(), kDownloadTexts); }
void DEditQue() { edit_queue(download_queue(), kDownloadTexts); }
void DPurgeQue() { purge_queue(download_queue(), kDownloadTexts); }
