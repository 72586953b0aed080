// A child run by od_spawn, as states (none, running, ended): its end awaited as an event
// (SIGCHLD through the waiter, never a timer), and ended with its process group when the
// call ends while it runs.
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "doorkit/hand_over.h"
#include "doorkit/opendoor.h"
#include "host_process.h"
#include "host_trace.h"
#include "host_waiter.h"
#include "od_child.h"

namespace odkit {

namespace {

// True once the child has exited; it stays unreaped (a zombie), so its process group's
// number cannot pass to a new process while the rest of the group is ended.
bool has_exited(pid_t child, bool wait) {
  siginfo_t info{};
  int r;
  do {
    info.si_pid = 0;
    r = ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT | (wait ? 0 : WNOHANG));
  } while (r < 0 && errno == EINTR);
  return r < 0 || info.si_pid == child;  // an error: nothing left to wait for
}

// Reaped: the kit has no child any more, and the terminal's foreground is the door's again.
void forget_child() {
  child_run& k = kit_child();
  k.log.finish();
  bool foreground = k.foreground;
  k.state = child_state::none;
  k.pid = -1;
  k.foreground = false;
  kit_limits().child_has_line = false;
  if (foreground) host::give_foreground(kit_line().in_fd, ::getpgrp());
}

}  // namespace

bool catch_child_ends() {
  // Reads and writes elsewhere go on undisturbed; a stopped child is no end.
  return host::waiter::get().add_signal(SIGCHLD, SA_RESTART | SA_NOCLDSTOP);
}

child_wait wait_for_child(pid_t pid, bool foreground, int& status) {
  child_run& k = kit_child();
  const line_state& line = kit_line();
  k.state = child_state::running;
  k.pid = pid;
  k.foreground = foreground;
  kit_limits().child_has_line = true;
  if (foreground) host::give_foreground(line.in_fd, pid);  // either side may win the race
  // The child owns the line now: the kit only wakes for its end (SIGCHLD), for the caller
  // hanging up (a hang-up signal, or the line's end on a remote call), for the minutes,
  // and for the child's screen output to copy into the child log.
  host::waiter& waiter = host::waiter::get();
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) {
      forget_child();
      return done == pid ? child_wait::exited : child_wait::lost;  // lost: reaped elsewhere
    }
    waiter.clear();
    if (!line.local) waiter.add(line.in_fd, POLLRDHUP);
    int output = k.log.fd();  // its screen output, copied into the child log
    if (output >= 0) waiter.add(output, POLLIN);
    waiter.wait(limit_wait_ms(-1));
    if (output >= 0 && waiter.revents(output) != 0) k.log.take();
    short ends = line.local ? 0 : waiter.revents(line.in_fd);
    if (line_hung_up() || (ends & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) return child_wait::hung_up;
    if (limit_reached() == kOdExitTimeUp) return child_wait::time_up;
  }
}

// SIGTERM to the child's group, up to kChildEnd to finish, then SIGKILL; whatever of the
// group outlives it is killed, and the child is reaped. A child with the terminal's
// foreground keeps it until then.
void end_child() {
  child_run& k = kit_child();
  if (k.state == child_state::none) return;
  pid_t child = k.pid;
  if (k.state == child_state::running) {
    VELK_TRACE("child %d and its group: SIGTERM, as the call ends", static_cast<int>(child));
    ::kill(-child, SIGTERM);
    ::kill(child, SIGTERM);
    clock::time_point deadline = clock::now() + doorkit::kChildEnd;
    host::waiter& waiter = host::waiter::get();
    while (!has_exited(child, false)) {
      int left = ms_left(deadline);
      if (left <= 0) {
        VELK_TRACE("child %d: still there after SIGTERM: SIGKILL", static_cast<int>(child));
        ::kill(child, SIGKILL);
        has_exited(child, true);
        break;
      }
      // Its last words still go to the child log: a child blocked writing them would not
      // end, and lose its tidying up to SIGKILL.
      waiter.clear();
      int output = k.log.fd();
      if (output >= 0) waiter.add(output, POLLIN);
      waiter.wait(left + 1);
      if (output >= 0 && waiter.revents(output) != 0) k.log.take();
    }
    k.state = child_state::ended;
  }
  ::kill(-child, SIGKILL);
  int status;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  forget_child();
}

}  // namespace odkit
