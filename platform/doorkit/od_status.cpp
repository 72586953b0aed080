// The local status line: the caller's name, level and minutes left on the two bottom
// rows of the sysop's terminal, the door's output kept above them; F1 shows the kit's help
// page there instead. And the sysop's lines on a local log-on, on the door's screen and on
// the terminal's own (see sysop_line in od_kit.h). Remote callers never see either.
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "dos_printable.h"
#include "dos_write.h"
#include "od_kit.h"
#include "opendoor.h"

namespace odkit {

namespace {

constexpr int kStatusAttribute = 0x70;  // black on grey, as a console status bar
constexpr int kSysopAttribute = 0x07;   // grey, as a console's own text

// Straight onto the terminal while it shows its own screen: past the door's output and its
// model, also when the kit no longer writes to the line.
void to_console(const std::string& bytes) {
  kit_state& k = kit();
  if (k.write_fd < 0) return;
  dos::write_wait bounded;
  bounded.timeout_ms = 1000;
  dos::write_all(k.write_fd, bytes, bounded);
}

// stderr is the local terminal itself, where sysop_message would put the line a second
// time, outside the door's screen model.
bool stderr_is_the_terminal() {
  kit_state& k = kit();
  if (!::isatty(2)) return false;
  if (k.opened_fd >= 0) return ::tcgetpgrp(2) != -1;  // the kit's terminal is the controlling one
  struct stat err {}, out {};
  return ::fstat(2, &err) == 0 && ::fstat(k.out_fd, &out) == 0 && err.st_rdev == out.st_rdev;
}

void draw_row(int row, const std::string& text) {
  char move[24];
  std::snprintf(move, sizeof move, "\x1b[%d;1H", row);
  emit_code(move);
  std::string line = text;
  line.resize(79, ' ');  // the last column would scroll some terminals
  emit(line);
}

}  // namespace

void draw_status() {
  kit_state& k = kit();
  k.drawn_minutes = od_control.user_timelimit;
  if (!k.local || !k.started || k.status_setting != 1) return;
  if (od_control.terminal == od_terminal::plain) return;  // no codes for a plain-text log-on
  int top = k.screen_rows - 1;
  char region[24];
  std::snprintf(region, sizeof region, "\x1b[1;%dr", k.screen_rows - 2);
  emit_code("\x1b" "7");
  emit_code(region);
  int saved = k.attribute;
  send_attribute(kStatusAttribute);
  char first[160], second[160];
  if (k.help_shown) {
    std::snprintf(first, sizeof first, " Alt-H end the call   Alt-U one minute more   Alt-D one minute less   F2 status");
    std::snprintf(second, sizeof second, " %s", od_control.od_help_text2);
  } else {
    std::snprintf(first, sizeof first, " %-35.35s  Level %-5u  Time left %4d min  Node %d", od_control.user_name,
                  static_cast<unsigned>(od_control.user_security), od_control.user_timelimit, od_control.node);
    std::snprintf(second, sizeof second, " %-38.38s  %s  F1 = help", od_control.system_name,
                  od_control.baud == 0 ? "local" : "remote");
  }
  draw_row(top, first);
  draw_row(top + 1, second);
  emit_code("\x1b" "8");
  // Restoring the cursor may or may not bring back the attribute: say it again.
  k.shown_attribute = codec::kUnknownAttribute;
  send_attribute(saved);
}

void status_key(int which) {
  kit().help_shown = which == 1;
  draw_status();
}

void sysop_line(const std::string& text, const char* who) {
  kit_state& k = kit();
  if (!k.started || !k.local) {
    sysop_message(text, who);
    return;
  }
  if (!stderr_is_the_terminal()) sysop_message(text, who);
  std::string line = dos::printable(std::string(who) + ": " + text);
  if (!k.in_second_buffer) {  // the console shows: a child runs, or the call has ended
    to_console(line + "\r\n");
    return;
  }
  k.console_missed.push_back(line);
  // A line of its own on the door's screen; through the model, so the screen drawn again
  // after a child still shows it.
  flush_output();
  int saved = k.attribute;
  if (!screen_model_at_line_start()) emit_code("\r\n");
  send_attribute(kSysopAttribute);
  emit_code(line);
  emit_code("\r\n");
  send_attribute(saved);
  flush_output();
}

void show_missed_sysop_lines() {
  kit_state& k = kit();
  for (const std::string& line : k.console_missed) to_console(line + "\r\n");
  k.console_missed.clear();
}

}  // namespace odkit

using namespace odkit;

void od_set_statusline(int setting) {
  kit_state& k = kit();
  if (setting != 1 && setting != 10) return;
  if (!k.started || !k.local) {
    k.status_setting = setting;
    return;
  }
  if (setting == k.status_setting) return;
  k.status_setting = setting;
  if (setting == 1) {
    draw_status();
    return;
  }
  // Off: the whole screen is the door's again.
  int saved = k.attribute;
  char clear[64];
  std::snprintf(clear, sizeof clear, "\x1b" "7\x1b[r\x1b[0m\x1b[%d;1H\x1b[2K\x1b[%d;1H\x1b[2K\x1b" "8", k.screen_rows - 1,
                k.screen_rows);
  emit_code(clear);
  k.shown_attribute = codec::kUnknownAttribute;
  send_attribute(saved);
}
