#include "host_process.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace host {

std::string program_folder() {
  char self[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string exe(self, static_cast<std::size_t>(n));
  std::string dir = exe.substr(0, exe.find_last_of('/'));
  return dir.empty() ? "/" : dir;
}

std::vector<std::string> environment_with(const std::vector<std::string>& added) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry = *e;
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& add : added)
      if (std::string_view(add).substr(0, add.find('=')) == name) replaced = true;
    if (!replaced) env.emplace_back(entry);
  }
  env.insert(env.end(), added.begin(), added.end());
  return env;
}

int exit_status(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return kCommandFailed;
}

namespace {

// One descriptor the child gets: ours, copied above every number the child will use, so
// no move can overwrite the source of another.
struct fd_move {
  int lifted;
  int to;
};

// What a child step that failed reports through the pipe.
struct child_report {
  int stage;
  int error;
};

constexpr int kStageGroup = 0, kStageMoves = 1, kStageFolder = 2, kStageExec = 3;
constexpr const char* kStageText[] = {"could not get a process group of its own", "could not be given its descriptors",
                                      "could not enter its working folder", "could not be started"};

// Everything the child does between fork and exec, decided and checked before fork.
struct child_plan {
  std::vector<std::string> arg_store, env_store;
  std::vector<char*> argv, envp;
  std::vector<fd_move> moves;
  std::vector<std::pair<unsigned, unsigned>> close_ranges;  // every other descriptor
  int report_read = -1;
  int report_fd = -1;  // the child's end of the report pipe
  int null_fd = -1;
  int pipe_ours[3] = {-1, -1, -1};  // our ends of the kPipe descriptors, until handed over
  long open_max = 0;  // bound of the close loop where close_range fails
  ~child_plan() {
    for (const auto& m : moves) ::close(m.lifted);
    for (int fd : {report_read, report_fd, null_fd, pipe_ours[0], pipe_ours[1], pipe_ours[2]})
      if (fd >= 0) ::close(fd);
  }
};

std::vector<char*> pointers(std::vector<std::string>& store) {
  std::vector<char*> p;
  for (auto& s : store) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// The descriptor moves of a setup, lifted; the report pipe with its writing end above
// them; what to close. Empty when all is well, else why the child could not be given what
// the setup asks. Sources are checked before anything is opened, so a closed number that
// the plan's own descriptors would take is still found closed.
std::string plan_descriptors(const command_setup& setup, child_plan& plan) {
  rlimit limit{};
  plan.open_max = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                      ? static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 1 << 20))
                      : 1 << 20;
  std::vector<std::pair<int, int>> wanted;  // (our descriptor, kDevNull or kPipe, the child's number)
  for (auto [which, to] : {std::pair{setup.stdin_fd, 0}, {setup.stdout_fd, 1}, {setup.stderr_fd, 2}})
    if (which != kInherit) wanted.emplace_back(which, to);
  std::size_t standard = wanted.size();
  wanted.insert(wanted.end(), setup.pass_fds.begin(), setup.pass_fds.end());

  std::vector<int> targets;
  int top = 2;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    auto [from, to] = wanted[i];
    if (from == kPipe && i >= standard)
      return "descriptor " + std::to_string(to) + " is asked to be a pipe; only standard ones can be";
    if (to < 0 || to >= plan.open_max)
      return "the child's descriptor " + std::to_string(to) + " is outside 0 to " + std::to_string(plan.open_max - 1) +
             " (the limit of open files, ulimit -n)";
    if (std::find(targets.begin(), targets.end(), to) != targets.end())
      return "the child's descriptor " + std::to_string(to) + " is asked for twice";
    if (from != kDevNull && from != kPipe && (from < 0 || ::fcntl(from, F_GETFD) < 0))
      return "descriptor " + std::to_string(from) + " (the child's " + std::to_string(to) + ") is not open";
    targets.push_back(to);
    top = std::max(top, to);
  }
  for (auto [from, to] : wanted) {
    if (from == kDevNull) {
      if (plan.null_fd < 0) plan.null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      if (plan.null_fd < 0) return std::string("/dev/null cannot be opened: ") + std::strerror(errno);
      from = plan.null_fd;
    }
    int childs_end = -1;
    if (from == kPipe) {
      int p[2];
      if (::pipe2(p, O_CLOEXEC) != 0) return "no pipe for the child's descriptor " + std::to_string(to) + ": " + std::strerror(errno);
      plan.pipe_ours[to] = to == 0 ? p[1] : p[0];
      from = childs_end = to == 0 ? p[0] : p[1];
    }
    int lifted = ::fcntl(from, F_DUPFD_CLOEXEC, top + 1);
    int lift_errno = errno;
    if (childs_end >= 0) ::close(childs_end);  // the lifted copy is the one the child gets
    if (lifted < 0)
      return "descriptor " + std::to_string(from) + " cannot be copied for the child: " + std::strerror(lift_errno);
    plan.moves.push_back({lifted, to});
  }
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::string("no pipe for the child: ") + std::strerror(errno);
  plan.report_read = report[0];
  plan.report_fd = ::fcntl(report[1], F_DUPFD_CLOEXEC, top + 1);
  ::close(report[1]);
  if (plan.report_fd < 0) return std::string("no pipe for the child: ") + std::strerror(errno);

  // Every number from 3 up that is neither a target nor the report pipe is closed.
  targets.push_back(plan.report_fd);
  std::sort(targets.begin(), targets.end());
  unsigned next = 3;
  for (int t : targets) {
    if (t < 3) continue;
    if (static_cast<unsigned>(t) > next) plan.close_ranges.emplace_back(next, static_cast<unsigned>(t) - 1);
    next = static_cast<unsigned>(t) + 1;
  }
  plan.close_ranges.emplace_back(next, ~0U);
  return {};
}

[[noreturn]] void report_and_exit(int fd, int stage) {
  child_report r{stage, errno};
  (void)!::write(fd, &r, sizeof r);
  ::_exit(127);
}

// The child's side of fork: only async-signal-safe calls on what the plan holds.
[[noreturn]] void run_child(const child_plan& plan, const command_setup& setup, const char* program) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);
  if (setup.own_process_group) {
    if (::setpgid(0, 0) != 0) report_and_exit(plan.report_fd, kStageGroup);
    // Taken before exec, so the program never reads the terminal from the background
    // (which would stop it with SIGTTIN before the parent could hand the terminal over).
    if (setup.foreground_fd >= 0) give_foreground(setup.foreground_fd, ::getpid());
  }
  for (const auto& m : plan.moves)
    if (::dup2(m.lifted, m.to) < 0) report_and_exit(plan.report_fd, kStageMoves);
  if (!setup.working_folder.empty() && ::chdir(setup.working_folder.c_str()) != 0)
    report_and_exit(plan.report_fd, kStageFolder);
  for (auto [low, high] : plan.close_ranges) {
    if (::close_range(low, high, 0) == 0) continue;
    for (long fd = low; fd < plan.open_max && fd <= static_cast<long>(high); ++fd) ::close(static_cast<int>(fd));
  }
  sigset_t none;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
  ::execve(program, plan.argv.data(), plan.envp.data());
  report_and_exit(plan.report_fd, kStageExec);
}

}  // namespace

void give_foreground(int terminal_fd, pid_t group) {
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGTTOU, &ignore, &old);
  ::tcsetpgrp(terminal_fd, group);
  ::sigaction(SIGTTOU, &old, nullptr);
}

started_command start_program(const std::string& program, const std::vector<std::string>& words,
                              const command_setup& setup) {
  started_command result;
  result.program = program;
  // The child changes folder before exec: a program found by a relative path is named
  // from here.
  if (!setup.working_folder.empty() && result.program[0] != '/') {
    char here[PATH_MAX];
    if (::getcwd(here, sizeof here) != nullptr) result.program = std::string(here) + "/" + result.program;
  }

  child_plan plan;
  plan.arg_store = words;
  plan.argv = pointers(plan.arg_store);
  plan.env_store = environment_with(setup.env);
  plan.envp = pointers(plan.env_store);
  if (std::string refused = plan_descriptors(setup, plan); !refused.empty()) {
    result.error = "\"" + result.program + "\" was not started: " + refused;
    return result;
  }

  // Every signal blocked across fork, so none of our handlers runs in the child.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = ::fork();
  if (pid == 0) run_child(plan, setup, result.program.c_str());
  int fork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) {
    result.error = std::string("the program could not be started: ") + std::strerror(fork_errno);
    return result;
  }
  if (setup.own_process_group) ::setpgid(pid, pid);  // either side may win the race
  ::close(plan.report_fd);
  plan.report_fd = -1;
  child_report r{};
  ssize_t got;
  do {
    got = ::read(plan.report_read, &r, sizeof r);  // nothing comes once exec has closed its end
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof r)) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    int stage = r.stage >= 0 && r.stage <= kStageExec ? r.stage : kStageExec;
    result.error = "\"" + result.program + "\" " + kStageText[stage] +
                   (stage == kStageFolder ? " " + setup.working_folder : "") + ": " + std::strerror(r.error);
    return result;
  }
  result.pid = pid;
  for (int i = 0; i < 3; ++i) result.pipe_fd[i] = std::exchange(plan.pipe_ours[i], -1);
  return result;
}

}  // namespace host
