// The sysop's terminal on a local log-on: the door's screen in the terminal's second buffer,
// left to a child and drawn again from the model after it, in the terminal's size, which is
// followed when the sysop resizes the terminal. And the terminal taken and given back on
// any line: the line's raw mode with the door's screen.
#include <csignal>
#include <sys/ioctl.h>

#include "host_waiter.h"
#include "od_local.h"

namespace odkit {

namespace {

// The terminal's size, as far as the door can use it; false when it cannot be told.
bool terminal_size(int& rows, int& columns) {
  winsize ws{};
  if (::ioctl(kit_line().out_fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row < 5) return false;
  rows = ws.ws_row;
  columns = ws.ws_col >= 20 ? ws.ws_col : 80;
  return true;
}

// Takes the terminal's size where it changed; true when it did. The old status rows go out
// of the model first: in a taller terminal they would be drawn again among the door's.
bool size_changed() {
  screen_state& k = kit_screen();
  int rows = k.rows, columns = k.columns;
  if (!terminal_size(rows, columns) || (rows == k.rows && columns == k.columns)) return false;
  if (kit_status().setting == 1) {
    std::string clear = "\x1b" "7\x1b[" + std::to_string(k.rows - 1) + ";1H\x1b[2K\x1b[" +
                        std::to_string(k.rows) + ";1H\x1b[2K\x1b" "8";
    screen_model_feed(clear, true);
  }
  k.rows = rows;
  k.columns = columns;
  screen_model_resize(rows, columns);
  return true;
}

void draw_door_screen() {
  output_state& k = kit_output();
  int shown = codec::kUnknownAttribute;
  std::string redraw = screen_model_redraw(k.utf8, shown);
  k.shown_attribute = shown;
  emit_code(redraw);
  draw_status();
  send_attribute(k.attribute);
}

// The door's screen lives in the terminal's second buffer, which keeps it while a child
// uses the first: cleared the first time, else drawn again from the model.
void show_door_screen(bool first) {
  screen_state& screen = kit_screen();
  flush_output();
  screen.paused = true;
  emit_code("\x1b[?1049h");
  flush_output();
  screen.paused = false;
  screen.door_screen_shown = true;
  if (first) {
    kit_output().shown_attribute = codec::kUnknownAttribute;
    emit_code("\x1b[0m\x1b[2J\x1b[H");
    draw_status();
    send_attribute(kit_output().attribute);
    return;
  }
  size_changed();  // a resize while a child ran
  draw_door_screen();
}

void leave_door_screen() {
  screen_state& screen = kit_screen();
  if (!screen.door_screen_shown) return;
  screen.door_screen_shown = false;
  // Written straight out, also when the call ended by a signal and the kit no longer writes
  // to the line: the sysop's terminal is still there and gets its screen back.
  line_write_straight("\x1b[r\x1b[0m\x1b[?1049l");
  kit_output().shown_attribute = codec::kUnknownAttribute;
  show_missed_sysop_lines();
}

}  // namespace

void local_screen_start() {
  screen_state& k = kit_screen();
  terminal_size(k.rows, k.columns);
  screen_model_start(k.rows, k.columns);
  kit_status().setting = 1;
  host::waiter::get().add_signal(SIGWINCH);  // a resize wakes the waits
}

void follow_terminal_size() {
  if (!kit_line().local || !kit_screen().door_screen_shown || kit_call().state != call_state::running) return;
  if (size_changed()) draw_door_screen();
}

bool take_terminal(bool first) {
  if (!line_raw_mode()) return false;
  if (kit_line().local) show_door_screen(first);
  return true;
}

void release_terminal() {
  if (kit_call().state == call_state::before) return;
  flush_output();
  if (kit_line().local) leave_door_screen();
  line_restore_mode();
}

}  // namespace odkit
