// The tape restore: the restore hours of menu R, one TAPE run per queued file, the disk
// listing and the log for each file that came back, and the download of those files.
//
// A file counts as restored only when TAPE ended with status 0 and the file lies in the
// restore directory. A file that did not come back is told as such in its "Restored!"
// line's place; it is not listed, logged, counted or offered, and the sysop is told why.
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "door.h"
#include "dos_command.h"
#include "dos_name.h"
#include "dos_path.h"
#include "dos_text.h"
#include "dos_time.h"
#include "doorkit/opendoor.h"
#include "sysop_lines.h"
#include "tape_status.h"

namespace {

constexpr unsigned kBeforeRestore = 2000;
constexpr unsigned kBeforeAppend = 100;
constexpr unsigned kAfterLast = 1000;
constexpr const char* kAnyKey = "@\x0F\n\rAny Key To Continue [@\x0C\xFE@\x0F]";

// Where the three slots differ: the colour of the name in the result line, and its end
// (the third has none; the count's line begins with one).
struct slot_look {
  char colour;
  const char* line_end;
};
constexpr slot_look kLook[kQueueSlots] = {{'\x0E', "\n\r"}, {'\x0C', "\n\r"}, {'\x0B', ""}};


struct tape_command {
  std::string text;                // the DOS command line, as the sysop reads it
  std::vector<std::string> words;  // the same word by word, as it runs (a path with blanks is one)
};

tape_command restore_command(const restore_slot& s) {
  char line[513];
  std::snprintf(line, sizeof line, "%sTAPE RESTORE %s%s %s%s /O/P/-S/V=%i", file.tape_dir, s.tape_path, s.name,
                s.rest_path, s.name, s.volume);
  return {line,
          {std::string(file.tape_dir) + "TAPE", "RESTORE", std::string(s.tape_path) + s.name,
           std::string(s.rest_path) + s.name, "/O/P/-S/V=" + std::to_string(s.volume)}};
}

void tell_sysop(const std::string& text) { od_sysop_message(text.c_str()); }

// Whether the first word names a program; if not, the sysop is told which file was
// looked for.
bool tape_program_found(const std::string& word) {
  if (!dos::resolve_program(word, dos::tool_dirs()).empty()) return true;
  bool is_path = dos::names_a_place(word);
  std::error_code ec;
  if (is_path && std::filesystem::exists(host_file(word), ec))
    tell_sysop("the tape program " + host_file(word) + " cannot be run: make it a program the door may run (chmod +x)");
  else if (is_path)
    tell_sysop("the tape program " + word + " was not found: there is no program " + host_file(word) +
               "; put TAPE there or set the tape program's folder (tape_dir) in VELKCFG");
  else
    tell_sysop("the tape program " + word +
               " was not found on PATH or in the door's tools folder; set the tape program's folder (tape_dir) in VELKCFG");
  return false;
}

// Runs TAPE for the slot; true when the file came back.
bool run_tape(const restore_slot& s) {
  tape_command command = restore_command(s);
  if (!tape_program_found(command.words[0])) return false;
  tell_sysop(command.text);
  int status = od_spawn_words(command.words);
  if (status == kOdSpawnFailed) return false;  // the kit has said why
  if (status == 0) {
    if (in_restore_dir(s.rest_path, s.name)) return true;
    tell_sysop(command.text + ": TAPE ended with status 0, but " + host_file(command.words[3]) + " is not there");
    return false;
  }
  std::string why;
  if (const char* gloss = tape_status_gloss(status)) why = gloss;
  else if (status > 128) why = "it was ended by signal " + std::to_string(status - 128);  // as the kit counts them
  else why = "see velk-tape(1)";
  tell_sysop(command.text + ": TAPE ended with status " + std::to_string(status) + ": " + why +
             " (TAPE's own line, on the local screen or in VELK_CHILD_LOG, says more)");
  return false;
}

// Restores slot index (0-based) and tells the caller how it went.
void restore_slot_file(int index) {
  restore_slot& s = rest_slot[index];
  od_printf("@\x0A\n\rRestoring@\x0F %s@\x0A Now In Progress, This May Take A Few Minutes.\n\r", s.name);
  od_sleep(kBeforeRestore);
  const slot_look& look = kLook[index];
  // A listed name is joined to the restore folder as it stands: one that holds a folder, a
  // drive or ".." would put the file somewhere else, so it names no file this restore writes.
  bool plain = dos::is_bare_name(s.name);
  if (!plain)
    tell_sysop(std::string(s.name) + " is no file name the restore folder " + s.rest_path +
               " can hold (it names a folder, a drive or \"..\"), so TAPE was not run for it; correct the area's listing");
  if (!plain || !run_tape(s)) {
    od_printf("@%c%s@\x0F Could Not Be Restored, Please Tell The Sysop!%s", look.colour, s.name, look.line_end);
    return;
  }
  RestoredFiles |= 1u << index;
  if (flag_on(s.files)) {
    std::string listing_path = std::string(s.rest_path) + s.write_bbs;
    od_sleep(kBeforeAppend);
    if (!dos::append_lines(listing_path, std::string(s.desc) + "\n"))  // skipped; the caller is not told
      tell_disk_listing_unwritable(s.area, s.rest_path, s.write_bbs, s.name, errno);
  }
  od_printf("@%c%s@\x0F Restored!%s", look.colour, s.name, look.line_end);
  if (UpdateLog == 1) UpdateRLog(s.name);
}

}  // namespace

void CheckTime() {
  int now = std::atoi(dos::format_now("%H%M").c_str());
  RestOK = now > file.ROn && now < file.ROff ? 1 : 0;
}

void DenyRest() {
  od_clr_scr();
  od_clear_keybuffer();
  od_printf("@\x0F\n\r\n\r Sorry But The Restore Function Is Only allowed Between The Hours Of");
  od_printf("@\x0A\n\r\n\r %04d - %04d@\x0F Please Try Again Between These Hours.", file.ROn, file.ROff);
  if (offer_restore_requests()) return;
  od_printf("@\x0F\n\r\n\r Any Key To Continue [@\x0A\xFE@\x0F]");
  od_get_key(true);
}

void rest_que1() { restore_slot_file(0); }
void rest_que2() { restore_slot_file(1); }
void rest_que3() { restore_slot_file(2); }

void restore_files() {
  restore_queue_view queue = restore_queue();
  if (queue.empty()) {
    od_printf("@\x0C\n\r\n\r\n\rThere Are No Files In The Restore Que!\n\r");
    od_printf("%s", kAnyKey);
    od_get_key(true);
    return;
  }
  static void (*const kRestQue[kQueueSlots])() = {rest_que1, rest_que2, rest_que3};
  RestoredFiles = 0;
  for (int slot = 0; slot < queue.size(); ++slot) kRestQue[slot]();
  od_sleep(kAfterLast);
  od_printf("@\x0E\n\r%d@\x0F Files Have Been Restored And Ready For Download", std::popcount(RestoredFiles));
  od_printf("%s", kAnyKey);
  od_get_key(true);
  if (flag_on(file.use_dsz) && RestoredFiles != 0) {
    // Only what came back is offered, in its order in the queue.
    queue.compact(RestoredFiles);
    DownLoad();
  }
  queue.clear();
}
