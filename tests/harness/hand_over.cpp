// Handing the caller's end of the line to a program (real rz or sz) and taking it back.
// On a telnet line the harness relays between the program and the line with a telnet
// layer of its own: the door's codec is what the tests check, so it is not used here.
#include "hand_over.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "caller_harness.h"

extern char** environ;

namespace harness {

std::vector<std::string> environment_with(const std::vector<std::string>& added) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const auto& add : added) {
    std::string name = add.substr(0, add.find('='));
    std::erase_if(env, [&](const std::string& e) { return e.substr(0, e.find('=')) == name; });
    env.push_back(add);
  }
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& store) {
  std::vector<char*> pointers;
  for (auto& s : store) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

int open_pidfd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // glibc 2.36 declares it without C linkage
}

hand_over_state::~hand_over_state() {
  for (int fd : {pidfd, errors, program_end, program_side, stop})
    if (fd >= 0) ::close(fd);
}

namespace {

constexpr unsigned char kIac = 255, kSb = 250, kSe = 240, kWill = 251;
constexpr std::size_t kChunk = 65536;

// The data bytes of the door's telnet stream, across pieces.
class telnet_reader {
 public:
  void take(const char* bytes, std::size_t size, std::string& data) {
    for (std::size_t i = 0; i < size; ++i) {
      unsigned char c = static_cast<unsigned char>(bytes[i]);
      switch (state_) {
        case state::data:
          if (c == kIac) state_ = state::command;
          else data += static_cast<char>(c);
          break;
        case state::command:
          if (c == kIac) data += static_cast<char>(c);
          state_ = c == kIac ? state::data : c == kSb ? state::sub : c >= kWill ? state::option : state::data;
          break;
        case state::option: state_ = state::data; break;
        case state::sub: if (c == kIac) state_ = state::sub_iac; break;
        case state::sub_iac: state_ = c == kSe ? state::data : state::sub; break;
      }
    }
  }

 private:
  enum class state { data, command, option, sub, sub_iac };
  state state_ = state::data;
};

void double_iac(const char* bytes, std::size_t size, std::string& out) {
  for (std::size_t i = 0; i < size; ++i) {
    out += bytes[i];
    if (static_cast<unsigned char>(bytes[i]) == kIac) out += bytes[i];
  }
}

std::string find_on_path(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t colon = path.find(':', pos);
    std::string dir = path.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
    std::string candidate = dir + "/" + name;
    struct stat st {};
    if (!dir.empty() && ::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string::npos) break;
    pos = colon + 1;
  }
  return {};
}

// Moves bytes between the line and the program until the program's side ends (and what it
// sent is out) or the harness says stop (then the program's last bytes are read, and what
// could not be written yet is left for the harness). Through the telnet layer on a telnet
// line, else as they stand.
void relay(hand_over_state& s, int line_in, int line_out) {
  auto to_line_from = [&](const char* bytes, std::size_t size, std::string& out) {
    if (s.telnet) double_iac(bytes, size, out);
    else out.append(bytes, size);
  };
  telnet_reader reader;
  std::string to_program, to_line;
  bool program_reads = true, program_sends = true, line_open = true, shut = false;
  char buffer[kChunk];
  for (;;) {
    if (!program_sends && to_line.empty()) break;
    pollfd p[4] = {
        {s.stop, POLLIN, 0},
        {line_open && program_reads && to_program.size() < kChunk ? line_in : -1, POLLIN, 0},
        {s.program_end,
         static_cast<short>((program_sends && to_line.size() < kChunk ? POLLIN : 0) |
                            (program_reads && !to_program.empty() ? POLLOUT : 0)),
         0},
        {to_line.empty() ? -1 : line_out, POLLOUT, 0},
    };
    if (::poll(p, 4, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[0].revents & POLLIN) {
      ssize_t n;
      while (program_sends && (n = ::read(s.program_end, buffer, sizeof buffer)) > 0)
        to_line_from(buffer, static_cast<std::size_t>(n), to_line);
      break;
    }
    if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::read(line_in, buffer, sizeof buffer);
      if (n > 0 && s.record) s.recorded.append(buffer, static_cast<std::size_t>(n));
      if (n > 0 && s.telnet) reader.take(buffer, static_cast<std::size_t>(n), to_program);
      else if (n > 0) to_program.append(buffer, static_cast<std::size_t>(n));
      else if (n == 0 || (errno != EAGAIN && errno != EINTR)) line_open = false;
    }
    if (p[2].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::read(s.program_end, buffer, sizeof buffer);
      if (n > 0) to_line_from(buffer, static_cast<std::size_t>(n), to_line);
      else if (n == 0 || (errno != EAGAIN && errno != EINTR)) program_sends = false;
    }
    if (p[2].revents & (POLLOUT | POLLERR) && !to_program.empty()) {
      ssize_t n = ::send(s.program_end, to_program.data(), to_program.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) to_program.erase(0, static_cast<std::size_t>(n));
      else if (n < 0 && errno != EAGAIN && errno != EINTR) program_reads = false;
    }
    if (p[3].revents & (POLLOUT | POLLERR | POLLHUP)) {
      ssize_t n = ::write(line_out, to_line.data(), to_line.size());
      if (n > 0) to_line.erase(0, static_cast<std::size_t>(n));
      else if (n < 0 && errno != EAGAIN && errno != EINTR) to_line.clear();  // the door is gone
    }
    if (!line_open && to_program.empty() && !shut) {
      ::shutdown(s.program_end, SHUT_WR);  // the program sees the line's end
      shut = true;
    }
  }
  s.unsent = std::move(to_line);
  s.undelivered = std::move(to_program);
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "caller harness: %s\n", what.c_str());
  std::abort();
}

}  // namespace

pid_t caller::hand_over(std::vector<std::string> argv, std::string cwd) {
  return hand_over(handed_program{std::move(argv), std::move(cwd), {}, telnet_});
}

pid_t caller::hand_over(const handed_program& program) {
  if (handed_) fail("hand_over while the line is already handed to a program");
  if (line_fd_ < 0 || write_fd_ < 0) fail("hand_over after the line was closed");
  if (program.argv.empty()) fail("hand_over without a program");
  std::string exe = find_on_path(program.argv[0]);
  if (exe.empty()) fail("\"" + program.argv[0] + "\" is not on PATH");

  auto s = std::make_unique<hand_over_state>();
  s->telnet = program.telnet;
  s->record = program.record;
  bool relayed = program.telnet || program.record;
  int child_in = line_fd_, child_out = write_fd_;
  if (relayed) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) fail("no socket pair for the relay");
    s->program_end = sv[0];
    s->program_side = sv[1];
    ::fcntl(sv[0], F_SETFL, ::fcntl(sv[0], F_GETFL) | O_NONBLOCK);
    child_in = child_out = sv[1];
  }
  s->errors = ::memfd_create("handed-stderr", MFD_CLOEXEC);
  if (s->errors < 0) fail("no file for the program's stderr");

  std::vector<std::string> words = program.argv;
  std::vector<char*> argv = c_strings(words);
  std::vector<std::string> env_store = environment_with(program.env);
  std::vector<char*> envp = c_strings(env_store);
  const char* cwd = program.cwd.empty() ? nullptr : program.cwd.c_str();

  pid_t pid = ::fork();
  if (pid < 0) fail("fork failed");
  if (pid == 0) {
    ::setpgid(0, 0);  // its own group, ended as one
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    if (::dup2(child_in, 0) < 0 || ::dup2(child_out, 1) < 0 || ::dup2(s->errors, 2) < 0) ::_exit(126);
    ::close_range(3, ~0U, 0);
    if (cwd != nullptr && ::chdir(cwd) != 0) ::_exit(126);
    ::execve(exe.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // either side may win the race
  s->pid = pid;
  s->pidfd = open_pidfd(pid);
  if (s->pidfd < 0) fail("pidfd_open failed");
  if (relayed) {
    // Our ends do not block while relayed, so neither direction can hold up the other.
    std::vector<int> ends{line_fd_};
    if (write_fd_ != line_fd_) ends.push_back(write_fd_);
    for (int fd : ends) {
      int flags = ::fcntl(fd, F_GETFL);
      s->saved_flags.emplace_back(fd, flags);
      ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
    s->stop = ::eventfd(0, EFD_CLOEXEC);
    if (s->stop < 0) fail("no eventfd for the relay");
    s->relay = std::thread(relay, std::ref(*s), line_fd_, write_fd_);
  }
  handed_ = std::move(s);
  return pid;
}

std::optional<int> caller::take_back(pid_t program, int timeout_ms) {
  if (!handed_ || handed_->pid != program) return std::nullopt;
  hand_over_state& s = *handed_;
  bool ended = wait_readable(s.pidfd, timeout_ms < 0 ? 0 : timeout_ms);
  if (!ended) ::kill(-program, SIGKILL);
  int status = 0;
  while (::waitpid(program, &status, 0) < 0 && errno == EINTR) {
  }
  if (s.relay.joinable()) {
    std::uint64_t one = 1;
    (void)!::write(s.stop, &one, sizeof one);
    s.relay.join();
  }
  for (auto [fd, flags] : s.saved_flags) ::fcntl(fd, F_SETFL, flags);
  handed_errors_.clear();
  char buffer[4096];
  ssize_t n;
  for (off_t at = 0; (n = ::pread(s.errors, buffer, sizeof buffer, at)) > 0; at += n)
    handed_errors_.append(buffer, static_cast<std::size_t>(n));
  // What the door sent that the program did not read is screen output again: first what
  // lies unread on the program's end, then what the relay still held for it.
  std::string left;
  if (s.program_side >= 0)
    while ((n = ::recv(s.program_side, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
      left.append(buffer, static_cast<std::size_t>(n));
  left += s.undelivered;
  std::string unsent = std::move(s.unsent), recorded = std::move(s.recorded);
  bool record = s.record, decoded = s.telnet;
  handed_.reset();
  send_raw(unsent);
  std::string again;
  if (telnet_ && decoded) double_iac(left.data(), left.size(), again);
  else again = std::move(left);
  if (record) {
    received_ += recorded;  // all the door sent: what the program read and what it left
    render(again.data(), again.size());
  } else if (!again.empty()) {
    feed(again.data(), again.size());
  }
  if (!ended) return std::nullopt;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace harness
