// Downloads: menu D sends the download queue, DownLoad the files a restore brought back.
// Both families of transfer operations (TXload.. over the download queue, Xload.. over the
// restore queue) are one set of functions over a queue's view; the two entries differ only
// in the texts of their table and in where they test the time limit.
//
// A file counts as sent only when dsz says it went through: only those are reported as
// transferred and logged, the others are told as incomplete, and from menu D they stay in
// the download queue.
#include <string>
#include <vector>

#include "door.h"
#include "doorkit/opendoor.h"

namespace {

constexpr const char* kAnyKey = "@\x0E\n\rAny Key To Continue [@\x0C\xFE@\x0E]";

struct entry_texts {
  const char* estimate;
  const char* ymodem;
};
const entry_texts kQueueEntry{"@\x0A\n\r\n\r Estimated Down Load Time@\x0F %d@\x0F mins.\n\r",
                              "@\x0F\n\r [@\x0D Y@\x0F ] Ymodem@\x03 (batch)"};
const entry_texts kRestoreEntry{"@\x0A\n\r\n\r Estimated Down Load Time@\x0F %d@\x0A mins.\n\r",
                                "@\x0F\n\r [@\x0D Y@\x0F ] Ymodem, Ymodem-g@\x03 (batch)"};

const char* const kXBeginning[kQueueSlots] = {
    "@\x0E\n\r\n\rBeginning Transfer Of@\x0F %s@\x0E Now.\n\r",
    "@\x0E\n\r\n\rBeginning Transfer Of 2nd File@\x0F %s@\x0E Now.\n\r",
    "@\x0E\n\r\n\rBeginning Tranfer Of 3rd File@\x0F %s@\x0E Now.\n\r",
};
const char* const kBatchBeginning[kQueueSlots] = {
    "@\x0E\n\r\n\rBeginning Transfer Of 1 File@\x0C %s\n\r",
    "@\x0E\n\r\n\rBeginning Transfer Of 2 Files@\x0C %s %s\n\r",
    "@\x0E\n\r\n\rBeginning Transfer Of 3 Files@\x0C %s %s %s\n\r",
};
// The names that went, or did not, joined by blanks.
constexpr const char* kBatchSentOne = "@\x0C\n\r%s@\x0F Was Transferred.";
constexpr const char* kBatchSentMore = "@\x0C\n\r%s@\x0F Were Transferred.";
constexpr const char* kNotSentOne = "@\x0C\n\r%s@\x0F Transfer Was Incomplete.";
constexpr const char* kNotSentMore = "@\x0C\n\r%s@\x0F Transfers Were Incomplete.";

template <typename Queue>
std::vector<dsz_file> files_of(Queue queue, int first, int count) {
  std::vector<dsz_file> files;
  for (int slot = first; slot < first + count; ++slot) files.push_back({queue[slot].rest_path, queue[slot].name});
  return files;
}

std::vector<bool> send(const dsz_command& command) {
  od_sleep(500);
  std::vector<bool> went = run_dsz(command);
  od_sleep(500);
  return went;
}

template <typename Queue>
void xmodem_slot(Queue queue, int slot) {
  const char* name = queue[slot].name;
  od_printf(kXBeginning[slot], name);
  TimeEst();
  bool went = send(dsz_send('X', files_of(queue, slot, 1)))[0];
  if (went) {
    SentFiles |= 1u << slot;
    od_printf("@\x0C\n\r%s@\x0F Was Transfered.", name);
    if (UpdateLog == 1) UpdateDLog(name);
  } else {
    od_printf(kNotSentOne, name);
  }
  od_printf("%s", kAnyKey);
  od_get_key(true);
}

// XMODEM: one run per slot, each by the slot's own numbered operation.
template <typename Queue>
void xmodem(Queue queue, void (*const per_slot[kQueueSlots])()) {
  SentFiles = 0;
  od_clr_scr();
  for (int slot = 0; slot < queue.size(); ++slot) per_slot[slot]();
}

void log_downloads(const std::vector<const char*>& names) {
  if (UpdateLog != 1) return;
  if (names.size() == 1) UpdateDLog(names[0]);
  if (names.size() == 2) UpdateDLog2(names[0], names[1]);
  if (names.size() == 3) UpdateDLog3(names[0], names[1], names[2]);
}

std::string joined(const std::vector<const char*>& names) {
  std::string text;
  for (const char* n : names) text += (text.empty() ? "" : " ") + std::string(n);
  return text;
}

// YMODEM and ZMODEM: the whole queue in one run.
template <typename Queue>
void batch(Queue queue, char protocol) {
  SentFiles = 0;
  od_clr_scr();
  int n = queue.size();
  if (n < 1) return;
  od_printf(kBatchBeginning[n - 1], queue[0].name, queue[1].name, queue[2].name);
  TimeEst();
  std::vector<bool> went = send(dsz_send(protocol, files_of(queue, 0, n)));
  std::vector<const char*> sent, not_sent;
  for (int slot = 0; slot < n; ++slot) {
    (went[slot] ? sent : not_sent).push_back(queue[slot].name);
    if (went[slot]) SentFiles |= 1u << slot;
  }
  if (!sent.empty()) od_printf(sent.size() == 1 ? kBatchSentOne : kBatchSentMore, joined(sent).c_str());
  if (!not_sent.empty()) od_printf(not_sent.size() == 1 ? kNotSentOne : kNotSentMore, joined(not_sent).c_str());
  log_downloads(sent);
  od_printf("%s", kAnyKey);
  od_get_key(true);
}

void (*const kTDloadX[kQueueSlots])() = {TDloadX1, TDloadX2, TDloadX3};
void (*const kDloadX[kQueueSlots])() = {DloadX1, DloadX2, DloadX3};

// The operations behind X, Y and Z of each entry.
void (*const kQueueTransfers[3])() = {TXload, TYload, TZload};
void (*const kRestoreTransfers[3])() = {Xload, Yload, Zload};

void show_menu(const entry_texts& t) {
  od_printf(t.estimate, DownLoadTime);
  protocol_menu("@\x0B\n\r\n\r Select Download Protocol", t.ymodem);
}

}  // namespace

void TDloadX1() { xmodem_slot(download_queue(), 0); }
void TDloadX2() { xmodem_slot(download_queue(), 1); }
void TDloadX3() { xmodem_slot(download_queue(), 2); }
void TXload() { xmodem(download_queue(), kTDloadX); }
void TYload() { batch(download_queue(), 'Y'); }
void TZload() { batch(download_queue(), 'Z'); }

void DloadX1() { xmodem_slot(restore_queue(), 0); }
void DloadX2() { xmodem_slot(restore_queue(), 1); }
void DloadX3() { xmodem_slot(restore_queue(), 2); }
void Xload() { xmodem(restore_queue(), kDloadX); }
void Yload() { batch(restore_queue(), 'Y'); }
void Zload() { batch(restore_queue(), 'Z'); }

void DloadTagFiles() {
  if (od_control.baud == 0) {
    od_clr_scr();
    LocalLogOn();
    return;
  }
  // The time test comes first and leaves the screen as it is.
  if (CheckDTime() == 1) {
    DenyDown();
    return;
  }
  if (Dque <= 0) {
    od_printf("@\x0C\n\r\n\r\n\rThere Are No Files In The Down Load Que!\n\r");
    od_printf("@\x0F\n\rAny Key To Continue [@\x0C\xFE@\x0F]");
    od_get_key(true);
    return;
  }
  od_clear_keybuffer();
  od_clr_scr();
  show_menu(kQueueEntry);
  char key = protocol_key();
  if (key == 'A') return;
  kQueueTransfers[protocol_index(key)]();
  // What went leaves the queue; what did not stays, in its order, to be sent again.
  download_queue().compact(~SentFiles);
}

void DownLoad() {
  od_clear_keybuffer();
  od_clr_scr();
  if (od_control.baud == 0) {
    LocalLogOn();
    return;
  }
  int16_t over = CheckRTime();
  show_menu(kRestoreEntry);
  char key = protocol_key();
  if (key == 'A') return;
  if (over == 1) {
    DenyDown();
    return;
  }
  kRestoreTransfers[protocol_index(key)]();
}
