// The call's limits and its end: minutes left, inactivity, carrier loss and hang-up
// signals, pauses that keep watching all of them, and od_exit, which every end goes through.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dos_printable.h"
#include "dos_write.h"
#include "od_kit.h"
#include "opendoor.h"

namespace odkit {

namespace {

volatile sig_atomic_t g_hangup = 0;
int g_signal_write = -1;

void on_hangup(int) {
  int saved = errno;  // the interrupted code may be about to read errno
  g_hangup = 1;
  if (g_signal_write >= 0) {
    char c = 1;
    (void)!::write(g_signal_write, &c, 1);
  }
  errno = saved;
}

// A child's end wakes whoever waits on the pipe; the waiter reaps it.
void on_child(int) {
  int saved = errno;
  if (g_signal_write >= 0) {
    char c = 2;
    (void)!::write(g_signal_write, &c, 1);
  }
  errno = saved;
}

// Writes the minutes left into the drop file the kit read, when they changed, with the
// replace-file helper: whole, flushed, never truncated first, so the BBS never finds half
// a drop file, whatever the disk or the folder's permissions.
void write_back_drop_file() {
  kit_state& k = kit();
  // Unchanged minutes leave the file as the BBS wrote it (its exact seconds included).
  if (!k.drop_read || od_control.user_timelimit == k.minutes_read) return;
  std::string updated = with_time_left(k.drop.kind, k.drop_content, od_control.user_timelimit);
  if (updated == k.drop_content) return;
  dos::save_report saved = dos::replace_file(k.drop.path, updated);
  if (!saved.ok()) {
    sysop_message("cannot write the time left back into the drop file: " + saved.message());
    return;
  }
  k.drop_content = updated;
}

// True once the child has ended; it stays unreaped (a zombie), so its process group's
// number cannot pass to a new process while the rest of the group is ended.
bool child_ended(pid_t child, bool wait) {
  siginfo_t info{};
  int r;
  do {
    info.si_pid = 0;
    r = ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT | (wait ? 0 : WNOHANG));
  } while (r < 0 && errno == EINTR);
  return r < 0 || info.si_pid == child;  // an error: nothing left to wait for
}

// The limits that end a call, and what the caller is told.
struct limit_end {
  int code;
  const char* words;
};

const limit_end kLimitEnds[] = {
    {kOdExitTimeUp, "\r\n\r\nYour time for this call is used up. Returning you to the BBS.\r\n"},
    {kOdExitInactive, "\r\n\r\nNo key has been pressed for too long; the call ends here.\r\n"},
};

[[noreturn]] void tell_and_end(const char* why, int code) {
  begin_ending();  // the words get a time bound, also when the caller reads nothing
  send_attribute(0x0F);
  emit(why);
  send_attribute(0x07);
  flush_output();
  od_exit(code, true);
}

long long minute_ms() { return scaled_ms(60000.0, kit().limit_scale); }

// A caller whose child has the line types to the child, not to the door: no inactivity then.
bool idle_limit_on() { return od_control.od_inactivity > 0 && kit().limit_scale > 0 && kit().child <= 0; }

long long idle_limit_ms() { return scaled_ms(od_control.od_inactivity * 1000.0, kit().limit_scale); }

long long ms_since(clock::time_point then) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - then).count();
}

}  // namespace

// Ends a child still running when the call ends (a hang-up, the time used up): SIGTERM to
// its group, up to two seconds to finish, then SIGKILL; whatever of the group outlives it
// is killed, and the child is reaped. A child with the terminal's foreground keeps it until
// then.
void end_child() {
  kit_state& k = kit();
  if (k.child <= 0) return;
  pid_t child = k.child;
  bool foreground = k.child_foreground;
  k.child = -1;
  k.child_foreground = false;
  ::kill(-child, SIGTERM);
  ::kill(child, SIGTERM);
  clock::time_point deadline = clock::now() + std::chrono::seconds(2);
  while (!child_ended(child, false)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    if (left <= 0) {
      ::kill(child, SIGKILL);
      child_ended(child, true);
      break;
    }
    wait_for_signal(-1, 0, static_cast<int>(left) + 1);
  }
  ::kill(-child, SIGKILL);
  int status;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (foreground) hand_terminal(k.in_fd, ::getpgrp());
}

// Its control bytes are written out (\x1B, \0): the text quotes names from listings, drop
// files and callers, which must not act on the terminal where the sysop reads the line.
void sysop_message(const std::string& text, const char* who) {
  kit_state& k = kit();
  std::string line = dos::printable(std::string(who) + ": " + text) + "\n";
  struct stat err {}, in {}, out {};
  bool on_line = ::fstat(2, &err) == 0 && !k.local &&
                 ((::fstat(k.in_fd, &in) == 0 && in.st_dev == err.st_dev && in.st_ino == err.st_ino) ||
                  (::fstat(k.out_fd, &out) == 0 && out.st_dev == err.st_dev && out.st_ino == err.st_ino));
  int fd = 2;
  if (on_line) {
    const char* log = std::getenv("VELK_CHILD_LOG");
    if (log == nullptr || *log == '\0') return;
    fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
  }
  dos::write_wait bounded;  // a stderr the BBS left non-blocking and full never holds up the call
  bounded.timeout_ms = 1000;
  dos::write_all(fd, line, bounded);
  if (fd != 2) ::close(fd);
}

kit_state& kit() {
  static kit_state state;
  return state;
}

int scaled_ms(double ms, double scale) {
  double v = ms * scale;
  if (v <= 0) return 0;
  if (v > 2e9) return 2000000000;
  return static_cast<int>(v + 0.5);
}

bool install_signals() {
  kit_state& k = kit();
  // Without the pipe no wait could learn of a hang-up or a child's end.
  if (::pipe2(k.signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  g_signal_write = k.signal_pipe[1];
  struct sigaction sa {};
  sa.sa_handler = on_hangup;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGHUP, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  struct sigaction child {};
  child.sa_handler = on_child;
  sigemptyset(&child.sa_mask);
  child.sa_flags = SA_RESTART | SA_NOCLDSTOP;  // reads and writes elsewhere go on undisturbed
  ::sigaction(SIGCHLD, &child, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}

bool hangup_signalled() { return g_hangup != 0; }

short wait_for_signal(int line_fd, short events, int timeout_ms) {
  kit_state& k = kit();
  pollfd p[2] = {{k.signal_pipe[0], POLLIN, 0}, {line_fd, events, 0}};
  if (::poll(p, 2, timeout_ms) <= 0) return 0;
  if (p[0].revents & POLLIN) {
    char drain[64];
    while (::read(k.signal_pipe[0], drain, sizeof drain) > 0) {
    }
  }
  return p[1].revents;
}

void lose_carrier() {
  kit_state& k = kit();
  k.carrier_lost = true;
  k.out.clear();
  od_exit(kOdExitCarrierLost, true);
}

void count_minutes() {
  kit_state& k = kit();
  if (minute_ms() <= 0) return;
  long long minutes = ms_since(k.started_at) / minute_ms();
  if (minutes > k.minutes_counted) {
    od_control.user_timelimit -= static_cast<int>(minutes - k.minutes_counted);
    if (od_control.user_timelimit < 0) od_control.user_timelimit = 0;
    k.minutes_counted = minutes;
  }
}

int limit_reached() {
  kit_state& k = kit();
  count_minutes();
  if (od_control.user_timelimit <= 0) return kOdExitTimeUp;
  if (idle_limit_on() && ms_since(k.last_key) >= idle_limit_ms()) return kOdExitInactive;
  return 0;
}

int limit_wait_ms(int longest) {
  kit_state& k = kit();
  long long wait = longest < 0 ? LLONG_MAX : longest;
  if (minute_ms() > 0) wait = std::min(wait, minute_ms() - ms_since(k.started_at) % minute_ms() + 1);
  if (idle_limit_on()) wait = std::min(wait, idle_limit_ms() - ms_since(k.last_key) + 1);
  if (wait == LLONG_MAX) return -1;  // no clock runs that could end the call
  return static_cast<int>(std::clamp<long long>(wait, 0, INT_MAX));
}

void check_limits() {
  kit_state& k = kit();
  if (!k.started || k.exiting) return;
  if (g_hangup) lose_carrier();
  int reached = limit_reached();
  if (k.drawn_minutes != od_control.user_timelimit) draw_status();
  for (const auto& end : kLimitEnds)
    if (end.code == reached) tell_and_end(end.words, end.code);
}

long long seconds_left() {
  kit_state& k = kit();
  long long minute_ms = scaled_ms(60000.0, k.limit_scale);
  if (minute_ms <= 0) return od_control.user_timelimit * 60LL;  // the clock is stopped
  long long elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - k.started_at).count();
  long long uncounted = elapsed / minute_ms - k.minutes_counted;
  long long ms = (od_control.user_timelimit - uncounted) * minute_ms - elapsed % minute_ms;
  return ms > 0 ? ms / 1000 : 0;
}

}  // namespace odkit

using namespace odkit;

void od_sleep(unsigned milliseconds) {
  kit_state& k = kit();
  if (!k.started) return;
  int ms = scaled_ms(milliseconds, k.pause_scale);
  clock::time_point end = clock::now() + std::chrono::milliseconds(ms);
  flush_output();
  // Keys typed during a pause stay for the door; carrier and limits are watched.
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
    if (left <= 0) break;
    pump(static_cast<int>(left), false);
  }
  check_limits();
}

void od_exit(int code, bool hangup) {
  kit_state& k = kit();
  if (!k.exiting) {
    k.exiting = true;
    if (od_control.od_before_exit != nullptr) od_control.od_before_exit();
  }
  if (k.started) {
    begin_ending();
    flush_output();
    end_child();
    count_minutes();  // a call that ends while a child runs has not counted the child's minutes
    write_back_drop_file();
    release_terminal();
    drain_line();  // the last words leave the line before it is hung up or the door is gone
    if (hangup) hang_up();
  }
  std::exit(code);
}
