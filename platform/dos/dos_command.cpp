#include "dos_command.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "dos_path.h"

extern char** environ;

namespace dos {

namespace {

bool runnable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool ends_with_exe(std::string_view word) {
  if (word.size() < 4) return false;
  std::string_view ext = word.substr(word.size() - 4);
  return same_name(ext, ".EXE") || same_name(ext, ".COM");
}

// The word as given, else without a DOS program extension, else with one.
std::vector<std::string> name_forms(std::string_view word) {
  std::vector<std::string> forms{std::string(word)};
  if (ends_with_exe(word)) forms.emplace_back(word.substr(0, word.size() - 4));
  else {
    forms.push_back(std::string(word) + ".EXE");
    forms.push_back(std::string(word) + ".COM");
  }
  return forms;
}

std::string in_folder(const std::string& folder, std::string_view word) {
  for (const auto& form : name_forms(word)) {
    std::string p = host_path(folder + "/" + form);
    if (runnable(p)) return p;
  }
  return {};
}

}  // namespace

std::vector<std::string> split_words(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

std::vector<std::string> tool_dirs() {
  std::vector<std::string> dirs;
  if (const char* v = std::getenv("VELK_TOOLS_DIR"); v != nullptr && *v != '\0') {
    std::string s = v;
    std::size_t pos = 0;
    while (pos <= s.size()) {
      std::size_t colon = s.find(':', pos);
      std::string d = s.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
      if (!d.empty()) dirs.push_back(d);
      if (colon == std::string::npos) break;
      pos = colon + 1;
    }
  }
  char self[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string exe(self, static_cast<std::size_t>(n));
    std::string dir = exe.substr(0, exe.find_last_of('/'));
    if (dir.empty()) dir = "/";
    dirs.push_back(dir);
    dirs.push_back(dir + "/../libexec/velk");
  }
  return dirs;
}

std::string resolve_program(std::string_view word, const std::vector<std::string>& tool_folders) {
  if (word.empty()) return {};
  bool is_path = word.find('/') != std::string_view::npos || word.find('\\') != std::string_view::npos ||
                 (word.size() >= 2 && word[1] == ':');
  if (is_path) {
    for (const auto& form : name_forms(word)) {
      std::string p = host_path(form);
      if (runnable(p)) return p;
    }
    return {};
  }
  if (const char* path = std::getenv("PATH"); path != nullptr) {
    std::string s = path;
    std::size_t pos = 0;
    while (pos <= s.size()) {
      std::size_t colon = s.find(':', pos);
      std::string d = s.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
      // An empty entry would mean the working folder, where callers' files lie: skipped.
      if (!d.empty() && d[0] == '/') {
        if (std::string p = in_folder(d, word); !p.empty()) return p;
      }
      if (colon == std::string::npos) break;
      pos = colon + 1;
    }
  }
  for (const auto& d : tool_folders) {
    if (std::string p = in_folder(d, word); !p.empty()) return p;
  }
  return {};
}

int exit_status(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return kCommandFailed;
}

started_command start_command(std::string_view line, const command_setup& setup) {
  started_command result;
  std::vector<std::string> words = split_words(line);
  if (words.empty()) {
    result.error = "the command line is empty";
    return result;
  }
  result.program = resolve_program(words[0], setup.tool_folders);
  if (result.program.empty()) {
    result.error = "the program \"" + words[0] + "\" was not found (looked on PATH and in the door's tools folder)";
    return result;
  }

  // Everything the child needs is built before fork: after it only async-signal-safe calls.
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry = *e;
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& add : setup.env)
      if (std::string_view(add).substr(0, add.find('=')) == name) replaced = true;
    if (!replaced) env_store.emplace_back(entry);
  }
  for (const auto& add : setup.env) env_store.push_back(add);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  struct move { int from; int to; };
  std::vector<move> moves;
  int null_fd = -1;
  auto standard = [&](int which, int to) {
    if (which == kInherit) return;
    if (which == kDevNull) {
      if (null_fd < 0) null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      moves.push_back({null_fd, to});
    } else {
      moves.push_back({which, to});
    }
  };
  standard(setup.stdin_fd, 0);
  standard(setup.stdout_fd, 1);
  standard(setup.stderr_fd, 2);
  for (auto [from, to] : setup.pass_fds) moves.push_back({from, to});
  int keep_below = 3;
  for (const auto& m : moves) keep_below = std::max(keep_below, m.to + 1);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    result.error = std::string("no pipe for the child: ") + std::strerror(errno);
    if (null_fd >= 0) ::close(null_fd);
    return result;
  }

  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Child: defaults for every signal, the descriptors in place, then exec.
    for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
    if (setup.own_process_group) ::setpgid(0, 0);
    // Taken before exec, so the program never reads the terminal from the background
    // (which would stop it with SIGTTIN before the parent could hand the terminal over).
    if (setup.own_process_group && setup.foreground_fd >= 0) {
      ::signal(SIGTTOU, SIG_IGN);
      ::tcsetpgrp(setup.foreground_fd, ::getpid());
      ::signal(SIGTTOU, SIG_DFL);
    }
    int err_fd = ::fcntl(report[1], F_DUPFD_CLOEXEC, 1000);
    if (err_fd < 0) err_fd = report[1];
    // Lift every source above the targets first, so no move clobbers another's source.
    int temp[64];
    std::size_t count = moves.size() < 64 ? moves.size() : 64;
    for (std::size_t i = 0; i < count; ++i) temp[i] = ::fcntl(moves[i].from, F_DUPFD, 500);
    for (std::size_t i = 0; i < count; ++i) {
      if (temp[i] < 0 || ::dup2(temp[i], moves[i].to) < 0) {
        int e = errno;
        (void)!::write(err_fd, &e, sizeof e);
        ::_exit(127);
      }
    }
    for (int fd = 3; fd < keep_below; ++fd) {
      bool target = false;
      for (std::size_t i = 0; i < count; ++i) target = target || moves[i].to == fd;
      if (!target && fd != err_fd) ::close(fd);
    }
    if (err_fd > keep_below) ::close_range(static_cast<unsigned>(keep_below), static_cast<unsigned>(err_fd - 1), 0);
    ::close_range(static_cast<unsigned>(err_fd + 1), ~0U, 0);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::execve(result.program.c_str(), argv.data(), envp.data());
    int e = errno;
    (void)!::write(err_fd, &e, sizeof e);
    ::_exit(127);
  }
  int fork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(report[1]);
  if (null_fd >= 0) ::close(null_fd);
  if (pid < 0) {
    ::close(report[0]);
    result.error = std::string("the program could not be started: ") + std::strerror(fork_errno);
    return result;
  }
  if (setup.own_process_group) ::setpgid(pid, pid);  // either side may win the race
  int child_errno = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.error = "\"" + result.program + "\" could not be started: " + std::strerror(child_errno);
    return result;
  }
  result.pid = pid;
  return result;
}

int run_command(std::string_view line, const command_setup& setup) {
  started_command c = start_command(line, setup);
  if (c.pid < 0) return kCommandFailed;
  int status = 0;
  while (::waitpid(c.pid, &status, 0) < 0) {
    if (errno != EINTR) return kCommandFailed;
  }
  return exit_status(status);
}

}  // namespace dos
