// The nodes of velk-telnetd. For each caller it takes the lowest free node, writes
// nodeN/DOOR32.SYS in the working folder (a socket, type 2, with the handle the door will
// see) and runs "DOOR nodeN" there with the caller's line passed down, as a BBS starts a
// socket door; the sysop's terminal shows who called, on which node, and how each call
// ended.
//
// SIGINT (Ctrl-C), SIGTERM or SIGHUP stop it: no new calls, and the running doors are
// ended as a BBS ends them when it shuts down: SIGHUP, SIGTERM 5 s later, SIGKILL to the
// door's process group 5 s after that (each further Ctrl-C takes the next step at once).
// It leaves when every door has ended and been reaped.
#include "listener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "doorkit/hand_over.h"
#include "doorkit/opendoor.h"
#include "dos_command.h"
#include "dos_time.h"
#include "host_write.h"

namespace telnetd {

namespace {

constexpr int kDoorHandle = 3;        // the line's number in the door, as DOOR32.SYS says
constexpr int kCallerLevel = 100;     // the demo caller's level: one demo area asks for more
constexpr int kCallerMinutes = 60;
constexpr int kDoorQuit = 12;         // the door's own status when the caller quits
constexpr auto kStepWait = std::chrono::seconds(5);

struct ending {
  int status;
  const char* words;
};

const ending kEndings[] = {
    {kDoorQuit, "the caller quit"},
    {kOdExitCarrierLost, "the caller hung up"},
    {kOdExitNoDropFile, "the door found no usable drop file (its message is above)"},
    {kOdExitTimeUp, "the caller's time was used up"},
    {kOdExitInactive, "the caller was idle too long"},
    {kOdExitSysop, "the sysop ended the call"},
    {kOdExitNoConnection, "the door could not take over the connection (its message is above)"},
};

std::string how_it_ended(int wait_status) {
  if (WIFSIGNALED(wait_status)) {
    const char* name = sigabbrev_np(WTERMSIG(wait_status));
    return std::string("the door was killed by SIG") + (name != nullptr ? name : "?");
  }
  int status = WEXITSTATUS(wait_status);
  for (const ending& e : kEndings)
    if (e.status == status) return std::string(e.words) + " (status " + std::to_string(status) + ")";
  return "the door ended with status " + std::to_string(status);
}

// The door's settings for one line, as the kit reads them (doorkit/hand_over.h). The web's
// relay carries bytes as they are, and the browser's terminal takes UTF-8.
std::vector<std::string> door_environment(int node, line_kind kind) {
  doorkit::door_line line;
  line.node = node;
  line.telnet = kind == line_kind::telnet;
  line.utf8 = kind == line_kind::web;
  return doorkit::door_line_environment(line);
}

std::string door32_sys(int node, line_kind kind) {
  std::string name = (kind == line_kind::web ? "Web Caller " : "Telnet Caller ") + std::to_string(node);
  const std::string lines[] = {"2",  // a socket
                               std::to_string(kDoorHandle),
                               "115200",
                               "VELK demo listener 1.0",
                               std::to_string(node),
                               name,
                               "Caller" + std::to_string(node),
                               std::to_string(kCallerLevel),
                               std::to_string(kCallerMinutes),
                               "1",  // ANSI
                               std::to_string(node)};
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

// Words for a telnet caller on our copy of the socket; a caller who has gone reads nothing.
void end_telnet_line(int fd, const std::string& last_words) {
  host::write_wait wait;
  wait.socket = true;
  wait.timeout_ms = 1000;
  host::write_all(fd, last_words, wait);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace

void say(const std::string& text) {
  std::tm now = dos::local_now();
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &now);
  std::printf("%s %s\n", stamp, text.c_str());
}

listener::listener(boost::asio::io_context& io, std::string door, std::string bbs)
    : io_(io), door_(std::move(door)), bbs_(std::move(bbs)), signals_(io), telnet_(io), step_timer_(io) {}

bool listener::catch_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&set, s);
  // Blocked here and read as events; the doors start with none blocked.
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  int fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd < 0) {
    std::fprintf(stderr, "velk-telnetd: no descriptor for signals: %s\n", std::strerror(errno));
    return false;
  }
  signals_.assign(fd);
  wait_signal();
  return true;
}

bool listener::listen_telnet(const std::string& address, int port) {
  sockaddr_storage at{};
  socklen_t size = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&at);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&at);
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    size = sizeof *v4;
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    size = sizeof *v6;
  }
  int fd = ::socket(at.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    std::fprintf(stderr, "velk-telnetd: no socket for telnet: %s\n", std::strerror(errno));
    return false;
  }
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), size) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
    std::fprintf(stderr, "velk-telnetd: cannot listen on %s port %d: %s; choose another PORT\n", address.c_str(), port,
                 std::strerror(errno));
    ::close(fd);
    return false;
  }
  telnet_.assign(fd);
  int bound = ntohs(at.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
  std::string shown = at.ss_family == AF_INET6 ? "[" + address + "]" : address;
  say("listening on " + shown + ":" + std::to_string(bound) + " for " + bbs_ + " (try: telnet " + address + " " +
      std::to_string(bound) + "); Ctrl-C stops");
  wait_telnet();
  return true;
}

void listener::wait_signal() {
  signals_.async_wait(boost::asio::posix::stream_descriptor::wait_read, [this](const boost::system::error_code& ec) {
    if (ec) return;
    on_signals();
    wait_signal();
  });
}

void listener::on_signals() {
  signalfd_siginfo info{};
  while (::read(signals_.native_handle(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (info.ssi_signo == SIGCHLD) {
      reap();
      continue;
    }
    if (!stopping_) begin_stop();
    stop_step();
  }
}

void listener::wait_telnet() {
  telnet_.async_wait(boost::asio::posix::stream_descriptor::wait_read, [this](const boost::system::error_code& ec) {
    if (ec || stopping_) return;
    take_telnet_call();
    wait_telnet();
  });
}

int listener::free_node() const {
  for (int n = 1; n <= kMaxNodes; ++n) {
    bool taken = false;
    for (const call& c : calls_) taken = taken || c.node == n;
    if (!taken) return n;
  }
  return 0;
}

void listener::take_telnet_call() {
  sockaddr_storage from{};
  socklen_t size = sizeof from;
  int fd = ::accept4(telnet_.native_handle(), reinterpret_cast<sockaddr*>(&from), &size, SOCK_CLOEXEC);
  if (fd < 0) return;  // the caller gave up before we answered
  char address[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (from.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&from);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, address, sizeof address);
    port = ntohs(v6->sin6_port);
  } else {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&from);
    ::inet_ntop(AF_INET, &v4->sin_addr, address, sizeof address);
    port = ntohs(v4->sin_port);
  }
  // The socket is the door's line and, after the door, ours for the last words.
  call_start started = start_call(std::string(address) + ":" + std::to_string(port), fd, line_kind::telnet,
                                  [fd](const std::string& words) { end_telnet_line(fd, words); });
  if (started.node == 0) end_telnet_line(fd, started.refusal);
}

call_start listener::start_call(const std::string& peer, int door_fd, line_kind kind, call_end ended) {
  call_start result;
  if (stopping_) {
    result.refusal = "\r\n" + bbs_ + " is closing down now. Please call again later.\r\n";
    return result;
  }
  int node = free_node();
  if (node == 0) {
    say(peer + " called, but all " + std::to_string(kMaxNodes) + " nodes are busy");
    result.refusal = "\r\nAll nodes of " + bbs_ + " are busy. Please call again in a few minutes.\r\n";
    return result;
  }
  std::string folder = "node" + std::to_string(node);
  ::mkdir(folder.c_str(), 0755);
  host::save_report saved = host::replace_file(folder + "/DOOR32.SYS", door32_sys(node, kind));
  if (!saved.ok()) {
    say("node " + std::to_string(node) + ": " + peer + " called, but the drop file could not be written: " +
        saved.message());
    result.refusal = kCannotStart;
    return result;
  }
  host::command_setup setup;
  setup.stdin_fd = host::kDevNull;
  setup.stdout_fd = host::kDevNull;  // the door speaks on its line; its messages for the sysop come here on stderr
  setup.pass_fds = {{door_fd, kDoorHandle}};
  setup.env = door_environment(node, kind);
  setup.own_process_group = true;  // Ctrl-C on this terminal is ours to pass on
  host::started_command door = dos::start_command(std::vector<std::string>{door_, folder}, setup);
  if (door.pid < 0) {
    say("node " + std::to_string(node) + ": " + peer + " called, but the door did not start: " + door.error);
    result.refusal = kCannotStart;
    return result;
  }
  say("node " + std::to_string(node) + ": " + peer + (kind == line_kind::web ? " called from the web" : " called") +
      " (door pid " + std::to_string(door.pid) + ")");
  calls_.push_back({door.pid, node, peer, std::move(ended)});
  result.node = node;
  return result;
}

void listener::reap() {
  for (;;) {
    int status = 0;
    pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid <= 0) break;
    for (auto it = calls_.begin(); it != calls_.end(); ++it) {
      if (it->pid != pid) continue;
      std::string words = how_it_ended(status);
      if (stopping_ && WIFEXITED(status) && WEXITSTATUS(status) == kOdExitCarrierLost)
        words = "ended at shut-down (status 1)";
      say("node " + std::to_string(it->node) + ": " + it->peer + ": " + words);
      bool quit = WIFEXITED(status) && WEXITSTATUS(status) == kDoorQuit;
      call_end ended = std::move(it->ended);
      calls_.erase(it);
      ended(stopping_ ? "\r\n\r\n" + bbs_ + " is closing down now. Good bye!\r\n"
            : quit    ? "\r\n\r\nBack at " + bbs_ + ". Thanks for trying the door, and call again!\r\n"
                      : "\r\n\r\nThe door has ended. Good bye from " + bbs_ + "!\r\n");
      break;
    }
  }
  if (stopping_ && calls_.empty()) finish();
}

void listener::finish() {
  say("stopped: every call has ended");
  boost::system::error_code ignored;
  signals_.close(ignored);  // the signals stay blocked: a late Ctrl-C waits unread
  step_timer_.cancel();
  if (drain_) drain_([this] { io_.stop(); });
  else io_.stop();
}

void listener::begin_stop() {
  stopping_ = true;
  boost::system::error_code ignored;
  telnet_.close(ignored);
  for (auto& stop : stop_hooks_) stop();
  say("stopping: no new calls" + std::string(calls_.empty() ? "" : "; ending the running calls the way a BBS does"));
  if (calls_.empty()) finish();
}

// One step further in ending the running doors.
void listener::stop_step() {
  static const int kSignals[] = {SIGHUP, SIGTERM, SIGKILL};
  static const char* const kWhat[] = {"SIGHUP", "SIGTERM", "SIGKILL"};
  if (step_ >= 3 || calls_.empty()) return;
  say("sending " + std::string(kWhat[step_]) + " to " + std::to_string(calls_.size()) + " running door" +
      (calls_.size() == 1 ? "" : "s") + (step_ < 2 ? "; the next step in 5 s" : ""));
  for (const call& c : calls_) {
    // The kit ends its own children on a hang-up or SIGTERM; SIGKILL goes to them all.
    ::kill(step_ == 2 ? -c.pid : c.pid, kSignals[step_]);
  }
  ++step_;
  if (step_ >= 3) return;
  step_timer_.expires_after(kStepWait);
  step_timer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) stop_step();
  });
}

int listener::run() {
  io_.run();
  return 0;
}

}  // namespace telnetd
