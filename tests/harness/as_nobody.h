// Parts of a test run as a user without root's right to write anything, so cases about
// permissions mean the same when the suite runs as root (as in CI) and when it does not:
// nobody when the test is root, else the test's own user. The one place a test drops to
// nobody, for pieces of a test (in_child) and for the programs the caller harness starts
// (launch::unprivileged).
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

namespace harness {

inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNogroup = 65534;

bool running_as_root();

// Whom become_unprivileged makes of this process: nobody under root, else ourselves.
uid_t unprivileged_uid();
gid_t unprivileged_gid();

// Drops this process (a child the test forked) to nobody and nogroup when it runs as root;
// false when that failed. Only the calls a forked child of a threaded test may make.
bool become_unprivileged();

// Runs fn in a child process (limits it sets stay there) and gives what fn returned;
// "in_child failed: ..." when the child could not be started or become the user asked for.
// unprivileged: as nobody when the test is root.
std::string in_child(const std::function<std::string()>& fn, bool unprivileged = false);
inline std::string as_unprivileged(const std::function<std::string()>& fn) { return in_child(fn, true); }

}  // namespace harness
