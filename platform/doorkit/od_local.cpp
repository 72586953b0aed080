// The sysop's terminal on a local log-on: the door's screen in the terminal's second buffer,
// left to a child and drawn again from the model after it. And the terminal taken and given
// back on any line: the line's raw mode with the door's screen.
#include <sys/ioctl.h>

#include "od_kit.h"

namespace odkit {

namespace {

// The door's screen lives in the terminal's second buffer, which keeps it while a child
// uses the first: cleared the first time, else drawn again from the model.
void show_door_screen(bool first) {
  kit_state& k = kit();
  flush_output();
  k.model_paused = true;
  emit_code("\x1b[?1049h");
  flush_output();
  k.model_paused = false;
  k.in_second_buffer = true;
  k.shown_attribute = codec::kUnknownAttribute;
  if (first) emit_code("\x1b[0m\x1b[2J\x1b[H");
  else emit_code(screen_model_redraw(k.utf8));
  draw_status();
  send_attribute(k.attribute);
}

void leave_door_screen() {
  kit_state& k = kit();
  if (!k.in_second_buffer) return;
  k.in_second_buffer = false;
  // Written straight out, also when the call ended by a signal and the kit no longer writes
  // to the line: the sysop's terminal is still there and gets its screen back.
  line_write_straight("\x1b[r\x1b[0m\x1b[?1049l");
  k.shown_attribute = codec::kUnknownAttribute;
  show_missed_sysop_lines();
}

}  // namespace

void local_screen_start() {
  kit_state& k = kit();
  winsize ws {};
  int columns = 80;
  if (::ioctl(k.out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row >= 5) {
    k.screen_rows = ws.ws_row;
    if (ws.ws_col >= 20) columns = ws.ws_col;
  }
  screen_model_start(k.screen_rows, columns);
  k.status_setting = 1;
}

bool take_terminal(bool first) {
  if (!line_raw_mode()) return false;
  if (kit().local) show_door_screen(first);
  return true;
}

void release_terminal() {
  kit_state& k = kit();
  if (k.state == call_state::before) return;
  flush_output();
  if (k.local) leave_door_screen();
  line_restore_mode();
}

}  // namespace odkit
