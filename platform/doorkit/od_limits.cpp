// The call's clocks: the minutes left counted down, the inactivity limit, the seconds a
// child is told it has, and how long a wait may last before a limit can fall due. They
// only tell; the layers that wait report the end (call_ends).
#include <algorithm>
#include <climits>

#include "doorkit/opendoor.h"
#include "host_trace.h"
#include "od_limits.h"

namespace odkit {

namespace {

long long minute_ms() { return scaled_ms(60000.0, kit_limits().limit_scale); }

// A caller whose child has the line types to the child, not to the door: no inactivity then.
bool idle_limit_on() {
  return od_control.od_inactivity > 0 && kit_limits().limit_scale > 0 && !kit_limits().child_has_line;
}

long long idle_limit_ms() { return scaled_ms(od_control.od_inactivity * 1000.0, kit_limits().limit_scale); }

long long ms_since(clock::time_point then) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - then).count();
}

}  // namespace

int scaled_ms(double ms, double scale) {
  double v = ms * scale;
  if (v <= 0) return 0;
  if (v > 2e9) return 2000000000;
  return static_cast<int>(v + 0.5);
}

void count_minutes() {
  limits_state& k = kit_limits();
  if (minute_ms() <= 0) return;
  long long minutes = ms_since(k.started_at) / minute_ms();
  if (minutes > k.minutes_counted) {
    od_control.user_timelimit -= static_cast<int>(minutes - k.minutes_counted);
    if (od_control.user_timelimit < 0) od_control.user_timelimit = 0;
    k.minutes_counted = minutes;
  }
}

int limit_reached() {
  count_minutes();
  int reached = 0;
  if (od_control.user_timelimit <= 0) reached = kOdExitTimeUp;
  else if (idle_limit_on() && ms_since(kit_line().last_key) >= idle_limit_ms()) reached = kOdExitInactive;
  static int told = 0;
  if (reached != 0 && reached != told) {
    told = reached;
    VELK_TRACE("limit reached: %s", reached == kOdExitTimeUp ? "the caller's time is up" : "the caller was inactive too long");
  }
  return reached;
}

int limit_wait_ms(int longest) {
  long long wait = longest < 0 ? LLONG_MAX : longest;
  if (minute_ms() > 0) wait = std::min(wait, minute_ms() - ms_since(kit_limits().started_at) % minute_ms() + 1);
  if (idle_limit_on()) wait = std::min(wait, idle_limit_ms() - ms_since(kit_line().last_key) + 1);
  if (wait == LLONG_MAX) return -1;  // no clock runs that could end the call
  return static_cast<int>(std::clamp<long long>(wait, 0, INT_MAX));
}

long long seconds_left() {
  limits_state& k = kit_limits();
  long long minute = minute_ms();
  if (minute <= 0) return od_control.user_timelimit * 60LL;  // the clock is stopped
  long long elapsed = ms_since(k.started_at);
  long long uncounted = elapsed / minute - k.minutes_counted;
  long long ms = (od_control.user_timelimit - uncounted) * minute - elapsed % minute;
  return ms > 0 ? ms / 1000 : 0;
}

}  // namespace odkit
