// The call's clocks: the minutes left counted down, the inactivity limit, the seconds a
// child is told it has, and how long a wait may last before a limit can fall due. They
// only tell; the layers that wait report the end (call_ends). Over the line, which knows
// when the caller last sent anything.
#pragma once

#include "od_line.h"

namespace odkit {

struct limits_state {
  clock::time_point started_at{};
  long long minutes_counted = 0;  // whole minutes of the call counted down so far
  double pause_scale = 1.0;       // factor on the door's pauses (VELK_PAUSE_SCALE)
  double limit_scale = 1.0;       // factor on the minute and the inactivity second
  // A child has the line: the caller types to it, not to the door, so no inactivity counts.
  bool child_has_line = false;
};

inline limits_state& kit_limits() {
  static limits_state limits;
  return limits;
}

int scaled_ms(double ms, double scale);
void count_minutes();          // takes the whole minutes gone by since the last count off the time left
int limit_reached();           // counts the minutes; the kit's exit status of a limit due now, or 0
// How long a wait of at most longest ms (negative: no end) may last before a limit can fall
// due; negative when none can.
int limit_wait_ms(int longest);
// The caller's time left in real seconds: the minutes left less what has run of this minute.
long long seconds_left();

}  // namespace odkit
