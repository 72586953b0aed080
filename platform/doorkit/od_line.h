// The caller's line: its descriptors, raw mode, the telnet filter on what comes in, the
// writer that never blocks, the drain at the end, and hang-ups; and what the caller typed,
// read ahead of the door: the bytes into the key decoder, its keys held for the door.
// Over the call alone.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <termios.h>

#include "codec/telnet.h"
#include "od_call.h"
#include "od_keys.h"

namespace odkit {

struct line_state {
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
  bool carrier_lost = false;   // nothing more is written to the line
  codec::telnet_filter telnet_line;  // on a telnet line: commands out, both sides' options
  std::string line_waiting;    // bytes for the line that a write has not sent yet
  std::string telnet_owed;     // answers to the caller's telnet requests, sent after those

  // What the caller typed, read ahead; the keys layer (od_input.h) takes it from here.
  key_decoder decoder;          // bytes not yet keys
  std::deque<char> keys;        // keys for the door
  clock::time_point last_key{}; // when the caller last sent anything
};

inline line_state& kit_line() {
  static line_state line;
  return line;
}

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
// Waits until the line's queue (a socket's or a terminal's) has sent it all, until the
// call's ending_by.
void line_drain();

}  // namespace odkit
