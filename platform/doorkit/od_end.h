// The call's end, which every end goes through: the door's own (od_exit), a limit, the
// sysop's key, a hang-up. And the od_ boundary's catch of an inner layer's report that the
// call ends. Over every other layer.
#pragma once

#include <string>

#include "od_child.h"
#include "od_dropfile.h"
#include "od_local.h"

namespace odkit {

// The drop file as od_init read it, for the time written back at the end.
struct drop_state {
  found_drop found;
  std::string content;
  bool read = false;
  int minutes_read = 0;        // the minutes left as the drop file gave them
};

inline drop_state& kit_drop() {
  static drop_state drop;
  return drop;
}

// Ends the call with code: the words a limit or the sysop's key owes the caller, the door's
// od_before_exit, the time written back, the terminal and the line given back. Called only
// at the od_ boundary, and also while the call ends (then it goes on with the rest).
[[noreturn]] void end_call(int code, bool hangup = true);

// Runs an od_ operation's work; where an inner layer reports that the call ends, ends it.
template <typename Work>
auto at_boundary(Work work) -> decltype(work()) {
  int code = 0;
  try {
    return work();
  } catch (const call_ends& e) {
    code = e.code;
  }
  end_call(code);
}

}  // namespace odkit
