// The sysop's terminal on a local log-on: the door's screen in the terminal's second buffer,
// left to a child and drawn again from the model after it, in the terminal's size, which is
// followed when the sysop resizes the terminal. And the terminal taken and given back on
// any line: the line's raw mode with the door's screen. Over the status line, the sysop's
// lines and the screen's model.
#pragma once

#include "od_status.h"
#include "od_sysop.h"

namespace odkit {

void local_screen_start();     // the terminal's size, the model, resizes caught
void follow_terminal_size();   // the door's screen drawn again when the terminal was resized
// The terminal taken over: raw mode, and on a local log-on the door's screen in the
// terminal's second buffer, which keeps it while a child uses the first (cleared the first
// time, else drawn again from the model in the terminal's size). Given back: the mode the
// kit found, and the terminal's own screen with the sysop's lines it missed.
bool take_terminal(bool first = false);
void release_terminal();

}  // namespace odkit
