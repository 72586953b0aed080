// velk-telnetd PORT DOOR: a small BBS front end for trying the door over telnet. It
// listens on 127.0.0.1:PORT (0: any free port, which it names) and, for each caller, takes
// the lowest free node, writes nodeN/DOOR32.SYS in the working folder (a telnet socket,
// type 2, with the handle the door will see) and runs "DOOR nodeN" there with the caller's
// socket passed down, as a BBS starts a socket door. Its terminal shows who called, on
// which node, and how each call ended.
//
// SIGINT (Ctrl-C), SIGTERM or SIGHUP stop it: no new calls, and the running doors are
// ended as a BBS ends them when it shuts down: SIGHUP, SIGTERM 5 s later, SIGKILL to the
// door's process group 5 s after that (each further Ctrl-C takes the next step at once).
// It leaves when every door has ended and been reaped.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "config_record.h"
#include "dos_command.h"
#include "dos_printable.h"
#include "dos_time.h"
#include "dos_write.h"
#include "opendoor.h"
#include "program_options.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int kMaxNodes = 8;
constexpr int kDoorHandle = 3;        // the socket's number in the door, as DOOR32.SYS says
constexpr int kCallerLevel = 100;     // the demo caller's level: one demo area asks for more
constexpr int kCallerMinutes = 60;
constexpr int kDoorQuit = 12;         // the door's own status when the caller quits
constexpr auto kStepWait = std::chrono::seconds(5);

struct call {
  pid_t pid = -1;
  int node = 0;
  int fd = -1;        // our copy of the caller's socket, for the last words after the door
  std::string peer;
};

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

void say(const std::string& text) {
  std::tm now = dos::local_now();
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &now);
  std::printf("%s %s\n", stamp, text.c_str());
}

// Words for the caller on our copy of the socket; a caller who has gone reads nothing.
void tell_caller(int fd, const std::string& text) {
  dos::write_wait wait;
  wait.socket = true;
  wait.timeout_ms = 1000;
  dos::write_all(fd, text, wait);
}

void end_line(call& c, const std::string& last_words) {
  tell_caller(c.fd, last_words);
  ::shutdown(c.fd, SHUT_RDWR);
  ::close(c.fd);
  c.fd = -1;
}

std::string door32_sys(int node) {
  std::string name = "Telnet Caller " + std::to_string(node);
  const std::string lines[] = {"2",  // a telnet socket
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

class listener {
 public:
  listener(std::string door, std::string bbs) : door_(std::move(door)), bbs_(std::move(bbs)) {}

  // Opens the socket and the signal descriptor; false with the reason on stderr.
  bool open(int port);
  int run();

 private:
  void take_call();
  void reap();
  void stop_step();
  int free_node() const;

  std::string door_, bbs_;
  int listen_fd_ = -1;
  int signal_fd_ = -1;
  std::vector<call> calls_;
  bool stopping_ = false;
  int step_ = 0;  // shut-down: 1 SIGHUP sent, 2 SIGTERM, 3 SIGKILL
  clock_type::time_point next_step_{};
};

bool listener::open(int port) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&set, s);
  // Blocked here and read as events; the doors start with none blocked.
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  signal_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (signal_fd_ < 0 || listen_fd_ < 0) {
    std::fprintf(stderr, "velk-telnetd: %s\n", std::strerror(errno));
    return false;
  }
  int on = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t size = sizeof at;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
    std::fprintf(stderr, "velk-telnetd: cannot listen on 127.0.0.1:%d: %s; choose another PORT\n", port,
                 std::strerror(errno));
    return false;
  }
  say("listening on 127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + " for " + bbs_ + " (try: telnet 127.0.0.1 " +
      std::to_string(ntohs(at.sin_port)) + "); Ctrl-C stops");
  return true;
}

int listener::free_node() const {
  for (int n = 1; n <= kMaxNodes; ++n) {
    bool taken = false;
    for (const call& c : calls_) taken = taken || c.node == n;
    if (!taken) return n;
  }
  return 0;
}

void listener::take_call() {
  sockaddr_in from{};
  socklen_t size = sizeof from;
  call c;
  c.fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&from), &size, SOCK_CLOEXEC);
  if (c.fd < 0) return;  // the caller gave up before we answered
  char address[INET_ADDRSTRLEN] = "?";
  ::inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
  c.peer = std::string(address) + ":" + std::to_string(ntohs(from.sin_port));
  c.node = free_node();
  if (c.node == 0) {
    say(c.peer + " called, but all " + std::to_string(kMaxNodes) + " nodes are busy");
    end_line(c, "\r\nAll nodes of " + bbs_ + " are busy. Please call again in a few minutes.\r\n");
    return;
  }
  std::string folder = "node" + std::to_string(c.node);
  ::mkdir(folder.c_str(), 0755);
  dos::save_report saved = dos::replace_file(folder + "/DOOR32.SYS", door32_sys(c.node));
  if (!saved.ok()) {
    say("node " + std::to_string(c.node) + ": " + c.peer + " called, but the drop file could not be written: " +
        saved.message());
    end_line(c, "\r\nSorry, the door cannot be started just now; the sysop has been told why.\r\n");
    return;
  }
  dos::command_setup setup;
  setup.stdin_fd = dos::kDevNull;
  setup.stdout_fd = dos::kDevNull;  // the door speaks on the socket; its messages for the sysop come here on stderr
  setup.pass_fds = {{c.fd, kDoorHandle}};
  setup.env = {"VELK_NODE=" + std::to_string(c.node), "VELK_TELNET=1"};
  setup.own_process_group = true;  // Ctrl-C on this terminal is ours to pass on
  dos::started_command door = dos::start_command(std::vector<std::string>{door_, folder}, setup);
  if (door.pid < 0) {
    say("node " + std::to_string(c.node) + ": " + c.peer + " called, but the door did not start: " + door.error);
    end_line(c, "\r\nSorry, the door cannot be started just now; the sysop has been told why.\r\n");
    return;
  }
  c.pid = door.pid;
  say("node " + std::to_string(c.node) + ": " + c.peer + " called (door pid " + std::to_string(c.pid) + ")");
  calls_.push_back(c);
}

void listener::reap() {
  for (;;) {
    int status = 0;
    pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid <= 0) return;
    for (auto it = calls_.begin(); it != calls_.end(); ++it) {
      if (it->pid != pid) continue;
      std::string words = how_it_ended(status);
      if (stopping_ && WIFEXITED(status) && WEXITSTATUS(status) == kOdExitCarrierLost)
        words = "ended at shut-down (status 1)";
      say("node " + std::to_string(it->node) + ": " + it->peer + ": " + words);
      bool quit = WIFEXITED(status) && WEXITSTATUS(status) == kDoorQuit;
      end_line(*it, stopping_ ? "\r\n\r\n" + bbs_ + " is closing down now. Good bye!\r\n"
                    : quit    ? "\r\n\r\nBack at " + bbs_ + ". Thanks for trying the door, and call again!\r\n"
                              : "\r\n\r\nThe door has ended. Good bye from " + bbs_ + "!\r\n");
      calls_.erase(it);
      break;
    }
  }
}

// One step further in ending the running doors.
void listener::stop_step() {
  static const int kSignals[] = {SIGHUP, SIGTERM, SIGKILL};
  static const char* const kWhat[] = {"SIGHUP", "SIGTERM", "SIGKILL"};
  if (step_ >= 3) return;
  if (!calls_.empty()) {
    say("sending " + std::string(kWhat[step_]) + " to " + std::to_string(calls_.size()) + " running door" +
        (calls_.size() == 1 ? "" : "s") + (step_ < 2 ? "; the next step in 5 s" : ""));
  }
  for (const call& c : calls_) {
    // The kit ends its own children on a hang-up or SIGTERM; SIGKILL goes to them all.
    ::kill(step_ == 2 ? -c.pid : c.pid, kSignals[step_]);
  }
  ++step_;
  next_step_ = clock_type::now() + kStepWait;
}

int listener::run() {
  for (;;) {
    if (stopping_ && calls_.empty()) {
      say("stopped: every call has ended");
      return 0;
    }
    int timeout = -1;
    if (stopping_ && step_ < 3) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_step_ - clock_type::now()).count();
      timeout = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {stopping_ ? -1 : listen_fd_, POLLIN, 0}};
    int ready = ::poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) {
      std::fprintf(stderr, "velk-telnetd: poll: %s\n", std::strerror(errno));
      return 1;
    }
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      while (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGCHLD) {
          reap();
          continue;
        }
        if (!stopping_) {
          stopping_ = true;
          ::close(listen_fd_);
          listen_fd_ = -1;
          say("stopping: no new calls" +
              std::string(calls_.empty() ? "" : "; ending the running calls the way a BBS does"));
        }
        stop_step();
      }
    }
    if (fds[1].revents & POLLIN) take_call();
    if (stopping_ && step_ < 3 && clock_type::now() >= next_step_) stop_step();
  }
}

}  // namespace

namespace {

constexpr const char* kUsage = "usage: velk-telnetd PORT DOOR  (velk-telnetd --help, velk-telnetd(1))";
constexpr const char* kHelp =
    "usage: velk-telnetd PORT DOOR\n"
    "A small BBS front end for trying the VELK TAPE door over telnet, without a BBS. Start it\n"
    "in the door's working folder (the one with DORIZAVU.DAT); it listens on 127.0.0.1:PORT\n"
    "(0: any free port, which it names) and, for each caller, writes nodeN/DOOR32.SYS there\n"
    "(a telnet socket, level 100, 60 minutes) and runs \"DOOR nodeN\" on the caller's socket.\n"
    "DOOR is the door, or the script a BBS would run in its place. Ctrl-C stops it, ending the\n"
    "calls as a BBS does.\n"
    "\n"
    "  --help     show this text and leave\n"
    "  --version  show the version and leave\n"
    "\n"
    "See velk-telnetd(1).\n";

// Words beginning with "--" are options: no port or program path begins so. The status to
// leave with, or -1 to listen.
int answer_options(int argc, char** argv) {
  option_answer a = answer_help_or_version(argc, argv, "velk-telnetd", kHelp);
  if (a.answered) return 0;
  if (!a.unknown.empty()) {
    std::fprintf(stderr, "velk-telnetd: unknown option \"%s\"; velk-telnetd knows only --help and --version\n%s\n",
                 dos::printable(a.unknown).c_str(), kUsage);
    return 2;
  }
  if (argc == 3) return -1;
  std::fprintf(stderr, "velk-telnetd: give the port and the door, and run it in the door's working folder\n%s\n",
               kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (int status = answer_options(argc, argv); status >= 0) return status;
  char* end = nullptr;
  long port = std::strtol(argv[1], &end, 10);
  if (end == argv[1] || *end != '\0' || port < 0 || port > 65535) {
    std::fprintf(stderr, "velk-telnetd: the port \"%s\" is not a number from 0 to 65535\n",
                 dos::printable(argv[1]).c_str());
    return 2;
  }
  std::string door = argv[2];
  if (dos::resolve_program(door, {}).empty()) {
    std::fprintf(stderr, "velk-telnetd: the door \"%s\" was not found or cannot be run; give its path\n",
                 dos::printable(door).c_str());
    return 1;
  }
  // Without it every call would end at the door's "Fatal Error!": say so now, once.
  if (::access(velk_file_path().c_str(), R_OK) != 0) {
    char here[4096] = "?";
    if (::getcwd(here, sizeof here) == nullptr) std::strcpy(here, "?");
    std::fprintf(stderr, "velk-telnetd: there is no readable %s in %s; start me in the door's working folder\n",
                 kVelkFileName, here);
    return 1;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const char* name = std::getenv("VELK_BBS_NAME");
  listener l(door, name != nullptr && *name != '\0' ? name : "the BBS");
  if (!l.open(static_cast<int>(port))) return 1;
  return l.run();
}
