// The sysop's terminal on a local log-on: the door's screen in the terminal's second buffer,
// left to a child and drawn again from the model after it, in the terminal's size, which is
// followed when the sysop resizes the terminal. And the terminal taken and given back on
// any line: the line's raw mode with the door's screen.
#include <csignal>
#include <sys/ioctl.h>

#include "host_waiter.h"
#include "od_kit.h"

namespace odkit {

namespace {

// The terminal's size, as far as the door can use it; false when it cannot be told.
bool terminal_size(int& rows, int& columns) {
  winsize ws{};
  if (::ioctl(kit().out_fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row < 5) return false;
  rows = ws.ws_row;
  columns = ws.ws_col >= 20 ? ws.ws_col : 80;
  return true;
}

// Takes the terminal's size where it changed; true when it did. The old status rows go out
// of the model first: in a taller terminal they would be drawn again among the door's.
bool size_changed() {
  kit_state& k = kit();
  int rows = k.screen_rows, columns = k.screen_columns;
  if (!terminal_size(rows, columns) || (rows == k.screen_rows && columns == k.screen_columns)) return false;
  if (k.status_setting == 1) {
    std::string clear = "\x1b" "7\x1b[" + std::to_string(k.screen_rows - 1) + ";1H\x1b[2K\x1b[" +
                        std::to_string(k.screen_rows) + ";1H\x1b[2K\x1b" "8";
    screen_model_feed(clear, true);
  }
  k.screen_rows = rows;
  k.screen_columns = columns;
  screen_model_resize(rows, columns);
  return true;
}

void draw_door_screen() {
  kit_state& k = kit();
  k.shown_attribute = codec::kUnknownAttribute;
  emit_code(screen_model_redraw(k.utf8));
  draw_status();
  send_attribute(k.attribute);
}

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
  if (first) {
    k.shown_attribute = codec::kUnknownAttribute;
    emit_code("\x1b[0m\x1b[2J\x1b[H");
    draw_status();
    send_attribute(k.attribute);
    return;
  }
  size_changed();  // a resize while a child ran
  draw_door_screen();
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
  terminal_size(k.screen_rows, k.screen_columns);
  screen_model_start(k.screen_rows, k.screen_columns);
  k.status_setting = 1;
  host::waiter::get().add_signal(SIGWINCH);  // a resize wakes the waits
}

void follow_terminal_size() {
  kit_state& k = kit();
  if (!k.local || !k.in_second_buffer || k.state != call_state::running) return;
  if (size_changed()) draw_door_screen();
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
