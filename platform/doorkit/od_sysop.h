// The sysop's lines: on stderr, or in the child log where stderr is the caller's line; on a
// local log-on also on the screen, the door's or the terminal's own. The one opening of the
// child log, VELK_CHILD_LOG, and the copy of a child's screen output into it, a whole line
// at a time. Over output and the line; the screen's model tells which screen shows.
#pragma once

#include <string>
#include <vector>

#include "od_output.h"

namespace odkit {

struct sysop_state {
  std::vector<std::string> console_missed;  // lines said while the door's screen was shown
};

inline sysop_state& kit_sysop() {
  static sysop_state sysop;
  return sysop;
}

// A message for the sysop: stderr, unless stderr is the caller's line (then the child
// log, VELK_CHILD_LOG, or nowhere), after the name of who speaks.
void sysop_message(const std::string& text, const char* who = "velk door kit");
// The same, shown on the local screen too on a local log-on, as it is said. The local
// terminal has two screens: the door's, in its second buffer, and its own first one, the
// console, which shows while a child runs and writes there. A line said while the door's
// screen shows goes onto it, kept in its model, and onto the console when that is next
// shown; one said while the console shows goes there at once. stderr keeps it as
// sysop_message does, unless stderr is that terminal.
void sysop_line(const std::string& text, const char* who = "velk door kit");
void show_missed_sysop_lines();  // the console's share, right after it is shown again
// VELK_CHILD_LOG opened for appending; -1 when it is not set or cannot be opened.
int open_child_log();

// A child's screen output on a remote call, copied into the child log a line at a time:
// each line goes out in one write on the log's O_APPEND descriptor, so the nodes that share
// the log never run into each other's lines, and a line the child left without its end
// (lrzsz's last one, a long CR-only progress) gets one.
class child_log_copy {
 public:
  ~child_log_copy() { finish(); }
  // The log and a pipe for the child; false (nothing open) when there is no log.
  bool open();
  int child_end() const { return write_fd_; }  // for the child's stdout and stderr
  void started();                              // our copy of the child's end closed
  int fd() const { return open_ ? read_fd_ : -1; }  // to wait on; -1 once the child's end is closed
  // What the child wrote meanwhile, its whole lines into the log; false at the pipe's end.
  bool take();
  // The rest, its last line ended, and everything closed.
  void finish();

 private:
  void write_lines(bool all);
  int log_fd_ = -1, read_fd_ = -1, write_fd_ = -1;
  bool open_ = false;
  std::string pending_;  // the start of a line not yet ended
};

}  // namespace odkit
