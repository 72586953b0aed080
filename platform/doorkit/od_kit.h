// The kit's inner state and the helpers its files share. Not for the door.
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <termios.h>
#include <vector>

#include "od_dropfile.h"
#include "od_keys.h"
#include "codec/sgr.h"
#include "codec/telnet.h"

namespace odkit {

using clock = std::chrono::steady_clock;

struct kit_state {
  bool started = false;

  // The caller's connection.
  int in_fd = -1;
  int out_fd = -1;
  int opened_fd = -1;          // a descriptor the kit opened itself (/dev/tty)
  int write_fd = -1;           // what output is written to: out_fd (a socket), or the kit's
                               // own non-blocking description of its pipe or terminal
  bool out_socket = false;     // out_fd is a socket: written with send(MSG_DONTWAIT)
  bool local = false;          // local log-on on the controlling terminal
  bool is_socket = false;
  bool raw_set = false;        // in_fd is a terminal the kit put in raw mode
  termios saved_mode{};
  bool telnet = false;         // double 0xFF out, strip IAC commands in, negotiate options
  bool utf8 = false;           // code page 437 goes out as UTF-8
  bool carrier_lost = false;

  // Output.
  std::string out;             // bytes waiting for the line
  int shown_attribute = codec::kUnknownAttribute;  // what the terminal shows
  int attribute = 0x07;        // what the door asked for last
  std::string line_waiting;    // bytes for the line that a blocked write has not sent yet
  bool line_busy = false;      // a write to the line is waiting for room

  // Input.
  codec::telnet_filter telnet_line;  // on a telnet line: commands out, both sides' options
  key_decoder decoder;          // bytes not yet keys
  std::deque<char> keys;        // keys for the door

  // Limits.
  clock::time_point started_at{};
  long long minutes_counted = 0;  // whole minutes of the call counted down so far
  clock::time_point last_key{};
  double pause_scale = 1.0;
  double limit_scale = 1.0;

  // The drop file as read.
  found_drop drop;
  std::string drop_content;
  bool drop_read = false;
  int minutes_read = 0;        // the minutes left as the drop file gave them

  // Local screen.
  int status_setting = 10;     // 1 standard line, 10 none
  bool help_shown = false;
  int screen_rows = 25;
  int drawn_minutes = -1;
  bool in_second_buffer = false;  // the local terminal shows the door's own screen buffer
  bool model_paused = false;   // codes that switch the terminal's buffers stay out of the model
  std::vector<std::string> console_missed;  // sysop lines said while the door's screen was shown

  // Signals and the child.
  int signal_pipe[2] = {-1, -1};
  pid_t child = -1;
  bool child_foreground = false;  // the child's group has the terminal's foreground
  bool exiting = false;
  bool ending = false;          // the last words are going out, within ending_by
  clock::time_point ending_by{};
};

kit_state& kit();

// Output: emit takes code page 437 text; emit_code takes terminal codes (ASCII).
void emit(std::string_view text);
void emit_code(std::string_view code);
void flush_output();
// The output so far, then bytes straight onto the line, past the escaping: the kit's own
// telnet commands.
void send_now(const std::string& bytes);
void send_attribute(int attribute);  // the codes that show attribute now

// The line (od_line.cpp): writes that never block, the end's time bound and drain.
void open_line_writer();       // after the connection is known
void close_line_writer();
// Sends bytes as they stand (escaped already) after any still waiting; false when the call
// must end: the line is gone, a hang-up came, or a limit fell due while output waited.
bool send_to_line(std::string_view bytes);
void output_stopped();         // ends the call after send_to_line said false (not while ending)
void begin_ending();           // from here the line gets a short time bound for the last words
void drain_line();             // waits, within that bound, until the line has sent it all

// Connection control.
bool take_terminal(bool first = false);  // raw mode (and the local screen's own buffer)
void release_terminal();       // back to the mode the kit found
void hand_terminal(int fd, pid_t group);  // the terminal's foreground to a process group
void hang_up();

// Waits up to timeout_ms (negative: no end) for a key while keeping carrier, limits and
// sysop keys; true when a key is there. Without stop_on_key it waits out the time.
bool pump(int timeout_ms, bool stop_on_key = true);
bool install_signals();  // the signal pipe and the handlers; false without a pipe
void drain_input();            // reads whatever has arrived, without waiting
[[noreturn]] void lose_carrier();
void check_limits();
// The caller's time left in real seconds: the minutes left less what has run of this minute.
long long seconds_left();
void count_minutes();          // takes the whole minutes gone by since the last count off the time left
int limit_reached();           // counts the minutes; the kit's exit status of a limit due now, or 0
// How long a wait of at most longest ms (negative: no end) may last before a limit can fall
// due; negative when none can.
int limit_wait_ms(int longest);
// Ends the running child, if any, and its process group, as the call ends; waits for it.
void end_child();
void note_signal(int signal_number);
bool hangup_signalled();
// Waits up to timeout_ms (negative: no end) for a wake-up by a signal (a hang-up, a child's
// end) or an event of line_fd (-1: none); the line's revents.
short wait_for_signal(int line_fd, short events, int timeout_ms);

// A message for the sysop: stderr, unless stderr is the caller's line (then the child
// log, VELK_CHILD_LOG, or nowhere), after the name of who speaks.
void sysop_message(const std::string& text, const char* who = "velk door kit");
// The same, shown on the local screen too on a local log-on, as it is said (od_status.cpp).
// The local terminal has two screens: the door's, in its second buffer, and its own first
// one, the console, which shows while a child runs and writes there. A line said while the
// door's screen shows goes onto it, kept in its model, and onto the console when that is
// next shown; one said while the console shows goes there at once. stderr keeps it as
// sysop_message does, unless stderr is that terminal.
void sysop_line(const std::string& text, const char* who = "velk door kit");
void show_missed_sysop_lines();  // the console's share, right after it is shown again

// Status line of a local log-on.
void draw_status();
void status_key(int which);    // 1 help page, 2 standard line
int scaled_ms(double ms, double scale);

// The local screen's model, drawn again after a child.
void screen_model_start(int rows, int columns);
void screen_model_feed(std::string_view sent, bool utf8);
std::string screen_model_redraw(bool utf8);  // the bytes that draw it (sets shown_attribute)
bool screen_model_at_line_start();           // its cursor is in the first column

}  // namespace odkit
