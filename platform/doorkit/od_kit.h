// The kit's inner state and the functions its files share, by layer. Not for the door.
//
// Each file calls only the layers below it:
//   the line (od_line.cpp), feeding the pure key decoder (od_keys.cpp);
//   the limits (od_limits.cpp), over a clock;
//   output (od_output.cpp), over the line, the limits and the local screen's model
//     (od_screen.cpp);
//   the status line (od_status.cpp) and the sysop's lines (od_sysop.cpp), over output; the
//     local screen (od_local.cpp), over them;
//   keys and the waits for them (od_input.cpp), over all of these; a child (od_child.cpp),
//     over the line and the limits;
//   the end of the call (od_end.cpp);
//   and at the top the od_ boundary (od_calls.cpp, od_init.cpp, od_spawn.cpp).
// An inner layer that finds that the call must end throws call_ends; only the boundary
// catches it and ends the call (end_call), so nothing below still holds a buffer or a
// half-done write when the program ends.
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

// Where the call stands: before od_init, running, or ending (the end is under way: the last
// words go out within a time bound, and nothing ends the call a second time).
enum class call_state { before, running, ending };

// An inner layer's report that the call must end, with the kit's exit status for it.
struct call_ends {
  int code;
};

// A child run by od_spawn: running, then ended (it has exited and stays unreaped, so its
// process group's number cannot pass to a new process while the rest of the group is ended),
// then none again once it is reaped.
enum class child_state { none, running, ended };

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

struct kit_state {
  call_state state = call_state::before;
  clock::time_point ending_by{};  // while ending: when the last words must have left

  // The caller's line (od_line.cpp).
  int in_fd = -1;
  int out_fd = -1;
  int opened_fd = -1;          // a descriptor the kit opened itself (/dev/tty)
  int write_fd = -1;           // what output is written to: out_fd (a socket), or the kit's
                               // own non-blocking description of its pipe or terminal
  bool in_socket = false;      // in_fd is a socket: shut down when the call hangs up
  bool out_socket = false;     // out_fd is a socket: written with send(MSG_DONTWAIT)
  bool local = false;          // local log-on on the controlling terminal
  bool raw_set = false;        // in_fd is a terminal the kit put in raw mode
  termios saved_mode{};
  bool telnet = false;         // double 0xFF out, strip IAC commands in, negotiate options
  bool utf8 = false;           // code page 437 goes out as UTF-8
  bool carrier_lost = false;   // nothing more is written to the line
  codec::telnet_filter telnet_line;  // on a telnet line: commands out, both sides' options
  std::string line_waiting;    // bytes for the line that a write has not sent yet
  std::string telnet_owed;     // answers to the caller's telnet requests, sent after those

  // Output (od_output.cpp).
  std::string out;             // door output not yet given to the line
  int shown_attribute = codec::kUnknownAttribute;  // what the terminal shows
  int attribute = 0x07;        // what the door asked for last

  // Keys (od_input.cpp); the line adds what it reads to the decoder.
  key_decoder decoder;          // bytes not yet keys
  std::deque<char> keys;        // keys for the door
  clock::time_point last_key{}; // when the caller last sent anything

  // Limits (od_limits.cpp).
  clock::time_point started_at{};
  long long minutes_counted = 0;  // whole minutes of the call counted down so far
  double pause_scale = 1.0;
  double limit_scale = 1.0;

  // The drop file as read.
  found_drop drop;
  std::string drop_content;
  bool drop_read = false;
  int minutes_read = 0;        // the minutes left as the drop file gave them

  // Local screen (od_status.cpp, od_local.cpp, od_sysop.cpp).
  int status_setting = 10;     // 1 standard line, 10 none
  bool help_shown = false;
  int screen_rows = 25;
  int screen_columns = 80;
  int drawn_minutes = -1;
  bool in_second_buffer = false;  // the local terminal shows the door's own screen buffer
  bool model_paused = false;   // codes that switch the terminal's buffers stay out of the model
  std::vector<std::string> console_missed;  // sysop lines said while the door's screen was shown

  // The child (od_child.cpp).
  child_state child = child_state::none;
  pid_t child_pid = -1;
  bool child_foreground = false;  // the child's group has the terminal's foreground
  child_log_copy child_log;       // its screen output on a remote call (od_sysop.cpp)
};

inline kit_state& kit() {
  static kit_state state;
  return state;
}

// --- The line (od_line.cpp) -------------------------------------------------------------

// Takes over the caller's connection: in_fd and out_fd (opened_fd: one the kit opened
// itself, closed with the line), its own writer, and the hang-up signals. False when no wait
// could learn of a hang-up (no pipe for the signals).
bool line_open(int in_fd, int out_fd, int opened_fd);
bool line_hung_up();           // a hang-up signal (SIGHUP, SIGTERM) has come
bool line_raw_mode();          // a terminal line in raw mode; false when it cannot be
void line_restore_mode();      // back to the mode the kit found
void line_hang_up();           // closes the connection

// Reads what has arrived into the key decoder (telnet commands out, answers owed kept
// for the next send); false when the line has ended. line_read_arrived reads until nothing
// waits, up to a bound, so a caller who never stops typing cannot keep the door reading.
bool line_read_once();
bool line_read_arrived();

enum class line_sent {
  all,      // every byte went out
  waiting,  // the time given passed with bytes still waiting
  lost,     // the caller is gone: a hang-up signal, or the end of the line's input
  refused,  // the line takes no more (a write failed, or there is no line)
};
void line_queue(std::string_view bytes);  // bytes as they go out (escaped already)
bool line_has_waiting();
// Sends what waits, then the telnet answers owed, waiting up to wait_ms (negative: no
// bound) for room; meanwhile the caller's input is still read (not while the call ends).
line_sent line_push(int wait_ms);
void line_give_up();           // drops what waits: the call ends anyway
// Straight onto the line within a second, past what waits: the local terminal's own codes
// and lines, also once the kit no longer sends output.
void line_write_straight(std::string_view bytes);
// Waits until the line's queue (a socket's or a terminal's) has sent it all, until
// ending_by.
void line_drain();

// --- Limits (od_limits.cpp) -------------------------------------------------------------

int scaled_ms(double ms, double scale);
void count_minutes();          // takes the whole minutes gone by since the last count off the time left
int limit_reached();           // counts the minutes; the kit's exit status of a limit due now, or 0
// How long a wait of at most longest ms (negative: no end) may last before a limit can fall
// due; negative when none can.
int limit_wait_ms(int longest);
// The caller's time left in real seconds: the minutes left less what has run of this minute.
long long seconds_left();

inline int ms_left(clock::time_point until) {  // 0 once it has passed
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// --- Output (od_output.cpp) -------------------------------------------------------------

// emit takes code page 437 text; emit_code takes terminal codes (ASCII); emit_with_codes
// takes door text whose "@" codes set the attribute.
void emit(std::string_view text);
void emit_code(std::string_view code);
void emit_with_codes(std::string_view text);
void send_attribute(int attribute);  // the codes that show attribute now
void clear_screen();
void move_cursor(int row, int column);
// Gives the output to the line and waits until it has gone, watching the limits meanwhile;
// throws call_ends when the caller is gone or a limit falls due (while the call ends, what
// cannot go out in time is given up).
void flush_output();
// The output so far, then bytes straight onto the line, past the escaping: the kit's own
// telnet commands.
void send_now(const std::string& bytes);
void discard_output();         // the caller is gone: nothing more goes out

// --- The status line (od_status.cpp) ------------------------------------------------------

void draw_status();
void refresh_status();         // drawn again when the minutes left changed
void status_key(int which);    // 1 help page, 2 standard line
void set_status_line(int setting);

// --- The sysop's lines (od_sysop.cpp) -----------------------------------------------------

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


// --- The local screen (od_local.cpp, its model od_screen.cpp) -------------------------------

void local_screen_start();     // the terminal's size, the model, resizes caught
void follow_terminal_size();   // the door's screen drawn again when the terminal was resized
// The terminal taken over: raw mode, and on a local log-on the door's screen in the
// terminal's second buffer, which keeps it while a child uses the first (cleared the first
// time, else drawn again from the model in the terminal's size). Given back: the mode the
// kit found, and the terminal's own screen with the sysop's lines it missed.
bool take_terminal(bool first = false);
void release_terminal();

void screen_model_start(int rows, int columns);
void screen_model_resize(int rows, int columns);
void screen_model_feed(std::string_view sent, bool utf8);
std::string screen_model_redraw(bool utf8);  // the bytes that draw it (sets shown_attribute)
bool screen_model_at_line_start();           // its cursor is in the first column

// --- Keys and waits (od_input.cpp) ------------------------------------------------------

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

// --- A child (od_child.cpp) ---------------------------------------------------------------

bool catch_child_ends();       // SIGCHLD wakes the waits
// How a wait for the child ended.
enum class child_wait { exited, lost, hung_up, time_up };
// Waits for the child started as pid (foreground: its group has the terminal's) to end, the
// caller to hang up, or the caller's time to run out; with exited, status holds its exit
// status (lost: it was reaped elsewhere and its status is gone).
child_wait wait_for_child(pid_t pid, bool foreground, int& status);
// Ends the running child, if any, and its process group, as the call ends; waits for it.
void end_child();

// --- The end (od_end.cpp) -----------------------------------------------------------------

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
