// The relay between lrzsz and the caller's line: lrzsz speaks raw bytes on a socket pair.
// On a telnet line, going out, 0xFF is doubled (and a bare CR becomes CR NUL where the
// line is not binary); coming in, IAC IAC becomes 0xFF, other telnet commands are dropped
// (and answered where the peer asks), and CR NUL becomes CR. On a terminal the bytes pass
// as they stand: lrzsz flushes its terminal's queues as it ends, and on a pseudo-terminal
// that throws away what the caller's side has not read yet (sz's last "OO"); a socket
// pair keeps it. Large buffers and one read or write per ready descriptor keep it as fast
// as the line.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "host_waiter.h"
#include "zmodem_watch.h"

namespace dsz {

class line_relay {
 public:
  // child: our end of lrzsz's socket pair. telnet: the line speaks telnet; binary: both
  // directions agreed telnet binary. The descriptors stay the caller's to close.
  line_relay(int line_in, int line_out, int child, bool telnet, bool binary);
  ~line_relay();
  line_relay(const line_relay&) = delete;
  line_relay& operator=(const line_relay&) = delete;

  // Adds the descriptors it waits on to the waiter's round; after the wait, moves what
  // they are ready for.
  void want(host::waiter& w);
  void on_ready(const host::waiter& w);

  // What comes from the caller goes through watch (null: none) on its way to lrzsz.
  void watch_input(zmodem_watch* watch) { watch_ = watch; }
  // Since when the caller's side owes an answer: lrzsz's first bytes after the caller's last
  // (nullopt while it is lrzsz's turn: a sender waiting for the receiver is not silent).
  std::optional<std::chrono::steady_clock::time_point> owed_since() const { return owed_since_; }

  bool line_closed() const { return line_closed_; }
  // The caller's side has closed: lrzsz gets the end of its input too, once what came
  // before has reached it.
  void end_child_input();
  // lrzsz has ended: sends what it left for the line, waiting at most timeout_ms.
  void drain_to_line(int timeout_ms);

 private:
  struct pending {
    std::string bytes;
    std::size_t done = 0;
    bool empty() const { return done == bytes.size(); }
  };
  bool read_child();
  void read_line();
  bool write_some(int fd, pending& p, bool to_line);

  int line_in_, line_out_, child_;
  int own_out_ = -1;  // a non-blocking description of a pipe or terminal line, for writes
  bool telnet_;
  bool line_closed_ = false;
  bool child_closed_ = false;
  bool end_input_ = false;  // shut lrzsz's input once to_child_ is written
  bool line_is_socket_ = true;
  pending to_line_, to_child_;
  zmodem_watch* watch_ = nullptr;
  std::optional<std::chrono::steady_clock::time_point> owed_since_;
  std::string buffer_;
  std::string watched_;  // the caller's bytes before the watch
  struct codec_pair;
  std::unique_ptr<codec_pair> codec_;
};

}  // namespace dsz
