// The call's end, which every end goes through: the door's own (od_exit), a limit, the
// sysop's key, a hang-up. The words the caller is owed, od_before_exit, the running child
// ended, the minutes left written back into the drop file, the terminal and the line given
// back within the last words' time bound, and the program's exit.
#include <cstdlib>
#include <utility>

#include "doorkit/opendoor.h"
#include "host_write.h"
#include "host_trace.h"
#include "od_end.h"

namespace odkit {

namespace {

constexpr int kLastWordsMs = 2000;

// The ends the kit chose, and what the caller is told.
struct end_words {
  int code;
  const char* words;
  bool limit;  // a limit's words stand out, after the status line shows the minutes it counted
};

const end_words kEndWords[] = {
    {kOdExitTimeUp, "\r\n\r\nYour time for this call is used up. Returning you to the BBS.\r\n", true},
    {kOdExitInactive, "\r\n\r\nNo key has been pressed for too long; the call ends here.\r\n", true},
    {kOdExitSysop, "\r\n\r\nThe sysop has ended this call.\r\n", false},
};

void tell(const end_words& end) {
  if (!end.limit) {
    emit(end.words);
    return;
  }
  refresh_status();
  send_attribute(0x0F);
  emit(end.words);
  send_attribute(0x07);
}

// The door's hook, once, whoever ends the call: also where the hook's own work ends it.
void run_before_exit() {
  void (*before)() = std::exchange(od_control.od_before_exit, nullptr);
  if (before != nullptr) before();
}

// Writes the minutes left into the drop file the kit read, when they changed, with the
// replace-file helper: whole, flushed, never truncated first, so the BBS never finds half
// a drop file, whatever the disk or the folder's permissions.
void write_back_drop_file() {
  drop_state& k = kit_drop();
  // Unchanged minutes leave the file as the BBS wrote it (its exact seconds included).
  if (!k.read || od_control.user_timelimit == k.minutes_read) return;
  std::string updated = with_time_left(k.found.kind, k.content, od_control.user_timelimit);
  if (updated == k.content) return;
  host::save_report saved = host::replace_file(k.found.path, updated);
  if (!saved.ok()) {
    sysop_message("cannot write the time left back into the drop file: " + saved.message());
    return;
  }
  k.content = updated;
}

}  // namespace

void end_call(int code, bool hangup) {
  call_phase& k = kit_call();
  if (k.state == call_state::before) {
    run_before_exit();
    std::exit(code);
  }
  if (k.state == call_state::running) {
    VELK_TRACE("call ends: exit status %d%s", code, hangup ? ", line hung up" : "");
    // From here nothing ends the call again, and what goes out has a time bound, also when
    // the caller reads nothing.
    k.state = call_state::ending;
    k.ending_by = clock::now() + std::chrono::milliseconds(kLastWordsMs);
    if (code == kOdExitCarrierLost) {
      kit_line().carrier_lost = true;
      discard_output();
    }
    for (const end_words& end : kEndWords)
      if (end.code == code) tell(end);
    flush_output();
    run_before_exit();
  }
  flush_output();
  end_child();
  count_minutes();  // a call that ends while a child runs has not counted the child's minutes
  write_back_drop_file();
  release_terminal();
  line_drain();  // the last words leave the line before it is hung up or the door is gone
  if (hangup) line_hang_up();
  VELK_TRACE("call ended: exit status %d", code);
  std::exit(code);
}

}  // namespace odkit

void od_exit(int code, bool hangup) { odkit::end_call(code, hangup); }
