#include "host_leftovers.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "host_folder.h"

namespace host {

namespace {

constexpr std::size_t kRandomLetters = 6;  // mkstemp's XXXXXX

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter_or_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The pid in a name STEM<pid>-XXXXXX whose stem `ours` accepts, or 0 for any other name.
pid_t pid_in_name(std::string_view name, stem_test ours) {
  if (name.size() < kRandomLetters + 2) return 0;
  for (char c : name.substr(name.size() - kRandomLetters))
    if (!is_letter_or_digit(c)) return 0;
  std::string_view rest = name.substr(0, name.size() - kRandomLetters);
  if (rest.back() != '-') return 0;
  rest.remove_suffix(1);
  std::size_t digits = 0;
  while (digits < rest.size() && is_digit(rest[rest.size() - 1 - digits])) ++digits;
  std::string_view number = rest.substr(rest.size() - digits);
  if (number.empty() || number[0] == '0' || !ours(rest.substr(0, rest.size() - digits))) return 0;
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), pid);
  return ec == std::errc() && end == number.data() + number.size() ? pid : 0;
}

// A process of that id exists (EPERM: it does, as another user's).
bool running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

bool right_kind(const struct stat& st, temporary_kind kind) {
  return kind == temporary_kind::folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

bool same_entry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes the entry `name` of the folder if nobody holds its claim and, while the sweep
// holds it, gone(the entry's stat) still says it may go and the name still leads there.
template <typename Gone>
void remove_unclaimed(int dir, const std::string& folder, const std::string& name, temporary_kind kind, Gone gone) {
  struct stat named {}, held {};
  // Nothing but a file or folder is opened: opening a FIFO or a device can block or act.
  if (::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !right_kind(named, kind)) return;
  int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  if (kind == temporary_kind::folder) flags |= O_DIRECTORY;
  int fd = ::openat(dir, name.c_str(), flags);
  if (fd < 0) return;
  bool dead = ::fstat(fd, &held) == 0 && same_entry(named, held) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
              gone(held) && ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
              same_entry(named, held);
  if (dead && kind == temporary_kind::file) ::unlinkat(dir, name.c_str(), 0);
  if (dead && kind == temporary_kind::folder) {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(folder) / name, ec);  // never follows a link inside
  }
  ::close(fd);  // the lock goes with it, after the removal
}

// The names of a folder that pick() takes, read before anything is removed: the folder is
// not changed under the scan. -1 when the folder cannot be read.
template <typename Pick>
int scan_then_remove(const std::string& folder, Pick pick) {
  folder_reader entries = folder_reader::from_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!entries.is_open()) return -1;
  std::vector<std::string> names;
  while (const dirent* e = entries.next()) names.emplace_back(e->d_name);
  pick(entries.fd(), names);
  return 0;
}

}  // namespace

std::string temporary_template(std::string_view stem) {
  return std::string(stem) + std::to_string(::getpid()) + "-" + std::string(kRandomLetters, 'X');
}

std::string temporary_name(std::string_view stem) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::minstd_rand next(static_cast<unsigned>(::getpid()) ^
                               static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::string name = std::string(stem) + std::to_string(::getpid()) + "-";
  for (std::size_t i = 0; i < kRandomLetters; ++i) name += kLetters[next() % (sizeof kLetters - 1)];
  return name;
}

temporary_claim& temporary_claim::operator=(temporary_claim&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

int temporary_claim::take(int fd) {
  release();
  int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return errno;
  // Never waits: a sweeper holds the lock only when it takes this run for dead, which it
  // can only do from another pid namespace, and then it is removing the entry.
  if (::flock(own, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(own);
    return e;
  }
  fd_ = own;
  return 0;
}

void temporary_claim::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void sweep_leftovers(const std::string& folder, stem_test ours, temporary_kind kind) {
  scan_then_remove(folder, [&](int dir, const std::vector<std::string>& names) {
    for (const auto& name : names) {
      pid_t pid = pid_in_name(name, ours);
      if (pid > 0 && !running(pid))
        remove_unclaimed(dir, folder, name, kind, [pid](const struct stat&) { return !running(pid); });
    }
  });
}

void sweep_aged(const std::string& folder, name_test ours, temporary_kind kind, double max_age_seconds) {
  scan_then_remove(folder, [&](int dir, const std::vector<std::string>& names) {
    auto old = [max_age_seconds](const struct stat& st) {
      return std::difftime(std::time(nullptr), st.st_mtime) > max_age_seconds;
    };
    for (const auto& name : names)
      if (ours(name)) remove_unclaimed(dir, folder, name, kind, old);
  });
}

}  // namespace host
