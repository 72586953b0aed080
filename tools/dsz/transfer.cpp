#include "transfer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "dos_command.h"
#include "host_printable.h"
#include "host_trace.h"
#include "host_waiter.h"
#include "host_write.h"
#include "relay.h"

namespace dsz {

namespace {

using clock = std::chrono::steady_clock;

// The signals that end a run as a hang-up does.
constexpr int kHangUps[] = {SIGHUP, SIGTERM, SIGINT};

bool hang_up_signalled() {
  const host::waiter& w = host::waiter::get();
  for (int s : kHangUps)
    if (w.ever_signalled(s)) return true;
  return false;
}

constexpr double seconds(std::chrono::milliseconds ms) { return std::chrono::duration<double>(ms).count(); }

// The time budget with the door kit (doorkit/hand_over.h): how long lrzsz may go on after
// the caller's side of a relayed line closed, and how long it gets to end after its SIGTERM
// before a SIGKILL, less after a hang-up, well within the kit's own end of dsz.
constexpr double kLingerAfterLoss = seconds(doorkit::kTransferLinger);
constexpr double kStopGrace = seconds(doorkit::kTransferStopGrace);
constexpr double kHangUpGrace = seconds(doorkit::kTransferHangUpGrace);

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

// Copies lrzsz's messages to dsz's own screen output; they are for the sysop only. A
// screen that takes no more loses them, never the transfer: no wait for room. They quote
// the names the caller's side offers, so control bytes are written out (\x1B, \0) but for
// CR and LF, which end lrzsz's lines.
void to_screen(std::string_view text) {
  std::string shown;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\r' && text[i] != '\n') continue;
    shown += host::printable(text.substr(start, i - start));
    if (i < text.size()) shown += text[i];
    start = i + 1;
  }
  host::write_wait no_wait;
  no_wait.timeout_ms = 0;
  host::write_all(2, shown, no_wait);
}

// A terminal line in raw mode while lrzsz runs behind the relay, as lrzsz set it when it
// had the terminal itself, and in its own mode again afterwards: with TCSADRAIN, never a
// flush, which on a pseudo-terminal throws away what the caller has not read. (The door
// kit has it raw already.) A job in the background is not stopped for asking.
class raw_terminal {
 public:
  explicit raw_terminal(int fd) {
    if (!::isatty(fd) || ::tcgetattr(fd, &saved_) != 0) return;
    fd_ = fd;
    termios raw = saved_;
    ::cfmakeraw(&raw);
    set(raw);
  }
  ~raw_terminal() {
    if (fd_ >= 0) set(saved_);
  }
  raw_terminal(const raw_terminal&) = delete;
  raw_terminal& operator=(const raw_terminal&) = delete;

 private:
  void set(const termios& mode) {
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGTTOU, &ignore, &old);
    ::tcsetattr(fd_, TCSADRAIN, &mode);
    ::sigaction(SIGTTOU, &old, nullptr);
  }
  int fd_ = -1;
  termios saved_{};
};

bool line_hung_up(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  return (p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

caller_line line_from_environment(std::string& why) {
  std::optional<caller_line> handed = doorkit::child_line_from_environment();
  if (!handed) {
    why = std::string(doorkit::kCallerFd) + " or " + doorkit::kCallerOutFd + " is not a descriptor number";
    return {};
  }
  caller_line line = *handed;
  if (!is_open(line.in) || !is_open(line.out)) {
    why = "the caller's line (descriptor " + std::to_string(is_open(line.in) ? line.out : line.in) + ") is not open";
    return line;
  }
  return line;
}

void catch_signals() {
  host::waiter& w = host::waiter::get();
  for (int s : kHangUps) w.add_signal(s);
  w.add_signal(SIGCHLD);
  std::signal(SIGPIPE, SIG_IGN);  // a closed line shows as a failed write
}

namespace {

// lrzsz while it runs, as a tmux job: its exit (learnt from SIGCHLD) and the close of its
// stderr come in either order. It may close stderr and go on, and a program of its own may
// hold stderr after it has gone; so the run is over once it has exited and its stderr is
// closed, or has stayed silent a short while after its exit.
class lrzsz_child {
 public:
  enum class life {
    running,
    being_ended,  // sent SIGTERM; a SIGKILL follows at kill_at_ unless it exits first
    exited,       // reaped: status_ holds how
  };
  enum class output { open, closed };  // its stderr, read for the report

  lrzsz_child(pid_t pid, int err_fd, line_relay* relay, double deadline_seconds, clock::time_point begun,
              lrzsz_report& report, const input_watch& watched)
      : pid_(pid), err_fd_(err_fd), relay_(relay), deadline_(deadline_seconds), begun_(begun), report_(report),
        watched_(watched) {}

  // The poll loop: lrzsz's stderr, the relay, signals and the deadlines until the run is
  // over. lrzsz has been reaped when it returns.
  void supervise();

  int status() const { return status_; }
  bool hung_up() const { return hung_up_; }
  bool out_of_time() const { return out_of_time_; }
  bool line_lost() const { return line_lost_; }
  bool caller_cancelled() const { return caller_cancelled_; }
  bool sender_silent() const { return sender_silent_; }
  double seconds() const { return now(); }

 private:
  double now() const { return std::chrono::duration<double>(clock::now() - begun_).count(); }
  // When the caller's side will have been silent for the watch's idle time since lrzsz
  // spoke to it; < 0: never, or not yet (lrzsz's turn).
  double silent_at() const {
    if (relay_ == nullptr || watched_.idle_seconds < 0 || !relay_->owed_since()) return -1;
    return std::chrono::duration<double>(*relay_->owed_since() - begun_).count() + watched_.idle_seconds;
  }
  bool over() const { return life_ == life::exited && output_ == output::closed; }
  void reap();
  void look_at(double t);
  void end(double t, double grace);
  int wait_ms(double t) const;
  void read_output();

  const pid_t pid_;
  const int err_fd_;
  line_relay* const relay_;      // null when lrzsz has the line itself
  const double deadline_;        // seconds from the start; < 0: none
  const clock::time_point begun_;
  lrzsz_report& report_;
  const input_watch watched_;

  life life_ = life::running;
  output output_ = output::open;
  int status_ = 0;
  double kill_at_ = -1;          // being ended: when the SIGKILL is due
  double lost_at_ = -1;          // when the relay saw the caller's side close
  bool hung_up_ = false;         // dsz got SIGHUP, SIGTERM or SIGINT while lrzsz ran
  bool out_of_time_ = false;     // the deadline passed while lrzsz ran
  bool line_lost_ = false;       // the relay saw the caller's side close
  bool caller_cancelled_ = false;  // the watch saw five CANs
  bool sender_silent_ = false;     // the caller's side said nothing for the idle time
  bool killed_ = false;            // sent SIGKILL
};

void lrzsz_child::reap() {
  if (life_ == life::exited) return;
  if (::waitpid(pid_, &status_, WNOHANG) == pid_) life_ = life::exited;
}

// What the clock and the signals ask for before the next wait.
void lrzsz_child::look_at(double t) {
  if (life_ != life::exited && hang_up_signalled() && !hung_up_) {
    VELK_TRACE("a hang-up signal while lrzsz %d runs: it is ended", static_cast<int>(pid_));
    hung_up_ = true;
    end(t, kHangUpGrace);
  }
  if (life_ != life::exited && deadline_ >= 0 && t >= deadline_ && !out_of_time_) {
    VELK_TRACE("the caller's time is up while lrzsz %d runs: it is ended", static_cast<int>(pid_));
    out_of_time_ = true;
    end(t, kStopGrace);
  }
  if (life_ != life::exited && watched_.watch != nullptr && watched_.watch->cancelled() && !caller_cancelled_) {
    // lrzsz alone may wait minutes more for a sender that gave up: the caller is let go now.
    caller_cancelled_ = true;
    VELK_TRACE("the caller cancelled (five CANs): lrzsz %d is ended", static_cast<int>(pid_));
    end(t, kHangUpGrace);
  }
  if (life_ != life::exited && silent_at() >= 0 && t >= silent_at() && !sender_silent_) {
    sender_silent_ = true;
    VELK_TRACE("the sender has been silent too long: lrzsz %d is ended", static_cast<int>(pid_));
    end(t, kStopGrace);
  }
  if (life_ == life::being_ended && t >= kill_at_ && !killed_) {
    VELK_TRACE("lrzsz %d: still there after SIGTERM: SIGKILL", static_cast<int>(pid_));
    killed_ = true;
    ::kill(pid_, SIGKILL);
  }
  if (relay_ != nullptr && relay_->line_closed() && !line_lost_) {
    // As on a line lrzsz has itself, lrzsz sees the end of input and finishes what it can; a
    // caller who sent a file and hung up has still sent the whole file.
    line_lost_ = true;
    VELK_TRACE("the caller's line closed while lrzsz %d runs", static_cast<int>(pid_));
    relay_->end_child_input();
    lost_at_ = t;
  }
  if (life_ != life::exited && lost_at_ >= 0 && t >= lost_at_ + kLingerAfterLoss) end(t, kStopGrace);
}

// SIGTERM once; the SIGKILL within grace seconds, or sooner if an earlier end asked.
void lrzsz_child::end(double t, double grace) {
  if (life_ == life::running) {
    ::kill(pid_, SIGTERM);
    life_ = life::being_ended;
    kill_at_ = t + grace;
  } else if (t + grace < kill_at_) {
    kill_at_ = t + grace;
  }
}

int lrzsz_child::wait_ms(double t) const {
  if (life_ == life::exited) return 200;  // lrzsz is gone: only its last messages are awaited
  int ms = 1000;
  if (life_ == life::being_ended) {
    // Up to the SIGKILL, then its SIGCHLD wakes us.
    double to_kill_ms = (kill_at_ - t) * 1000;
    ms = to_kill_ms > 0 ? std::min(200, static_cast<int>(to_kill_ms) + 1) : 200;
  }
  for (double due : {deadline_ >= 0 && !out_of_time_ ? deadline_ : -1.0, sender_silent_ ? -1.0 : silent_at()}) {
    if (due < 0) continue;  // once past one, only the SIGKILL is awaited
    double left_ms = (due - t) * 1000;
    if (left_ms < ms) ms = left_ms > 0 ? static_cast<int>(left_ms) + 1 : 0;
  }
  return ms;
}

void lrzsz_child::read_output() {
  char buf[4096];
  ssize_t got = ::read(err_fd_, buf, sizeof buf);
  if (got > 0) {
    std::string_view text(buf, static_cast<std::size_t>(got));
    to_screen(text);
    report_.feed(text, now());
  } else if (got == 0 || errno != EINTR) {
    output_ = output::closed;
  }
}

void lrzsz_child::supervise() {
  host::waiter& w = host::waiter::get();
  reap();  // it may have gone before the first wait
  while (!over()) {
    double t = now();
    look_at(t);
    bool relaying = relay_ != nullptr && life_ != life::exited;
    w.clear();
    if (output_ == output::open) w.add(err_fd_, POLLIN);
    if (relaying) relay_->want(w);
    int n = w.wait(wait_ms(t));
    if (n < 0) break;
    if (n == 0 && life_ == life::exited) break;  // something else holds lrzsz's stderr open: done anyway
    if (w.revents(err_fd_) & (POLLIN | POLLHUP | POLLERR)) read_output();
    if (relaying) relay_->on_ready(w);
    if (w.signal(SIGCHLD)) reap();
  }
  if (life_ != life::exited) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    life_ = life::exited;
  }
}

// What the run came to, once lrzsz has gone: what it left for the caller sent on, its exit
// status, and whether the caller's line was lost.
run_outcome verdict(const lrzsz_child& child, line_relay* relay, const caller_line& line, lrzsz_report& report) {
  run_outcome result;
  result.started = true;
  result.hung_up = child.hung_up();
  result.out_of_time = child.out_of_time();
  result.line_lost = child.line_lost();
  result.caller_cancelled = child.caller_cancelled();
  result.sender_silent = child.sender_silent();
  if (relay != nullptr) {
    // What lrzsz said last still goes to the caller, unless the call has ended.
    relay->drain_to_line(result.hung_up ? 0 : 2000);
    result.line_lost = result.line_lost || relay->line_closed();
  }
  result.exit_status = host::exit_status(child.status());
  result.seconds = child.seconds();
  report.finish(result.exit_status, result.seconds);
  if (result.exit_status != 0 && relay == nullptr && line_hung_up(line.in)) result.line_lost = true;
  // A caller's program that closes its side after the last file, before lrzsz has ended,
  // lost nothing: lrzsz's success says so.
  if (result.exit_status == 0) result.line_lost = false;
  return result;
}

}  // namespace

run_outcome run_lrzsz(const lrzsz_call& call, const std::string& cwd, const caller_line& line,
                      double deadline_seconds, lrzsz_report& report, const input_watch& watched) {
  run_outcome result;
  const clock::time_point begun = clock::now();

  // lrzsz flushes a terminal's queues as it ends: on a terminal it gets the relay instead.
  const bool terminal = ::isatty(line.in) || ::isatty(line.out);
  const bool relayed = line.telnet || terminal || watched.watch != nullptr || watched.idle_seconds >= 0;
  int pair[2] = {-1, -1};
  if (relayed && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    result.error = std::string(line.telnet ? "no socket pair for the telnet relay: " : terminal ? "no socket pair for the relay to the terminal: " : "no socket pair for the relay: ") +
                   std::strerror(errno);
    return result;
  }
  raw_terminal raw(terminal ? (::isatty(line.in) ? line.in : line.out) : -1);
  host::command_setup setup;
  setup.stdin_fd = relayed ? pair[1] : line.in;
  setup.stdout_fd = relayed ? pair[1] : line.out;
  setup.stderr_fd = host::kPipe;  // its report, read here
  setup.working_folder = cwd;
  setup.env = lrzsz_environment();
  std::vector<std::string> words{call.program};
  words.insert(words.end(), call.args.begin(), call.args.end());
  host::started_command started = dos::start_command(words, setup, {});  // the system's lrzsz, on PATH
  if (pair[1] >= 0) ::close(pair[1]);
  if (started.pid < 0) {
    result.error = started.error;
    if (pair[0] >= 0) ::close(pair[0]);
    return result;
  }
  const int err_read = started.pipe_fd[2];
  if (host::tracing()) {
    std::string shown;
    for (const std::string& w : words) shown += (shown.empty() ? "" : " ") + w;
    host::trace_line("lrzsz %d started%s: %s", static_cast<int>(started.pid), relayed ? " behind the relay" : "", shown.c_str());
  }

  std::unique_ptr<line_relay> relay;
  if (relayed) relay = std::make_unique<line_relay>(line.in, line.out, pair[0], line.telnet, line.binary);
  if (relay) relay->watch_input(watched.watch);
  lrzsz_child child(started.pid, err_read, relay.get(), deadline_seconds, begun, report, watched);
  child.supervise();
  result = verdict(child, relay.get(), line, report);
  VELK_TRACE("lrzsz %d ended: exit status %d%s%s", static_cast<int>(started.pid), result.exit_status,
             result.hung_up ? ", hung up" : "", result.line_lost ? ", the line lost" : "");
  relay.reset();
  ::close(err_read);
  if (pair[0] >= 0) ::close(pair[0]);
  return result;
}

}  // namespace dsz
