// od_spawn and od_spawn_words: a child run the way a DOS child saw the world. Its screen
// output goes to the local screen (the terminal on a local log-on, else the child log or
// nowhere), never onto the caller's line. On a local log-on the terminal shows its own
// screen while the child runs, with the sysop's lines (sysop_line), and the door's screen is
// drawn again after it; the caller's connection is handed down as inherited descriptors
// named in the child's environment (doorkit/hand_over.h). A hang-up while it
// runs ends it, and the call; so does the end of the caller's time (inactivity does not: the
// caller types to the child then, not to the door).
#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

#include "doorkit/hand_over.h"
#include "doorkit/opendoor.h"
#include "dos_command.h"
#include "host_fd.h"
#include "host_trace.h"
#include "od_end.h"
#include "od_input.h"

namespace odkit {

namespace {

constexpr int kChildIn = 3;  // where the child finds the caller's connection
constexpr int kChildOut = 4;

// The caller's connection, and what the child is told of it.
void hand_down_line(host::command_setup& setup) {
  const line_state& k = kit_line();
  bool same = k.in_fd == k.out_fd || host::same_file(k.in_fd, k.out_fd);  // one socket or pty twice
  setup.pass_fds.push_back({k.in_fd, kChildIn});
  if (!same) setup.pass_fds.push_back({k.out_fd, kChildOut});
  doorkit::child_line line;
  line.in = kChildIn;
  line.out = same ? kChildIn : kChildOut;
  line.telnet = k.telnet;
  line.binary = k.telnet && k.telnet_line.binary_in() && k.telnet_line.binary_out();
  std::vector<std::string> handed = doorkit::child_line_environment(line, seconds_left());
  setup.env.insert(setup.env.end(), handed.begin(), handed.end());
}

// The child's screen: the terminal itself on a local log-on (given back to it for the
// child's time), else the child log, through the kit's copy of its lines, or nowhere.
void child_screen(host::command_setup& setup) {
  const line_state& k = kit_line();
  child_log_copy& log = kit_child().log;
  if (k.local) {
    setup.stdin_fd = k.in_fd;
    setup.stdout_fd = k.out_fd;
    setup.stderr_fd = k.out_fd;
    release_terminal();
    return;
  }
  bool logged = log.open();
  setup.stdin_fd = host::kDevNull;
  setup.stdout_fd = logged ? log.child_end() : host::kDevNull;
  setup.stderr_fd = logged ? log.child_end() : host::kDevNull;
}

// After the child: the terminal is the door's again, and what the child read of the line
// is gone; what it left unread is no key for the door.
void take_line_back() {
  line_state& k = kit_line();
  if (k.local) take_terminal();
  k.decoder.reset();
  k.keys.clear();
  k.last_key = clock::now();
}

// The caller's time ran out while the child ran: it is ended as at a hang-up, then the call
// as at any time limit, its words on the door's own screen once the child has let go of the
// line.
[[noreturn]] void end_on_time_up(const std::string& program) {
  sysop_line("the caller's time ran out while " + program + " was running: it was ended");
  end_child();
  if (kit_line().local) take_terminal();
  watch_call();
  throw call_ends{kOdExitTimeUp};
}

int spawn(const std::vector<std::string>& words, const std::vector<std::string>& extra_env, int output_fd) {
  const line_state& k = kit_line();
  child_log_copy& log = kit_child().log;
  bool call = kit_call().state != call_state::before;
  watch_call();
  flush_output();

  host::command_setup setup;
  setup.own_process_group = true;
  setup.env = extra_env;
  if (call) {
    hand_down_line(setup);
    child_screen(setup);
  }
  if (output_fd >= 0) setup.stdout_fd = setup.stderr_fd = output_fd;
  // When the line is our controlling terminal (the local console, or a BBS's
  // pseudo-terminal), the child's group must be in the foreground to read it.
  bool foreground = call && ::isatty(k.in_fd) && ::tcgetpgrp(k.in_fd) == ::getpgrp();
  if (foreground) setup.foreground_fd = k.in_fd;

  host::started_command c = dos::start_command(words, setup);
  log.started();
  if (host::tracing()) {
    std::string line;
    for (const std::string& w : words) line += (line.empty() ? "" : " ") + w;
    if (c.pid < 0) host::trace_line("child could not start: %s: %s", line.c_str(), c.error.c_str());
    else host::trace_line("child %d started%s: %s", static_cast<int>(c.pid), call ? " with the caller's line" : "", line.c_str());
  }
  if (c.pid < 0) {
    log.finish();
    if (call && k.local) take_terminal();  // then the line shows on the door's screen
    sysop_line(c.error);
    return kOdSpawnFailed;
  }
  int status = 0;
  if (!call) {
    while (::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
    }
    return host::exit_status(status);
  }
  child_wait how = wait_for_child(c.pid, foreground, status);
  VELK_TRACE("child %d: %s", static_cast<int>(c.pid),
             how == child_wait::exited ? ("exited, status " + std::to_string(host::exit_status(status))).c_str()
             : how == child_wait::hung_up ? "the caller hung up while it ran"
             : how == child_wait::time_up ? "the caller's time ran out while it ran"
                                          : "reaped elsewhere, its status lost");
  switch (how) {
    // end_call ends the child, and takes the terminal back once it has gone: a child that
    // cleans up touches the terminal, which from the background would stop its group.
    case child_wait::hung_up: throw call_ends{kOdExitCarrierLost};
    case child_wait::time_up: end_on_time_up(words[0]);
    case child_wait::exited: take_line_back(); return host::exit_status(status);
    case child_wait::lost: take_line_back(); return kOdSpawnFailed;  // its status is gone
  }
  return kOdSpawnFailed;
}

}  // namespace

}  // namespace odkit

using namespace odkit;

int od_spawn(const char* command_line) {
  if (command_line == nullptr) return kOdSpawnFailed;
  return od_spawn_words(dos::split_words(command_line));
}

int od_spawn_words(const std::vector<std::string>& words, const std::vector<std::string>& extra_env, int output_fd) {
  return at_boundary([&] { return spawn(words, extra_env, output_fd); });
}
