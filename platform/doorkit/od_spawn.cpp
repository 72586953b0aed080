// Running a child the way a DOS child saw the world: its screen output goes to the local
// screen (the terminal on a local log-on, else a log or nowhere), never onto the caller's
// line. On a local log-on the terminal shows its own screen while the child runs, with the
// sysop's lines (sysop_line), and the door's screen is drawn again after it; the caller's
// connection is handed down as inherited descriptors named in
// VELK_CALLER_FD and VELK_CALLER_OUT_FD, with VELK_CALLER_TELNET. A hang-up while it runs
// ends it, and the call; so does the end of the caller's time (inactivity does not: the
// caller types to the child then, not to the door).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dos_command.h"
#include "od_kit.h"
#include "opendoor.h"

namespace odkit {

namespace {

constexpr int kChildIn = 3;   // where the child finds the caller's connection
constexpr int kChildOut = 4;

int child_log() {
  const char* path = std::getenv("VELK_CHILD_LOG");
  if (path == nullptr || *path == '\0') return -1;
  return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

}  // namespace

// Gives the terminal's foreground to a process group, as a shell does for a job.
void hand_terminal(int fd, pid_t group) {
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGTTOU, &ignore, &old);
  ::tcsetpgrp(fd, group);
  ::sigaction(SIGTTOU, &old, nullptr);
}

}  // namespace odkit

using namespace odkit;

int od_spawn(const char* command_line) {
  if (command_line == nullptr) return kOdSpawnFailed;
  return od_spawn_words(dos::split_words(command_line));
}

int od_spawn_words(const std::vector<std::string>& words, const std::vector<std::string>& extra_env) {
  kit_state& k = kit();
  if (k.started) check_limits();
  flush_output();

  dos::command_setup setup;
  setup.own_process_group = true;
  setup.env = extra_env;
  int log_fd = -1;
  bool same = k.in_fd == k.out_fd;
  struct stat in_st {}, out_st {};
  if (!same && ::fstat(k.in_fd, &in_st) == 0 && ::fstat(k.out_fd, &out_st) == 0)
    same = in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino;  // one socket or pty twice
  if (k.started) {
    setup.pass_fds.push_back({k.in_fd, kChildIn});
    if (!same) setup.pass_fds.push_back({k.out_fd, kChildOut});
    setup.env.push_back("VELK_CALLER_FD=" + std::to_string(kChildIn));
    setup.env.push_back("VELK_CALLER_OUT_FD=" + std::to_string(same ? kChildIn : kChildOut));
    setup.env.push_back(std::string("VELK_CALLER_TELNET=") + (k.telnet ? "1" : "0"));
    bool binary = k.telnet && k.telnet_line.binary_in() && k.telnet_line.binary_out();
    setup.env.push_back(std::string("VELK_CALLER_TELNET_BINARY=") + (binary ? "1" : "0"));
    setup.env.push_back("VELK_SECONDS_LEFT=" + std::to_string(seconds_left()));
  }
  if (k.started && k.local) {
    setup.stdin_fd = k.in_fd;
    setup.stdout_fd = k.out_fd;
    setup.stderr_fd = k.out_fd;
    release_terminal();
  } else if (k.started) {
    log_fd = child_log();
    setup.stdin_fd = dos::kDevNull;
    setup.stdout_fd = log_fd >= 0 ? log_fd : dos::kDevNull;
    setup.stderr_fd = log_fd >= 0 ? log_fd : dos::kDevNull;
  }

  // When the line is our controlling terminal (the local console, or a BBS's
  // pseudo-terminal), the child's group must be in the foreground to read it.
  bool foreground = k.started && ::isatty(k.in_fd) && ::tcgetpgrp(k.in_fd) == ::getpgrp();
  if (foreground) setup.foreground_fd = k.in_fd;

  dos::started_command c = dos::start_command(words, setup);
  if (log_fd >= 0) ::close(log_fd);
  if (c.pid < 0) {
    if (k.started && k.local) take_terminal();  // then the line shows on the door's screen
    sysop_line(c.error);
    return kOdSpawnFailed;
  }
  if (!k.started) {
    int status = 0;
    while (::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
    }
    return dos::exit_status(status);
  }

  k.child = c.pid;
  k.child_foreground = foreground;
  if (foreground) hand_terminal(k.in_fd, c.pid);  // either side may win the race
  // The child owns the line now: the kit only wakes for its end (SIGCHLD), for the caller
  // hanging up (a hang-up signal, or the line's end on a remote call) and for the minutes.
  int status = 0;
  bool known = true;
  for (;;) {
    pid_t done = ::waitpid(c.pid, &status, WNOHANG);
    if (done == c.pid) break;
    if (done < 0 && errno != EINTR) {
      known = false;  // reaped elsewhere: its status is lost
      break;
    }
    short line = wait_for_signal(k.local ? -1 : k.in_fd, POLLRDHUP, limit_wait_ms(-1));
    // od_exit ends the child, and takes the terminal back once it has gone: a child that
    // cleans up touches the terminal, which from the background would stop its group.
    if (hangup_signalled() || (line & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) lose_carrier();
    if (limit_reached() == kOdExitTimeUp) {
      // Ended as at a hang-up; then the call as at any time limit, its words on the door's
      // own screen once the child has let go of the line.
      sysop_line("the caller's time ran out while " + words[0] + " was running: it was ended");
      end_child();
      if (k.local) take_terminal();
      check_limits();
    }
  }
  k.child = -1;
  k.child_foreground = false;
  if (foreground) hand_terminal(k.in_fd, ::getpgrp());
  if (k.local) take_terminal();
  // What the child read of the line is gone; what it left unread is no key for the door.
  k.decoder.reset();
  k.keys.clear();
  k.last_key = clock::now();
  return known ? dos::exit_status(status) : kOdSpawnFailed;
}
