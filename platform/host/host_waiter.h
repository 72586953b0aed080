// The one waiter for descriptors and signals: every loop of the door kit and of dsz that
// waits for its line, a child's pipe or a hang-up waits here.
//
// A signal caught here becomes an event. Its handler does only what a handler may: it notes
// the signal in two flags (one that stays, one for the next wait) and writes a byte to a
// pipe of the process (the self-pipe) that every wait polls besides its descriptors. So a
// signal that comes just before poll starts still ends the wait at once, and a signal that
// interrupts poll is never taken for a timeout. Signals are the process's, so the waiter is
// too: one, from get().
//
// A round: clear(), add() the descriptors with their events, wait(), then ask revents(fd)
// and signal(n).
#pragma once

#include <csignal>
#include <poll.h>
#include <vector>

namespace host {

class waiter {
 public:
  static waiter& get();

  waiter(const waiter&) = delete;
  waiter& operator=(const waiter&) = delete;

  // Catches signal n from now on, with these sigaction flags (SA_RESTART: reads and writes
  // elsewhere go on undisturbed; 0: a blocking write is interrupted, as a hang-up should;
  // SA_NOCLDSTOP for SIGCHLD). False when the pipe could not be made: the handler is
  // installed all the same, and ever_signalled() still tells.
  bool add_signal(int n, int sa_flags = SA_RESTART);

  // Forgets the descriptors of the last round; the signals stay caught.
  void clear();
  // A descriptor for the next wait. fd < 0 is left out (as poll does). With events 0 the
  // wait still ends on POLLHUP, POLLERR and POLLNVAL. A descriptor added twice waits for
  // both sets of events.
  void add(int fd, short events);

  // Waits up to timeout_ms (negative: no end) for an event of the descriptors or a caught
  // signal. -1 when poll failed (errno says why); 0 when nothing came in the time; else the
  // number of events: one per ready descriptor, and one for the signals that came. A wake
  // with nothing to tell (EINTR by a handler set elsewhere) waits on for the time left.
  int wait(int timeout_ms);

  // What fd was ready for in the last wait; 0 when nothing, or when it was not added.
  short revents(int fd) const;
  // Whether signal n came for the last wait (since the wait before it, or take_signals).
  bool signal(int n) const;
  // Whether signal n has come at any time since it was caught: a hang-up, asked anywhere.
  bool ever_signalled(int n) const;

  // The self-pipe's read end, readable once a caught signal has come: for a wait of
  // someone else's (write_all's wake_fds), which must then call take_signals(). -1 without
  // a pipe.
  int signal_fd() const { return pipe_read_; }
  // Empties the self-pipe and notes which signals came (signal(n) tells); true when any did.
  bool take_signals();

 private:
  waiter();
  void note_signals();

  int pipe_read_ = -1;
  std::vector<int> caught_;       // the signals added, each once
  std::vector<int> came_;         // those that came for the last wait
  std::vector<pollfd> polls_;     // the self-pipe first, then the descriptors of this round
};

}  // namespace host
