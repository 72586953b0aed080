// The local status line: the caller's name, level and minutes left on the two bottom rows
// of the sysop's terminal, the door's output kept above them; F1 shows the kit's help page
// there instead. Remote callers never see it. Over output.
#pragma once

#include "od_output.h"

namespace odkit {

struct status_state {
  int setting = 10;            // 1 standard line, 10 none
  bool help_shown = false;
  int drawn_minutes = -1;      // the minutes left as last drawn
};

inline status_state& kit_status() {
  static status_state status;
  return status;
}

void draw_status();
void refresh_status();         // drawn again when the minutes left changed
void status_key(int which);    // 1 help page, 2 standard line
void set_status_line(int setting);
bool status_line_shown();      // the standard line stands on the local terminal's last rows
int door_last_row();           // the last row the door's output may use

}  // namespace odkit
