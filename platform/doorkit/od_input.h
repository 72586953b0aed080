// Keys from the caller and the kit's waits for them: what the line has read turned into
// keys by the key decoder, the sysop's keys acted on, and the watch over the call while the
// door waits (a hang-up, the limits, the minutes on the status line, a resized terminal).
// Over the local terminal and everything below it.
#pragma once

#include "od_local.h"

namespace odkit {

// Waits up to timeout_ms (negative: no end) for a key while keeping carrier, limits and
// sysop keys; true when a key is there. Without stop_on_key it waits out the time.
bool pump(int timeout_ms, bool stop_on_key = true);
char get_key(bool wait);
void clear_keys();
void input_line(char* buffer, int max, unsigned char lowest, unsigned char highest);
void pause_ms(unsigned milliseconds);  // keys typed meanwhile stay for the door
// Ends the call (throws call_ends) on a hang-up or a limit due now; else draws the minutes
// left again where they changed.
void watch_call();

}  // namespace odkit
