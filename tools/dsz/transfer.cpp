#include "transfer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "dos_command.h"
#include "dos_printable.h"
#include "dos_write.h"
#include "relay.h"

namespace dsz {

namespace {

int g_signal_write = -1;
int g_signal_read = -1;
volatile sig_atomic_t g_hang_up = 0;

void on_signal(int number) {
  if (number != SIGCHLD) g_hang_up = 1;
  int saved = errno;
  char c = static_cast<char>(number);
  if (g_signal_write >= 0) (void)!::write(g_signal_write, &c, 1);
  errno = saved;
}

// A descriptor number from the environment, or -1.
int fd_from(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return -1;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  if (*end != '\0' || n < 0 || n > 1 << 20) return -2;
  return static_cast<int>(n);
}

bool flag_from(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && std::strcmp(v, "1") == 0;
}

// How long lrzsz may go on after the caller's side of a relayed line closed.
constexpr double kLingerAfterLoss = 5;
// How long lrzsz gets to end after its SIGTERM before a SIGKILL. A hang-up gives it less:
// lrzsz answers SIGTERM by writing a cancel to the line, which blocks for good on a line
// the caller no longer reads, and the door ends the whole group two seconds after its own
// hang-up, before dsz could remove the receive folder.
constexpr double kStopGrace = 3;
constexpr double kHangUpGrace = 0.5;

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
    shown += dos::printable(text.substr(start, i - start));
    if (i < text.size()) shown += text[i];
    start = i + 1;
  }
  dos::write_wait no_wait;
  no_wait.timeout_ms = 0;
  dos::write_all(2, shown, no_wait);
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
  caller_line line;
  int in = fd_from("VELK_CALLER_FD");
  int out = fd_from("VELK_CALLER_OUT_FD");
  if (in == -2 || out == -2) {
    why = "VELK_CALLER_FD or VELK_CALLER_OUT_FD is not a descriptor number";
    return line;
  }
  if (in >= 0) line.in = in;
  line.out = out >= 0 ? out : line.in == 0 ? 1 : line.in;
  if (!is_open(line.in) || !is_open(line.out)) {
    why = "the caller's line (descriptor " + std::to_string(is_open(line.in) ? line.out : line.in) + ") is not open";
    return line;
  }
  line.telnet = flag_from("VELK_CALLER_TELNET");
  line.binary = flag_from("VELK_CALLER_TELNET_BINARY");
  return line;
}

void catch_signals() {
  int p[2];
  if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) == 0) {
    g_signal_read = p[0];
    g_signal_write = p[1];
  }
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int s : {SIGHUP, SIGTERM, SIGINT, SIGCHLD}) ::sigaction(s, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);  // a closed line shows as a failed write
}

bool hang_up_signalled() { return g_hang_up != 0; }

run_outcome run_lrzsz(const lrzsz_call& call, const std::string& cwd,
                      const caller_line& line, double deadline_seconds, lrzsz_report& report) {
  using clock = std::chrono::steady_clock;
  run_outcome result;
  const clock::time_point begun = clock::now();
  auto now = [&] { return std::chrono::duration<double>(clock::now() - begun).count(); };

  // lrzsz flushes a terminal's queues as it ends: on a terminal it gets the relay instead.
  const bool terminal = ::isatty(line.in) || ::isatty(line.out);
  const bool relayed = line.telnet || terminal;
  int pair[2] = {-1, -1};
  if (relayed && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    result.error = std::string(line.telnet ? "no socket pair for the telnet relay: " : "no socket pair for the relay to the terminal: ") +
                   std::strerror(errno);
    return result;
  }
  raw_terminal raw(terminal ? (::isatty(line.in) ? line.in : line.out) : -1);
  dos::command_setup setup;
  setup.stdin_fd = relayed ? pair[1] : line.in;
  setup.stdout_fd = relayed ? pair[1] : line.out;
  setup.stderr_fd = dos::kPipe;  // its report, read here
  setup.working_folder = cwd;
  setup.env = lrzsz_environment();
  setup.tool_folders = {};  // the system's lrzsz, on PATH
  std::vector<std::string> words{call.program};
  words.insert(words.end(), call.args.begin(), call.args.end());
  dos::started_command child = dos::start_command(words, setup);
  if (pair[1] >= 0) ::close(pair[1]);
  if (child.pid < 0) {
    result.error = child.error;
    if (pair[0] >= 0) ::close(pair[0]);
    return result;
  }
  const pid_t pid = child.pid;
  const int err_read = child.pipe_fd[2];
  result.started = true;

  std::unique_ptr<line_relay> relay;
  if (relayed) relay = std::make_unique<line_relay>(line.in, line.out, pair[0], line.telnet, line.binary);
  bool reading_err = true;
  bool ended = false;
  int status = 0;
  double kill_at = -1;       // when a SIGKILL follows the SIGTERM
  double lost_at = -1;       // when the relay saw the caller's side close
  auto stop = [&](double t, double grace) {
    if (kill_at < 0) ::kill(pid, SIGTERM);
    if (kill_at < 0 || t + grace < kill_at) kill_at = t + grace;
  };

  while (!ended || reading_err) {
    double t = now();
    if (!ended) {
      pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) ended = true;
    }
    if (!ended && g_hang_up) {
      result.hung_up = true;
      stop(t, kHangUpGrace);
    }
    if (!ended && deadline_seconds >= 0 && t >= deadline_seconds) {
      result.out_of_time = true;
      stop(t, kStopGrace);
    }
    if (!ended && kill_at >= 0 && t >= kill_at) ::kill(pid, SIGKILL);
    if (relay != nullptr && relay->line_closed() && !result.line_lost) {
      // As on a line lrzsz has itself, lrzsz sees the end of input and finishes what it can; a
      // caller who sent a file and hung up has still sent the whole file.
      result.line_lost = true;
      relay->end_child_input();
      lost_at = t;
    }
    if (!ended && lost_at >= 0 && t >= lost_at + kLingerAfterLoss) stop(t, kStopGrace);

    std::vector<pollfd> polls;
    polls.push_back({g_signal_read, POLLIN, 0});
    polls.push_back({reading_err ? err_read : -1, POLLIN, 0});
    if (relay != nullptr && !ended) relay->want(polls);
    int timeout_ms = 1000;
    if (kill_at >= 0) {
      // Up to the SIGKILL, then its SIGCHLD wakes us.
      double to_kill_ms = (kill_at - t) * 1000;
      timeout_ms = to_kill_ms > 0 ? std::min(200, static_cast<int>(to_kill_ms) + 1) : 200;
    }
    if (deadline_seconds >= 0 && !ended && !result.out_of_time) {  // once past it, only the SIGKILL is awaited
      double left_ms = (deadline_seconds - t) * 1000;
      if (left_ms < timeout_ms) timeout_ms = left_ms > 0 ? static_cast<int>(left_ms) + 1 : 0;
    }
    if (ended) timeout_ms = 200;  // lrzsz is gone: only its last messages are awaited
    int n = ::poll(polls.data(), polls.size(), timeout_ms);
    if (n < 0 && errno != EINTR) break;
    if (n == 0 && ended) break;  // something else holds lrzsz's stderr open: done anyway
    if (polls[0].revents & POLLIN) {
      char drain[64];
      while (::read(g_signal_read, drain, sizeof drain) > 0) {
      }
    }
    if (polls[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[4096];
      ssize_t got = ::read(err_read, buf, sizeof buf);
      if (got > 0) {
        to_screen(std::string_view(buf, static_cast<std::size_t>(got)));
        report.feed(std::string_view(buf, static_cast<std::size_t>(got)), now());
      } else if (got == 0 || errno != EINTR) {
        reading_err = false;
      }
    }
    if (relay != nullptr && !ended) relay->on_ready(polls);
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (relay != nullptr) {
    // What lrzsz said last still goes to the caller, unless the call has ended.
    relay->drain_to_line(result.hung_up ? 0 : 2000);
    result.line_lost = result.line_lost || relay->line_closed();
    relay.reset();
  }
  ::close(err_read);
  if (pair[0] >= 0) ::close(pair[0]);

  result.exit_status = dos::exit_status(status);
  result.seconds = now();
  report.finish(result.exit_status, result.seconds);
  if (result.exit_status != 0 && !relayed && line_hung_up(line.in)) result.line_lost = true;
  return result;
}

}  // namespace dsz
