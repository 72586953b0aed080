// What a door leaves of its processes. The test makes itself the reaper of every orphan in
// its tree, so a child or grandchild the door left running, or left unreaped, turns up as a
// child of the test once the door has gone; while the door runs, its own children are read
// from /proc.
#pragma once

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "patience.h"

namespace door_test {

// Makes the test the reaper of its orphans for its lifetime.
class orphan_reaper {
 public:
  orphan_reaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~orphan_reaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  orphan_reaper(const orphan_reaper&) = delete;
  orphan_reaper& operator=(const orphan_reaper&) = delete;
};

// A descriptor that becomes readable when the process ends (a pidfd).
inline int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// The children of a single-threaded process.
inline std::vector<pid_t> children_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> kids;
  for (pid_t p; in >> p;) kids.push_back(p);
  return kids;
}

// "PID (command) state", as /proc shows it; empty once it has gone.
inline std::string describe(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  std::size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? std::string() : line.substr(0, close + 3);
}

inline bool is_zombie(pid_t pid) {
  std::string d = describe(pid);
  return !d.empty() && d.back() == 'Z';
}

// Once every program the test started itself has been reaped: the processes still running
// that the test inherited, as describe() shows them. One that is already on its way out
// (killed just before the door ended) gets grace_ms to finish. All are then killed and
// reaped, so the next check starts clean; orphans that had ended are reaped silently.
inline std::vector<std::string> left_running(int grace_ms = 1000) {
  std::vector<std::string> left;
  // An orphan goes to any living thread of its reaper.
  std::vector<pid_t> kids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "children");
    for (pid_t p; in >> p;) kids.push_back(p);
  }
  for (pid_t kid : kids) {
    if (!harness::wait_ended(kid, grace_ms)) {
      left.push_back(describe(kid));
      ::kill(kid, SIGKILL);
    }
    while (::waitpid(kid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  return left;
}

}  // namespace door_test
