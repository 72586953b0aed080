// The door's state: plain globals that live for the whole call, grouped by feature. Every
// feature reads and writes them directly; nothing passes between features any other way.
#pragma once

#include <cstdint>
#include <string>

#include "config_record.h"
#include "dos_blocks.h"
#include "queue_view.h"

// ---- configuration and the caller (start-up) ----
extern config_record file;     // DORIZAVU.DAT as read at start-up; never written back
extern char UserName[80];      // the caller's name in upper case, for the activity log
extern uint16_t users_sec;     // the caller's security level, compared with area_sec
extern int16_t DSZ;            // 1: use_dsz is on, the download functions are offered
extern int16_t UpdateLog;      // 1: write_log is on, every log call site writes its entry

// ---- current file area (area selection) ----
extern int16_t areanum;        // index 0..149 of the current area; only area_change sets it
extern int16_t selected;       // 1 once the caller has chosen an area; never returns to 0

// ---- listing browser ----
inline constexpr int kPageEntries = 22;  // room in the page record; a page fills 20 at most
struct list_page {
  char fname[kPageEntries][40];  // the entry's file name: first 12 characters, upper case
  char desc[kPageEntries][82];   // the first 79 characters of the whole listing line
  int16_t there[kPageEntries];   // 1 when the file lies in the area's restore directory
};
extern list_page list;           // the page on screen
extern int16_t list_count;       // entries filled on the current page; tagging reads only these
extern const char* const letter[kPageEntries];  // tag letters "A".."V", entry i shows letter[i]
extern int16_t dl_files;         // 0: the restore browse (menu L), 1: the download browse (B)
extern dos::block_reader listing; // the listing a feature is reading now; save_file closes it

// ---- the two queues (tagging, queueing by name, maintenance, restore, download) ----
inline constexpr int kQueueSlots = 3;
struct restore_slot {
  char name[40];       // file name, upper case, at most 12 characters
  char tape_path[40];  // tape_path of the area the file was queued from
  char rest_path[40];  // rest_path of that area: where it is restored to and sent from
  int16_t volume;      // volumn_number of that area
  char files[2];       // file_bbs flag of that area, one character
  char write_bbs[15];  // write_bbs of that area
  char desc[513];      // the file's listing line, at most 79 characters
  int16_t area;        // index of that area, for the sysop's lines
};
struct download_slot {
  char name[40];       // file name, upper case, at most 12 characters
  char rest_path[40];  // rest_path of the area it was queued from: where it is sent from
};
extern restore_slot rest_slot[kQueueSlots];  // restore queue ("RESTORE Que"), slots 1..3
extern int16_t que;                          // files in the restore queue, 0..3
extern int16_t file_que;                     // slot filled last; always equal to que
extern download_slot dl_slot[kQueueSlots];   // download queue ("DOWN LOAD Que"), slots 1..3
extern int16_t Dque;                         // files in the download queue, 0..3
extern int16_t Dfile_que;                    // slot filled last; always equal to Dque

// Each queue through its one view (queue_view.h): push, remove, compact and clear change
// the slots and both counters together, so que == file_que and Dque == Dfile_que hold by
// construction and slots 1 to the count are the queued files, in order. Nothing else
// writes the counters.
using restore_queue_view = queue_view<restore_slot, kQueueSlots>;
using download_queue_view = queue_view<download_slot, kQueueSlots>;
inline restore_queue_view restore_queue() { return {rest_slot, que, file_que}; }
inline download_queue_view download_queue() { return {dl_slot, Dque, Dfile_que}; }

// The numbered slot fields by their own names, as the restore and transfer code use them:
// references into the slots, so they follow a slot's contents when the queue moves them.
inline char (&FileName1)[40] = rest_slot[0].name;
inline char (&FileName2)[40] = rest_slot[1].name;
inline char (&FileName3)[40] = rest_slot[2].name;
inline char (&TapePath1)[40] = rest_slot[0].tape_path;
inline char (&TapePath2)[40] = rest_slot[1].tape_path;
inline char (&TapePath3)[40] = rest_slot[2].tape_path;
inline char (&RestPath1)[40] = rest_slot[0].rest_path;
inline char (&RestPath2)[40] = rest_slot[1].rest_path;
inline char (&RestPath3)[40] = rest_slot[2].rest_path;
inline int16_t& VolNum1 = rest_slot[0].volume;
inline int16_t& VolNum2 = rest_slot[1].volume;
inline int16_t& VolNum3 = rest_slot[2].volume;
inline char (&Files1)[2] = rest_slot[0].files;
inline char (&Files2)[2] = rest_slot[1].files;
inline char (&Files3)[2] = rest_slot[2].files;
inline char (&WriteBBS1)[15] = rest_slot[0].write_bbs;
inline char (&WriteBBS2)[15] = rest_slot[1].write_bbs;
inline char (&WriteBBS3)[15] = rest_slot[2].write_bbs;
inline char (&Desc1)[513] = rest_slot[0].desc;
inline char (&Desc2)[513] = rest_slot[1].desc;
inline char (&Desc3)[513] = rest_slot[2].desc;
inline char (&DFileName1)[40] = dl_slot[0].name;
inline char (&DFileName2)[40] = dl_slot[1].name;
inline char (&DFileName3)[40] = dl_slot[2].name;
inline char (&DRestPath1)[40] = dl_slot[0].rest_path;
inline char (&DRestPath2)[40] = dl_slot[1].rest_path;
inline char (&DRestPath3)[40] = dl_slot[2].rest_path;

// ---- results passed between features ----
extern int32_t found;          // file lines the last search matched; 32 bits, as a big listing has more
extern int16_t RestOK;         // 1 when the last restore-hours check fell inside the window
extern unsigned RestoredFiles; // slots the last restore brought back: bit 0 is slot 1
extern int DownLoadTime;       // minutes the last transfer estimate came to
extern int16_t FoundDupe;      // 1 when the upload duplicate check found the name
extern int16_t UploadError;    // 1 when the last upload was judged incomplete
extern unsigned SentFiles;     // slots the last download run sent whole: bit 0 is slot 1

// ---- uploads ----
extern char UpLoadFile[80];    // the confirmed name of the upload under way: upper case, 8.3

// ---- activity log ----
extern char today[12];         // time text of the entry being written
extern char hold[16];          // date text of the call header

// ---- the sysop's lines ----
// Where the features below the kit (the activity log) send a line for the sysop:
// od_sysop_message once the call has begun (start_sysop_lines), nothing before.
extern void (*sysop_line)(const std::string& text);
