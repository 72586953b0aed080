#include "caller_harness.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <fstream>
#include <iconv.h>
#include <poll.h>
#include <pty.h>
#include <linux/sockios.h>
#include <sys/fsuid.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

extern char** environ;

#include "hand_over.h"

namespace harness {

namespace {

// The UTF-8 of each code page 437 byte, from glibc's iconv: the harness decodes on its own,
// so a wrong glyph in the door's table fails the door's tests. Control bytes are kept as
// the controls a terminal stream carries (iconv does the same with 0x00-0x1F and 0x7F).
const std::string& cp437_as_utf8(unsigned char byte) {
  // Built once, on the first call, and kept for the life of the process, so the references handed
  // out stay valid.
  static const std::vector<std::string> table = [] {
    std::vector<std::string> t(256);
    iconv_t cd = ::iconv_open("UTF-8", "CP437");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      std::fprintf(stderr, "caller harness: iconv knows no CP437: %s\n", std::strerror(errno));
      std::abort();
    }
    for (int b = 0; b < 256; ++b) {
      if (b < 0x20 || b == 0x7F) {
        t[b] = std::string(1, static_cast<char>(b));
        continue;
      }
      char in = static_cast<char>(b);
      // Wide enough for one glyph: a code page 437 character takes at most three bytes in UTF-8.
      char out[8];
      char* src = &in;
      char* dst = out;
      std::size_t src_left = 1, dst_left = sizeof out;
      if (::iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<std::size_t>(-1)) {
        std::fprintf(stderr, "caller harness: iconv cannot decode CP437 byte 0x%02X\n", b);
        std::abort();
      }
      // iconv lowers dst_left by what it wrote. Byte 0xFE becomes E2 96 A0, leaving dst_left at 5,
      // so 8 - 5 = 3 bytes are kept.
      t[b].assign(out, sizeof out - dst_left);
    }
    ::iconv_close(cd);
    return t;
  }();
  return table[byte];
}

// What /proc/PID/fd/FD names: "socket:[123]", "pipe:[45]", "/dev/pts/3"; empty when none.
std::string fd_name(const std::string& proc, int fd) {
  char name[256];
  // readlink adds no terminating zero, so the string is built from the returned length.
  ssize_t n = ::readlink((proc + "/fd/" + std::to_string(fd)).c_str(), name, sizeof name);
  return n > 0 ? std::string(name, static_cast<std::size_t>(n)) : std::string();
}

// /proc tells a process's syscall, memory and descriptors to its own user (or to a tracer
// with CAP_SYS_PTRACE): a root test reads them as the user the program runs as, through
// this thread's file-system identity alone.
class as_program_user {
 public:
  // Nothing is switched when the program runs as the test's own effective user. Otherwise only the
  // file-system ids change; the effective ids stay as they were, and the destructor restores from
  // them.
  as_program_user(uid_t uid, gid_t gid) : change_(uid != ::geteuid()) {
    if (!change_) return;
    ::setfsgid(gid);
    ::setfsuid(uid);
  }
  ~as_program_user() {
    if (!change_) return;
    ::setfsuid(::geteuid());
    ::setfsgid(::getegid());
  }
  as_program_user(const as_program_user&) = delete;
  as_program_user& operator=(const as_program_user&) = delete;

 private:
  bool change_;
};

}  // namespace

std::string utf8(std::string_view cp437) {
  std::string out;
  for (unsigned char c : cp437) out += cp437_as_utf8(c);
  return out;
}

// --- drop files -------------------------------------------------------------------------

namespace {

std::string join_lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

}  // namespace

// Index i holds line i + 1 of the file, and a line not assigned stays empty. A local caller gets
// COM0: and speed 0 whatever com and baud say, so a test need set only the local flag.
std::string door_sys(const caller_data& w) {
  std::vector<std::string> l(52, "");
  l[0] = w.local ? "COM0:" : "COM" + std::to_string(w.com) + ":";
  l[1] = std::to_string(w.local ? 0 : w.baud);
  l[2] = "8";
  l[3] = std::to_string(w.node);
  l[4] = "N"; l[5] = "Y"; l[6] = "Y"; l[7] = "Y";
  l[8] = "Springfield";
  l[9] = w.name;
  l[10] = "555-1234"; l[11] = "555-5678"; l[12] = "SECRET";
  l[13] = "0";
  l[14] = std::to_string(w.security);
  l[15] = "10"; l[16] = "01/01/99";
  // The time left goes out twice, in seconds and then in minutes: 60 minutes give 3600 here and 60
  // on the next line.
  l[17] = std::to_string(w.minutes * 60);
  l[18] = std::to_string(w.minutes);
  l[19] = w.ansi ? "GR" : "NG";
  l[20] = std::to_string(w.rows);
  l[21] = "Y"; l[22] = "1,2,3"; l[23] = "7"; l[24] = "12/31/99"; l[25] = "1"; l[26] = "Y";
  l[27] = "0"; l[28] = "0"; l[29] = "0"; l[30] = "999";
  l[31] = "01/01/99"; l[32] = "C:\\BBS\\"; l[33] = "C:\\BBS\\";
  l[34] = "The Sysop";
  l[35] = w.alias;
  l[36] = "00:05"; l[37] = "Y"; l[38] = "N"; l[39] = "Y"; l[40] = "7"; l[41] = "0";
  l[42] = "01/01/99"; l[43] = "00:00"; l[44] = "00:00"; l[45] = "32768"; l[46] = "0";
  l[47] = "0"; l[48] = "0"; l[49] = "None"; l[50] = "0"; l[51] = "0";
  return join_lines(l);
}

// A local caller forces the type and the speed to 0, but the handle is written as passed in.
std::string door32_sys(const caller_data& w, int type, int handle) {
  return join_lines({std::to_string(w.local ? 0 : type), std::to_string(handle),
                     std::to_string(w.local ? 0 : w.baud), "Velk Test BBS 1.0", "1", w.name, w.alias,
                     std::to_string(w.security), std::to_string(w.minutes), w.ansi ? "1" : "0",
                     std::to_string(w.node)});
}

std::string dorinfo_def(const caller_data& w) {
  std::string first = w.name, last;
  // The name splits at its first space: "John Caller" gives John and Caller, "Mary Ann Smith"
  // gives Mary and "Ann Smith". Without a space the last name is an empty line.
  if (auto sp = w.name.find(' '); sp != std::string::npos) {
    first = w.name.substr(0, sp);
    last = w.name.substr(sp + 1);
  }
  return join_lines({w.bbs_name, "The", "Sysop", w.local ? "COM0" : "COM" + std::to_string(w.com),
                     std::to_string(w.local ? 0 : w.baud) + " BAUD,N,8,1", "0", first, last, "Springfield",
                     w.ansi ? "1" : "0", std::to_string(w.security), std::to_string(w.minutes), "-1"});
}

// --- caller -----------------------------------------------------------------------------

caller::caller(const launch& how) : utf8_(how.utf8), telnet_(how.telnet) {
  std::signal(SIGPIPE, SIG_IGN);  // a program that has gone must not take the test with it
  int ours = -1, theirs = -1, ours_out = -1, theirs_out = -1;
  if (how.line == line_kind::pipes) {
    int to_program[2], from_program[2];
    if (::pipe2(to_program, O_CLOEXEC) != 0 || ::pipe2(from_program, O_CLOEXEC) != 0) std::abort();
    theirs = to_program[0];
    ours_out = to_program[1];
    ours = from_program[0];
    theirs_out = from_program[1];
  } else if (how.line == line_kind::tcp) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t at_size = sizeof at;
    ours = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connecting, so the window the door sees is this small from the start.
    if (how.receive_buffer > 0) ::setsockopt(ours, SOL_SOCKET, SO_RCVBUF, &how.receive_buffer, sizeof how.receive_buffer);
    if (listener < 0 || ours < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &at_size) != 0 ||
        ::connect(ours, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
      std::abort();
    theirs = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    if (theirs < 0) std::abort();
  } else if (how.line == line_kind::socket) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
    ours = sv[0];
    theirs = sv[1];
  } else {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    if (::openpty(&ours, &theirs, nullptr, nullptr, &ws) != 0) std::abort();
    ::fcntl(ours, F_SETFD, FD_CLOEXEC);
    ::fcntl(theirs, F_SETFD, FD_CLOEXEC);
  }
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) std::abort();
  line_ = how.line;
  line_name_ = fd_name("/proc/self", theirs);
  bool unprivileged = how.unprivileged && ::geteuid() == 0;
  program_uid_ = unprivileged ? unprivileged_uid() : ::geteuid();
  program_gid_ = unprivileged ? unprivileged_gid() : ::getegid();

  std::vector<std::string> words{how.program};
  words.insert(words.end(), how.args.begin(), how.args.end());
  std::vector<char*> argv = c_strings(words);
  std::vector<std::string> env_store = environment_with(how.env);
  std::vector<char*> envp = c_strings(env_store);
  std::string cwd = how.cwd;
  bool pty = how.line == line_kind::pty;
  rlim_t file_size_limit = how.file_size_limit;
  bool stderr_on_line = how.stderr_on_line;

  pid_ = ::fork();
  if (pid_ == 0) {
    ::setsid();
    if (pty) ::ioctl(theirs, TIOCSCTTY, 0);
    ::dup2(theirs, 0);
    ::dup2(theirs_out >= 0 ? theirs_out : theirs, 1);
    ::dup2(stderr_on_line ? theirs_out >= 0 ? theirs_out : theirs : err[1], 2);
    ::close_range(3, ~0U, 0);
    for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
    if (file_size_limit > 0) {
      rlimit limit{file_size_limit, file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
      ::signal(SIGXFSZ, SIG_IGN);  // inherited by its children too
    }
    if (unprivileged && !become_unprivileged()) ::_exit(125);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(theirs);
  if (theirs_out >= 0) ::close(theirs_out);
  ::close(err[1]);
  line_fd_ = ours;
  write_fd_ = ours_out >= 0 ? ours_out : ours;
  err_fd_ = err[0];
  pid_fd_ = open_pidfd(pid_);
  start_screen(how.alternate_screen);
}

caller::caller(const dial& how) : utf8_(how.utf8), telnet_(how.telnet) {
  std::signal(SIGPIPE, SIG_IGN);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = htons(static_cast<uint16_t>(how.port));
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    std::fprintf(stderr, "caller harness: cannot call 127.0.0.1:%d: %s\n", how.port, std::strerror(errno));
    std::abort();
  }
  // pid_, pid_fd_ and err_fd_ stay at -1, so running() answers false and the polls skip those
  // descriptors.
  line_fd_ = write_fd_ = fd;
  start_screen(false);
}

void caller::start_screen(bool alternate) {
  vt_ = vterm_new(25, 80);
  // render() passes on UTF-8 whatever the program sent, so the terminal is put in that mode for
  // each kind of line.
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_enable_altscreen(screen_, alternate ? 1 : 0);
  vterm_screen_reset(screen_, 1);
}

caller::~caller() {
  // A handed-over program goes first, with no time allowed, because it still uses the line closed
  // below.
  if (handed_) take_back(handed_->pid, 0);
  // An empty status_ means the process has not been reaped, so its id still belongs to it and
  // cannot have gone to another process.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGTERM);
    pollfd p{pid_fd_, POLLIN, 0};
    // The pidfd becomes readable when the program ends; a time-out or a failed poll both lead to
    // SIGKILL, so the waitpid below does not hang on a program that ignores SIGTERM.
    if (::poll(&p, 1, 1000) <= 0) ::kill(pid_, SIGKILL);
    int st;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
  }
  if (pid_fd_ >= 0) ::close(pid_fd_);
  if (write_fd_ >= 0 && write_fd_ != line_fd_) ::close(write_fd_);
  if (line_fd_ >= 0) ::close(line_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
  if (vt_ != nullptr) vterm_free(vt_);
}

void caller::type(std::string_view bytes) {
  if (!telnet_) {
    send_raw(bytes);
    return;
  }
  std::string data;
  for (char c : bytes) {
    data += c;
    // On a telnet line a lone 0xFF would start a command, so it goes out twice to mean one data
    // byte.
    if (c == '\xff') data += c;
  }
  send_raw(data);
}

void caller::send_raw(std::string_view data) {
  if (handed_) {
    std::fprintf(stderr, "caller harness: typing while the line is handed to a program; take it back first\n");
    std::abort();
  }
  const char* p = data.data();
  std::size_t left = data.size();
  // Without blocking: a program that writes while it reads nothing must still be read.
  int flags = write_fd_ >= 0 ? ::fcntl(write_fd_, F_GETFL) : 0;
  if (write_fd_ >= 0) ::fcntl(write_fd_, F_SETFL, flags | O_NONBLOCK);
  // Remembered because pump() may close the line and set write_fd_ to -1 during the loop; the
  // flags are put back only if the descriptor is still the same one.
  int fd = write_fd_;
  while (left > 0 && write_fd_ >= 0) {
    ssize_t n = ::write(write_fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // A program that has ended will make no more room, so the rest is given up instead of
      // looping for ever.
      if (!running()) break;
      // Room on the line or output to read, whichever comes first.
      pollfd p[2] = {{write_fd_, POLLOUT, 0}, {reading_ && line_fd_ >= 0 ? line_fd_ : -1, POLLIN, 0}};
      ::poll(p, 2, 10);
      // Reading the output here lets a program blocked on its own writes get back to reading its
      // input.
      pump(0);
      continue;
    }
    // Any other failure, such as EPIPE once the far end has closed, ends the sending and leaves
    // the remaining bytes unsent.
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (fd >= 0 && write_fd_ == fd) ::fcntl(fd, F_SETFL, flags);
}

void caller::feed(const char* data, std::size_t size) {
  received_.append(data, size);
  render(data, size);
}

// telnet_state_ lives in the object, so a command cut in two by separate reads is still
// recognised. Bytes FF FD 18 41 go through states 1, 2 and 0, and only the 41 is rendered. In the
// switch, continue drops the byte, while break lets it through to the screen.
void caller::render(const char* data, std::size_t size) {
  std::string clean;
  for (std::size_t i = 0; i < size; ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (telnet_) {
      // 0 data, 1 after IAC, 2 option byte, 3 subnegotiation, 4 IAC inside it
      switch (telnet_state_) {
        case 0: if (c == 0xFF) { telnet_state_ = 1; continue; } break;
        case 1:
          // IAC IAC stands for one 0xFF of data, so this byte goes on to be decoded.
          if (c == 0xFF) { telnet_state_ = 0; break; }
          // 251 to 254 are followed by an option byte, 250 opens a subnegotiation, and other
          // commands end here.
          telnet_state_ = c >= 251 ? 2 : c == 250 ? 3 : 0;
          continue;
        case 2: telnet_state_ = 0; continue;
        case 3: if (c == 0xFF) telnet_state_ = 4; continue;
        // Inside a subnegotiation only IAC 240 ends it; after any other pair the skipping goes on.
        case 4: telnet_state_ = c == 240 ? 0 : 3; continue;
      }
    }
    if (utf8_) clean += static_cast<char>(c);
    else clean += cp437_as_utf8(c);
  }
  if (!clean.empty()) vterm_input_write(vt_, clean.data(), clean.size());
}

void caller::pump(int timeout_ms) {
  // While a program has the line, only the door's stderr is read; its end wakes us too.
  pollfd p[3] = {{handed_ || !reading_ ? -1 : line_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}, {status_ ? -1 : pid_fd_, POLLIN, 0}};
  // poll ignores negative descriptors and reports no events for them, which is how a closed,
  // handed-over or unread line is left out. The pidfd is there only to wake the poll; running()
  // collects the status.
  int r = ::poll(p, 3, timeout_ms);
  if (r <= 0) return;
  char buffer[8192];
  // A hang-up is read like input, since bytes may still be queued ahead of it. At most one buffer
  // is taken per call, so callers loop.
  if (line_fd_ >= 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
    ssize_t n = ::read(line_fd_, buffer, sizeof buffer);
    if (n > 0) feed(buffer, static_cast<std::size_t>(n));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      // The program closed the line (or a pty's last holder went).
      if (write_fd_ == line_fd_) write_fd_ = -1;
      ::close(line_fd_);
      line_fd_ = -1;
    }
  }
  if (err_fd_ >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
    ssize_t n = ::read(err_fd_, buffer, sizeof buffer);
    if (n > 0) errors_.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0) {
      ::close(err_fd_);
      err_fd_ = -1;
    }
  }
}

bool caller::wait_until(const std::function<bool()>& ready, int timeout_ms) {
  deadline end(timeout_ms);
  for (;;) {
    if (ready()) return true;
    if (end.passed()) return false;
    if (line_fd_ < 0 && err_fd_ < 0) {
      // Nothing more can arrive; only the exit is left to see.
      pollfd p{status_ ? -1 : pid_fd_, POLLIN, 0};
      ::poll(&p, 1, end.left_ms(20));
      running();
      continue;
    }
    pump(end.left_ms(20));
  }
}

bool caller::wait_for(std::string_view text, int timeout_ms) {
  std::string want(text);
  // The search runs over screen(), where rows are joined by newlines and lose their trailing
  // blanks. Text that wraps onto the next row, or that ends in a blank at the end of its row, is
  // not found.
  return wait_until([&] { return screen().find(want) != std::string::npos; }, timeout_ms);
}

bool caller::wait_for_bytes(std::string_view raw, int timeout_ms) {
  std::string want(raw);
  // Searches the raw stream, telnet commands and colour sequences included, and everything since
  // the last clear_received(). Text from an earlier prompt matches at once.
  return wait_until([&] { return received_.find(want) != std::string::npos; }, timeout_ms);
}

bool caller::running() {
  if (status_ || pid_ < 0) return false;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    // Kept because a process can be reaped only once; later calls answer from status_. A program
    // ended by SIGTERM, signal 15, gives 128 + 15 = 143.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

std::optional<int> caller::wait_exit(int timeout_ms) {
  wait_until([&] { return !running(); }, timeout_ms);
  // Collect what is still in the pipes.
  for (int i = 0; i < 50 && ((reading_ && line_fd_ >= 0) || err_fd_ >= 0); ++i) {
    pollfd p[2] = {{reading_ ? line_fd_ : -1, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (::poll(p, 2, 0) <= 0) break;
    pump(0);
  }
  return status_;
}

// --- the program waits for the caller (see the header) ---------------------------------

bool caller::wait_reading(int timeout_ms) {
  if (pid_ < 0 || handed_) {
    std::fprintf(stderr, "caller harness: wait_reading needs a program of ours reading its line\n");
    std::abort();
  }
  return wait_until([&] { return waits_for_caller(); }, timeout_ms);
}

bool caller::press(std::string_view bytes, int timeout_ms) {
  // On false nothing has been typed, so the test can report the failure without a stray key on the
  // line.
  if (!wait_reading(timeout_ms)) return false;
  type(bytes);
  return true;
}

bool caller::waits_for_caller() {
  if (!running() || write_fd_ < 0) return false;
  // The left test has to come first: a sleep seen before the queue was found empty could be one
  // that the last key is about to end.
  if (!typed_all_read() || !sleeps_reading_line()) return false;
  if (line_ == line_kind::tcp) {
    // What it sent before it slept may still be on its way: acknowledged, it is ours to read.
    int end = program_end();
    // Stays -1 when the program's end cannot be had or asked, and the answer is then false, not a
    // guess.
    int queued = -1;
    if (end >= 0) ::ioctl(end, SIOCOUTQ, &queued);
    if (end >= 0) ::close(end);
    if (queued != 0) return false;
  }
  // Takes in the output already sent, so the screen holds the whole prompt when the wait returns.
  // After stop_reading() the descriptor is -1 and the loop ends at once.
  for (;;) {
    pollfd p{reading_ ? line_fd_ : -1, POLLIN, 0};
    if (p.fd < 0 || ::poll(&p, 1, 0) <= 0) break;
    pump(0);
  }
  return true;
}

bool caller::typed_all_read() {
  // An ioctl that fails leaves this at -1, which counts as not yet read.
  int queued = -1;
  switch (line_) {
    case line_kind::socket:
      // A socket pair's send queue holds what the other end has not read yet.
      ::ioctl(write_fd_, SIOCOUTQ, &queued);
      break;
    case line_kind::pipes:
      ::ioctl(write_fd_, FIONREAD, &queued);  // either end of a pipe tells what it holds
      break;
    case line_kind::pty: {
      // The master's bytes reach the terminal's input queue in the kernel's own time; a poll
      // of the terminal waits for that, so its count then holds all that was typed.
      int terminal = ::open(line_name_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (terminal < 0) return false;
      pollfd p{terminal, POLLIN, 0};
      ::poll(&p, 1, 0);
      ::ioctl(terminal, FIONREAD, &queued);
      ::close(terminal);
      break;
    }
    case line_kind::tcp: {
      int unacknowledged = -1;
      ::ioctl(write_fd_, SIOCOUTQ, &unacknowledged);
      // Checked before the far end's count: bytes still on their way are in neither its receive
      // queue nor its program, so an empty queue there would prove nothing yet.
      if (unacknowledged != 0) return false;
      int end = program_end();
      if (end >= 0) ::ioctl(end, FIONREAD, &queued);
      if (end >= 0) ::close(end);
      break;
    }
  }
  return queued == 0;
}

int caller::program_end() {
  // The harness put the line on the program's standard input.
  int end = static_cast<int>(::syscall(SYS_pidfd_getfd, pid_fd_, 0, 0));
  // The result shares the program's socket, so its queue counts are the real ones. Each user
  // closes it at once; kept open, it would hold the connection up after the program ended.
  if (end < 0) {
    static bool told = false;
    if (!told)
      std::fprintf(stderr, "caller harness: the program's end of the TCP line cannot be seen (pidfd_getfd: %s)\n",
                   std::strerror(errno));
    told = true;
  }
  return end;
}

namespace {

// What the process of /proc/PID sleeps waiting for, in poll, ppoll or read, as the names of
// its descriptors with the events asked of each; empty when it is not asleep so (a time-out
// of zero asks without waiting).
std::vector<std::pair<std::string, short>> asleep_waiting(const std::string& proc) {
  // "NR ARG1 ... ARG6 SP PC" while asleep in a syscall; "running", or "-1 ...", else.
  std::ifstream in(proc + "/syscall");
  long nr = -1;
  unsigned long arg[6] = {};
  in >> nr >> std::hex;
  for (unsigned long& a : arg) in >> a;
  if (!in) return {};
  bool poll_call = false;
#ifdef SYS_poll
  poll_call = nr == SYS_poll;
  // Its time-out is an int; zero asks without waiting.
  if (poll_call && static_cast<int>(static_cast<unsigned>(arg[2])) == 0) return {};
#endif
  if (nr == SYS_ppoll) {
    poll_call = true;
    timespec limit{1, 0};  // none given: no end
    if (arg[2] != 0) {
      int mem = ::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
      ssize_t n = mem >= 0 ? ::pread(mem, &limit, sizeof limit, static_cast<off_t>(arg[2])) : -1;
      if (mem >= 0) ::close(mem);
      if (n != static_cast<ssize_t>(sizeof limit)) return {};
    }
    if (limit.tv_sec == 0 && limit.tv_nsec == 0) return {};
  }
  if (nr == SYS_read) return {{fd_name(proc, static_cast<int>(arg[0])), POLLIN}};
  if (!poll_call || arg[1] == 0 || arg[1] > 64) return {};
  std::vector<pollfd> waits(arg[1]);
  int mem = ::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  std::size_t size = waits.size() * sizeof(pollfd);
  ssize_t n = mem >= 0 ? ::pread(mem, waits.data(), size, static_cast<off_t>(arg[0])) : -1;
  if (mem >= 0) ::close(mem);
  if (n != static_cast<ssize_t>(size)) return {};
  std::vector<std::pair<std::string, short>> named;
  for (const pollfd& w : waits)
    if (w.fd >= 0) named.emplace_back(fd_name(proc, w.fd), w.events);
  return named;
}

// Whether the process of /proc/PID sleeps for input on a descriptor whose name is_line
// takes for its line (see the header comment).
bool asleep_for_input(const std::string& proc, const std::function<bool(const std::string&)>& is_line) {
  bool line = false;
  for (const auto& [name, events] : asleep_waiting(proc)) {
    if (events & POLLOUT) return false;  // output still waits for room: the prompt is not all out
    if ((events & POLLIN) && is_line(name)) line = true;
  }
  return line;
}

}  // namespace

bool caller::sleeps_reading_line() {
  as_program_user reader(program_uid_, program_gid_);
  return asleep_for_input("/proc/" + std::to_string(pid_), [this](const std::string& name) { return is_line(name); });
}

bool sleeps_reading(pid_t pid, int fd) {
  std::string proc = "/proc/" + std::to_string(pid);
  std::string line = fd_name(proc, fd);
  return !line.empty() && asleep_for_input(proc, [&](const std::string& name) { return name == line; });
}

bool sleeps_writing(pid_t pid, int fd) {
  std::string proc = "/proc/" + std::to_string(pid);
  std::string line = fd_name(proc, fd);
  for (const auto& [name, events] : asleep_waiting(proc))
    if ((events & POLLOUT) && name == line) return true;
  return false;
}

bool caller::is_line(const std::string& name) const {
  // A pty is the program's controlling terminal, which it may have opened as /dev/tty.
  return name == line_name_ || (line_ == line_kind::pty && name == "/dev/tty");
}

std::string caller::received_text() const {
  std::string text;
  for (std::size_t i = 0; i < received_.size(); ++i) {
    if (received_[i] == '\x1B' && i + 1 < received_.size() && received_[i + 1] == '[') {
      // Skips ESC and the bracket, then runs to the final byte, 0x40 to 0x7E, which the for loop's
      // own step passes over. From ESC [1;33mHi, the scan stops at the m and "Hi" remains. A
      // sequence cut off at the end is dropped whole; escapes without the bracket stay in the
      // text.
      i += 2;
      while (i < received_.size() && !(received_[i] >= 0x40 && received_[i] <= 0x7E)) ++i;
      continue;
    }
    text += received_[i];
  }
  return text;
}

std::size_t caller::unread_bytes() const {
  int queued = 0;
  // A closed line and a failed query both count as nothing unread.
  if (line_fd_ < 0 || ::ioctl(line_fd_, FIONREAD, &queued) != 0 || queued < 0) return 0;
  return static_cast<std::size_t>(queued);
}

void caller::hang_up() {
  if (handed_) take_back(handed_->pid, 0);  // the program holding the line goes with it
  if (write_fd_ >= 0 && write_fd_ != line_fd_) ::close(write_fd_);
  // The program is neither signalled nor reaped here, and its stderr stays open, so a test can go
  // on to wait_exit() and stderr_text() to see how it took the loss.
  write_fd_ = -1;
  if (line_fd_ >= 0) {
    ::close(line_fd_);
    line_fd_ = -1;
  }
}

std::string caller::stderr_text() {
  while (err_fd_ >= 0) {
    pollfd p{err_fd_, POLLIN, 0};
    // Takes what is there without waiting and adds it to what pump() already gathered, so text
    // written later needs another call.
    if (::poll(&p, 1, 0) <= 0) break;
    char buffer[4096];
    ssize_t n = ::read(err_fd_, buffer, sizeof buffer);
    if (n <= 0) {
      ::close(err_fd_);
      err_fd_ = -1;
      break;
    }
    errors_.append(buffer, static_cast<std::size_t>(n));
  }
  return errors_;
}

namespace {

// The harness's own colour table and UTF-8 encoder, on purpose: tests share no code with the door.
constexpr int kPcFromAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// ANSI numbers red 1 and blue 4, the PC the other way round, so the table swaps those two bits.
// Index 3 gives 6, and bright index 11 gives 6 | 8 = 14. A direct RGB colour falls back to the
// defaults, 7 on 0.
int pc_colour(const VTermColor& c, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return foreground ? 7 : 0;
  if (VTERM_COLOR_IS_INDEXED(&c)) return kPcFromAnsi[c.indexed.idx & 7] | (c.indexed.idx >= 8 ? 8 : 0);
  return foreground ? 7 : 0;
}

void put_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) out += static_cast<char>(c);
  else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // Three bytes cover most box and block glyphs: U+25A0 splits into 2, 0x16 and 0x20 and comes
    // out as E2 96 A0.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

cell caller::at(int row, int column) const {
  cell result;
  VTermScreenCell c{};
  VTermPos pos{row - 1, column - 1};
  // A position off the screen gives the default cell, with empty text and attribute 7, whereas a
  // blank cell on the screen reads as one space.
  if (vterm_screen_get_cell(screen_, pos, &c) == 0) return result;
  result.text.clear();
  if (c.chars[0] == 0) result.text = " ";
  // A cell can hold a base character followed by combining ones; all are joined into its text.
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i) put_utf8(result.text, c.chars[i]);
  int fg = pc_colour(c.fg, true);
  int bg = pc_colour(c.bg, false);
  // Bold is the PC's bright foreground and is added before the swap for reverse. Bold yellow on
  // blue gives 14 and 1, so 0x1E; reversed, the background keeps only its low three bits and the
  // result is 0x61.
  if (c.attrs.bold) fg |= 8;
  if (c.attrs.reverse) std::swap(fg, bg);
  result.attribute = (fg & 0x0F) | ((bg & 0x07) << 4) | (c.attrs.blink ? 0x80 : 0);
  return result;
}

std::string caller::row(int row) const {
  std::string s;
  // Blank cells come back as spaces, so columns keep their places. A glyph may take several bytes,
  // though, so an offset in this string is not a column number; at() is the way to ask for one.
  for (int col = 1; col <= 80; ++col) s += at(row, col).text;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string caller::screen() const {
  std::string s;
  for (int r = 1; r <= 25; ++r) {
    // An empty row still gets its newline, so the nth line of the result is row n.
    if (r > 1) s += '\n';
    s += row(r);
  }
  return s;
}

std::pair<int, int> caller::cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return {pos.row + 1, pos.col + 1};
}

}  // namespace harness
