// The local status line: the caller's name, level and minutes left on the two bottom rows
// of the sysop's terminal, the door's output kept above them; F1 shows the kit's help page
// there instead. Remote callers never see it.
#include <climits>
#include <cstdio>

#include "doorkit/opendoor.h"
#include "od_status.h"

namespace odkit {

namespace {

constexpr int kStatusAttribute = 0x70;  // black on grey, as a console status bar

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
  status_state& k = kit_status();
  k.drawn_minutes = od_control.user_timelimit;
  if (!kit_line().local || kit_call().state == call_state::before || k.setting != 1) return;
  if (od_control.terminal == od_terminal::plain) return;  // no codes for a plain-text log-on
  int rows = kit_screen().rows;
  int top = rows - 1;
  char region[24];
  std::snprintf(region, sizeof region, "\x1b[1;%dr", rows - 2);
  emit_code("\x1b" "7");
  emit_code(region);
  int saved = kit_output().attribute;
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
  kit_output().shown_attribute = codec::kUnknownAttribute;
  send_attribute(saved);
}

void refresh_status() {
  if (kit_status().drawn_minutes != od_control.user_timelimit) draw_status();
}

void status_key(int which) {
  kit_status().help_shown = which == 1;
  draw_status();
}

void set_status_line(int setting) {
  status_state& k = kit_status();
  if (setting != 1 && setting != 10) return;
  if (kit_call().state == call_state::before || !kit_line().local) {
    k.setting = setting;
    return;
  }
  if (setting == k.setting) return;
  k.setting = setting;
  if (setting == 1) {
    draw_status();
    return;
  }
  // Off: the whole screen is the door's again.
  int saved = kit_output().attribute;
  int rows = kit_screen().rows;
  char clear[64];
  std::snprintf(clear, sizeof clear, "\x1b" "7\x1b[r\x1b[0m\x1b[%d;1H\x1b[2K\x1b[%d;1H\x1b[2K\x1b" "8", rows - 1, rows);
  emit_code(clear);
  kit_output().shown_attribute = codec::kUnknownAttribute;
  send_attribute(saved);
}

bool status_line_shown() { return kit_line().local && kit_status().setting == 1; }

// The status line's rows are not the door's.
int door_last_row() { return status_line_shown() ? kit_screen().rows - 2 : INT_MAX; }

}  // namespace odkit
