// The kit inside is a stack of layers, each in a header of its own that includes only the
// headers of the layers below it, so a file reaches no layer above its own:
//   the call (this header): where the call stands, and how an inner layer reports its end;
//   the line (od_line.h): the caller's descriptors, raw mode, the writer that never blocks,
//     the drain, hang-ups, and what the caller typed, read ahead (the pure od_keys.h);
//   the limits (od_limits.h), over the line: the minutes left, inactivity, the seconds a
//     child is told it has;
//   the local screen's model (od_screen.h): libvterm, and which screen the terminal shows;
//   output (od_output.h), over the line, the limits and the model (the pure od_codes.h);
//   the status line (od_status.h) and the sysop's lines (od_sysop.h), over output;
//   the local terminal (od_local.h), over them: the door's screen taken and given back;
//   keys and the waits for them (od_input.h), over all of these;
//   a child (od_child.h), over the limits and the sysop's child log;
//   the end of the call (od_end.h), over everything, with the od_ boundary's catch;
//   and at the top the od_ boundary itself (od_calls.cpp, od_init.cpp, od_spawn.cpp).
// The door sees none of it: only doorkit/opendoor.h is published to it.
//
// An inner layer that finds that the call must end throws call_ends; only the boundary
// catches it and ends the call (end_call), so nothing below still holds a buffer or a
// half-done write when the program ends.
#pragma once

#include <chrono>

namespace odkit {

using clock = std::chrono::steady_clock;

// Where the call stands: before od_init, running, or ending (the end is under way: the last
// words go out within a time bound, and nothing ends the call a second time).
enum class call_state { before, running, ending };

// An inner layer's report that the call must end, with the kit's exit status for it.
struct call_ends {
  int code;
};

struct call_phase {
  call_state state = call_state::before;
  clock::time_point ending_by{};  // while ending: when the last words must have left
};

inline call_phase& kit_call() {
  static call_phase phase;
  return phase;
}

inline int ms_left(clock::time_point until) {  // 0 once it has passed
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace odkit
