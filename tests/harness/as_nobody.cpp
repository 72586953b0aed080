/*
 * Runs a test's function in a forked child, which can first drop root, and brings its string back
 * through a pipe.
 */
#include "as_nobody.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace harness {

bool running_as_root() { return ::geteuid() == 0; }

uid_t unprivileged_uid() { return running_as_root() ? kNobody : ::geteuid(); }
gid_t unprivileged_gid() { return running_as_root() ? kNogroup : ::getegid(); }

bool become_unprivileged() {
  if (!running_as_root()) return true;
  gid_t group = kNogroup;
  // Groups go first: once setuid has given up root, setgroups and setgid would be refused.
  return ::setgroups(1, &group) == 0 && ::setgid(kNogroup) == 0 && ::setuid(kNobody) == 0;
}

std::string in_child(const std::function<std::string()>& fn, bool unprivileged) {
  int out[2];
  if (::pipe(out) != 0) return "in_child failed: pipe";
  pid_t pid = ::fork();
  if (pid < 0) return "in_child failed: fork";
  if (pid == 0) {
    ::close(out[0]);
    // When the drop fails, fn never runs and the failure text goes through the pipe instead.
    std::string said = unprivileged && !become_unprivileged() ? "in_child failed: setuid" : fn();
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
  // Reaping comes after end of file: a child whose text overfills the pipe blocks until it is
  // read.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return got;
}

}  // namespace harness
