// A child run by od_spawn, as states (none, running, ended): its end awaited as an event
// (SIGCHLD through the waiter, never a timer), and ended with its process group when the
// call ends while it runs. Over the limits, the line and the sysop's child log.
#pragma once

#include <sys/types.h>

#include "od_limits.h"
#include "od_sysop.h"

namespace odkit {

// A child run by od_spawn: running, then ended (it has exited and stays unreaped, so its
// process group's number cannot pass to a new process while the rest of the group is ended),
// then none again once it is reaped.
enum class child_state { none, running, ended };

struct child_run {
  child_state state = child_state::none;
  pid_t pid = -1;
  bool foreground = false;  // the child's group has the terminal's foreground
  child_log_copy log;       // its screen output on a remote call
};

inline child_run& kit_child() {
  static child_run child;
  return child;
}

bool catch_child_ends();       // SIGCHLD wakes the waits
// How a wait for the child ended.
enum class child_wait { exited, lost, hung_up, time_up };
// Waits for the child started as pid (foreground: its group has the terminal's) to end, the
// caller to hang up, or the caller's time to run out; with exited, status holds its exit
// status (lost: it was reaped elsewhere and its status is gone).
child_wait wait_for_child(pid_t pid, bool foreground, int& status);
// Ends the running child, if any, and its process group, as the call ends; waits for it.
void end_child();

}  // namespace odkit
