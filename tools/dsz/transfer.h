// Running lrzsz on the caller's line: started without a shell, its stderr copied to dsz's
// screen output and read for its report, ended early by a hang-up signal or the caller's
// time. On a telnet line or a terminal dsz relays between lrzsz and the line (relay.h), and
// so it does for a watched receive, whose sender it reads as it goes (zmodem_watch.h); on a
// socket or pipes lrzsz otherwise gets the line's descriptors themselves.
#pragma once

#include <string>
#include <vector>

#include "doorkit/hand_over.h"
#include "lrzsz.h"
#include "zmodem_watch.h"

namespace dsz {

// The caller's line as the door kit hands it down (doorkit/hand_over.h).
using caller_line = doorkit::child_line;

// The line the door kit handed down, else standard input and output, its descriptors open.
// Empty why when usable.
caller_line line_from_environment(std::string& why);

struct run_outcome {
  bool started = false;
  std::string error;         // why it did not start
  int exit_status = -1;      // lrzsz's code, or 128 plus a signal
  bool hung_up = false;      // dsz got SIGHUP, SIGTERM or SIGINT
  bool line_lost = false;    // the caller's side of the line closed
  bool out_of_time = false;  // the caller's time ran out first
  bool caller_cancelled = false;  // the watch saw the caller cancel (five CANs)
  bool sender_silent = false;     // the caller's side sent nothing for the watch's idle time
  double seconds = 0;        // how long it ran
};

// Catches SIGHUP, SIGTERM, SIGINT and SIGCHLD from now on, as events for run_lrzsz (on
// the host's waiter).
void catch_signals();

// What a receive watches on the caller's bytes: the sender's offers and cancel, and how
// long it may stay silent.
struct input_watch {
  zmodem_watch* watch = nullptr;  // null: no ZMODEM bytes read
  double idle_seconds = -1;       // the caller's silence, once lrzsz spoke to it, that ends the run; < 0: none
  // Either one relays the line, so that the caller's bytes pass where dsz sees them.
};

// Runs the call's program (found on PATH) in folder cwd (empty: ours) on the line; waits
// for its end, or ends it at a hang-up, when deadline_seconds (< 0: none) have passed, or
// when the watch says the caller gave up or fell silent.
run_outcome run_lrzsz(const lrzsz_call& call, const std::string& cwd, const caller_line& line,
                      double deadline_seconds, lrzsz_report& report, const input_watch& watched = {});

}  // namespace dsz
