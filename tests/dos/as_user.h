// Runs a piece of a test as a user without root's right to write anything, so cases about
// permissions mean the same when the suite runs as root (as in CI) and when it does not.
#pragma once

#include <functional>
#include <grp.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

// The user a root test runs its unprivileged parts as.
inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNogroup = 65534;

inline bool running_as_root() { return ::geteuid() == 0; }

// The user and group that as_unprivileged runs as: nobody under root, else ourselves.
inline uid_t unprivileged_uid() { return running_as_root() ? kNobody : ::geteuid(); }
inline gid_t unprivileged_gid() { return running_as_root() ? kNogroup : ::getegid(); }

// Runs fn in a child process (limits it sets stay there) and gives what fn returned;
// "in_child failed: ..." when the child could not be started or become the user asked for.
// unprivileged: as nobody when the test is root.
inline std::string in_child(const std::function<std::string()>& fn, bool unprivileged = false) {
  int out[2];
  if (::pipe(out) != 0) return "in_child failed: pipe";
  pid_t pid = ::fork();
  if (pid < 0) return "in_child failed: fork";
  if (pid == 0) {
    ::close(out[0]);
    std::string said;
    gid_t group = kNogroup;
    if (unprivileged && running_as_root() &&
        (::setgroups(1, &group) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0))
      said = "in_child failed: setuid";
    else
      said = fn();
    std::size_t done = 0;
    while (done < said.size()) {
      ssize_t n = ::write(out[1], said.data() + done, said.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string got;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return got;
}

inline std::string as_unprivileged(const std::function<std::string()>& fn) { return in_child(fn, true); }

}  // namespace testing_support
