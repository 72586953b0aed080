#include "tape_device.h"

#include "dos_command.h"
#include "host_settings.h"
#include "host_printable.h"
#include "tape_error.h"
#include "tape_say.h"
#include "volume_open.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tape {

namespace {

// A drive just loaded by the changer takes a while to become ready; its rewind is tried
// again every two seconds for two minutes.
constexpr double kReadyPauseSeconds = 2.0;
constexpr int kReadyTries = 60;

// The words as one line, control bytes of the table's paths written out.
std::string joined(const command& words) {
  std::string line;
  for (const auto& w : words) line += (line.empty() ? "" : " ") + w;
  return host::printable(line);
}

[[noreturn]] void device_error(const std::string& message) { throw error(status::device, message); }

// Runs a command without a shell; its exit status (128 + signal when killed). With
// `captured`, its standard output is collected there instead of shown. The tool gets no
// descriptor of ours beyond its standard three (the door hands TAPE the caller's
// connection), and SIGPIPE back at its default, which TAPE ignores for itself.
int run(const command& words, std::string* captured) {
  host::command_setup setup;
  setup.stdin_fd = host::kDevNull;
  if (captured != nullptr) setup.stdout_fd = host::kPipe;
  // The system's mt and mtx, never a program beside TAPE.
  host::started_command c = dos::start_command(words, setup, {});
  if (c.pid < 0)
    device_error("cannot run " + words[0] + ": " + c.error +
                 (c.program.empty() ? (words[0] == "mtx" ? ": install mtx or put it on PATH" : ": install mt-st or put it on PATH")
                                    : ""));
  if (captured != nullptr) {
    char buffer[4096];
    while (true) {
      ssize_t n = ::read(c.pipe_fd[1], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      captured->append(buffer, static_cast<std::size_t>(n));
    }
    ::close(c.pipe_fd[1]);
  }
  int wait_status = 0;
  while (::waitpid(c.pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  return host::exit_status(wait_status);
}

void run_checked(const command& words, const std::string& hint, std::string* captured = nullptr) {
  int rc = run(words, captured);
  if (rc != 0) device_error("\"" + joined(words) + "\" failed with exit status " + std::to_string(rc) + ": " + hint);
}

void pause_before_retry() {
  double seconds = kReadyPauseSeconds * host::factor_setting("VELK_PAUSE_SCALE").value_or(1.0);
  timespec ts{static_cast<time_t>(seconds), static_cast<long>((seconds - static_cast<time_t>(seconds)) * 1e9)};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

std::string where_hint(const std::string& where, const char* field) {
  return std::string("check the drive, the tape, and ") + field + " on " + where;
}

// The lock folder as a message names it.
std::string folder_said(const lock_folder& folder) {
  return host::printable(folder.path) + (folder.own ? "" : " (VELK_TAPE_LOCK_DIR)");
}

[[noreturn]] void lock_folder_error(const lock_folder& folder, const std::string& what, const std::string& fix) {
  device_error("the lock folder " + folder_said(folder) + " " + what + ": " + fix);
}

// One drive reached through a link (/dev/tape/by-id/...) takes the same lock.
std::string lock_name(const std::string& device) {
  std::string real = device;
  if (char* r = ::realpath(device.c_str(), nullptr)) {
    real = r;
    std::free(r);
  }
  std::string name = "velk-tape";
  for (char c : real) name += c == '/' ? '_' : c;
  return name + ".lock";
}

}  // namespace

int loaded_slot(std::string_view text, int drive) {
  // "Data Transfer Element 0:Full (Storage Element 3 Loaded):VolumeTag = A0001" or "...0:Empty"
  const std::string head = "Data Transfer Element " + std::to_string(drive) + ":";
  std::size_t at = text.find(head);
  while (at != std::string_view::npos && at != 0 && text[at - 1] != '\n' && text[at - 1] != ' ')
    at = text.find(head, at + 1);
  if (at == std::string_view::npos) return -1;
  std::string_view rest = text.substr(at + head.size());
  rest = rest.substr(0, rest.find('\n'));
  if (rest.rfind("Empty", 0) == 0) return 0;
  const std::string_view from = "(Storage Element ";
  std::size_t s = rest.find(from);
  if (rest.rfind("Full", 0) != 0 || s == std::string_view::npos) return -1;
  int slot = std::atoi(std::string(rest.substr(s + from.size())).c_str());
  return slot > 0 ? slot : -1;
}

std::vector<command> changer_commands(const volume& v, int loaded) {
  if (v.changer.empty() || loaded == v.slot) return {};
  const std::string drive = std::to_string(v.drive);
  std::vector<command> commands;
  if (loaded > 0) {
    commands.push_back({"mt", "-f", v.device, "offline"});
    commands.push_back({"mtx", "-f", v.changer, "unload", std::to_string(loaded), drive});
  }
  commands.push_back({"mtx", "-f", v.changer, "load", std::to_string(v.slot), drive});
  return commands;
}

std::vector<command> position_commands(const volume& v) {
  std::vector<command> commands{{"mt", "-f", v.device, "rewind"}};
  if (v.file > 0) commands.push_back({"mt", "-f", v.device, "fsf", std::to_string(v.file)});
  return commands;
}

lock_folder find_lock_folder() {
  if (const char* d = std::getenv("VELK_TAPE_LOCK_DIR"); d != nullptr && *d != '\0') return {d, false};
  // /run/lock and /tmp are writable by every user (Debian's /run/lock too), so the locks go
  // into a folder of TAPE's own inside, which open_lock_folder checks.
  return {::access("/run/lock", W_OK) == 0 ? "/run/lock/velk-tape" : "/tmp/velk-tape", true};
}

int open_lock_folder(const lock_folder& folder) {
  // What the sysop can do: TAPE's own folder can go (it is made again), or the locks can go
  // elsewhere; VELK_TAPE_LOCK_DIR is the sysop's to fix.
  const std::string elsewhere = "set VELK_TAPE_LOCK_DIR to a folder only the BBS's users may write";
  const std::string fix = folder.own ? "remove it, or " + elsewhere
                                     : "point VELK_TAPE_LOCK_DIR at a folder only the BBS's users may write "
                                       "(e.g. mode 2770 with a group of theirs)";
  if (folder.own && ::mkdir(folder.path.c_str(), 0700) != 0 && errno != EEXIST)
    lock_folder_error(folder, std::string("cannot be made: ") + std::strerror(errno), elsewhere);
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;
  if (folder.own) flags |= O_NOFOLLOW;  // anyone could have put a link in its place
  int fd = ::open(folder.path.c_str(), flags);
  struct stat st {};
  if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
    bool link = ::lstat(folder.path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);  // O_NOFOLLOW: ENOTDIR too
    lock_folder_error(folder, link ? "is a symbolic link" : "is not a folder", fix);
  }
  if (fd < 0) lock_folder_error(folder, std::string("cannot be opened: ") + std::strerror(errno), folder.own ? elsewhere : fix);
  std::string problem;
  if (::fstat(fd, &st) != 0) problem = std::string("cannot be looked at: ") + std::strerror(errno);
  else if ((st.st_mode & S_IWOTH) != 0) problem = "is writable by every user, who could plant or hold its lock files";
  else if (folder.own && st.st_uid != ::geteuid() && st.st_uid != 0)
    problem = "belongs to user " + std::to_string(st.st_uid) + ", not to this user or root";
  if (!problem.empty()) {
    ::close(fd);
    lock_folder_error(folder, problem, fix);
  }
  return fd;
}

std::string lock_path(const std::string& device) { return find_lock_folder().path + "/" + lock_name(device); }

device_lock::device_lock(const std::string& device, std::FILE* say) {
  lock_folder folder = find_lock_folder();
  int dir = open_lock_folder(folder);
  std::string name = lock_name(device);
  std::string path = host::printable(folder.path + "/" + name), drive = host::printable(device);
  // Read-only is enough for flock, and lets restores run as other users share the file. No
  // link is followed and nothing waits on a FIFO put there in its place.
  fd_ = ::openat(dir, name.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
  int e = errno;
  ::close(dir);
  if (fd_ < 0 && e == ELOOP) device_error("the lock file " + path + " for " + drive + " is a symbolic link: remove it");
  if (fd_ < 0)
    device_error("cannot open the lock file " + path + " for " + drive + ": " + std::strerror(e) +
                 ": set VELK_TAPE_LOCK_DIR to a folder every node may write");
  struct stat st {};
  if (::fstat(fd_, &st) != 0) st.st_mode = 0;
  if (!S_ISREG(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    device_error("the lock file " + path + " for " + drive + " is " + kind_of(st.st_mode) + ", not a file: remove it");
  }
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
  if (errno == EWOULDBLOCK) {
    waited_ = true;
    tape::say(say, "waiting for %s, in use by another restore", drive.c_str());
    std::fflush(say);
    int rc;
    while ((rc = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc == 0) return;
  }
  e = errno;
  ::close(fd_);
  fd_ = -1;
  device_error("cannot lock " + path + " for " + drive + ": " + std::strerror(e));
}

device_lock::~device_lock() {
  if (fd_ >= 0) ::close(fd_);
}

void prepare_drive(const volume& v, const std::string& where, std::FILE* say, const std::vector<command>& positions) {
  check_drive(v.device, "device", where);
  bool loaded_now = false;
  if (!v.changer.empty()) {
    check_drive(v.changer, "changer", where);
    std::string text;
    run_checked({"mtx", "-f", v.changer, "status"}, where_hint(where, "changer="), &text);
    int loaded = loaded_slot(text, v.drive);
    if (loaded < 0)
      device_error("\"mtx -f " + host::printable(v.changer) + " status\" does not list drive " + std::to_string(v.drive) +
                   ": fix drive= on " + where);
    for (const auto& c : changer_commands(v, loaded)) {
      tape::say(say, "%s", joined(c).c_str());
      std::fflush(say);
      run_checked(c, where_hint(where, "changer=, slot= and drive="));
      loaded_now = true;
    }
  }
  std::size_t next = 0;
  if (loaded_now) {
    // A drive that has just been loaded takes a while to accept its first command.
    for (int tries = 1; run(positions[0], nullptr) != 0; ++tries) {
      if (tries == 1) {
        tape::say(say, "waiting for %s to become ready", host::printable(v.device).c_str());
        std::fflush(say);
      }
      if (tries == kReadyTries)
        device_error("\"" + joined(positions[0]) + "\" kept failing after the load: " + where_hint(where, "slot="));
      pause_before_retry();
    }
    next = 1;
  }
  for (; next < positions.size(); ++next)
    run_checked(positions[next], where_hint(where, next == 0 ? "device=" : "file="));
}

std::int64_t told_block(std::string_view text) {
  const std::string_view at = "At block ";
  std::size_t i = text.find(at);
  if (i == std::string_view::npos) return -1;
  std::int64_t n = 0;
  bool digits = false;
  for (i += at.size(); i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    n = n * 10 + (text[i] - '0');
    digits = true;
  }
  return digits ? n : -1;
}

std::int64_t tape_block(const volume& v, const std::string& where, std::FILE* say) {
  std::string text;
  command tell{"mt", "-f", v.device, "tell"};
  int rc = run(tell, &text);
  std::int64_t block = rc == 0 ? told_block(text) : -1;
  if (block < 0)
    tape::say(say, "\"%s\" gave no block number (%s): %s", joined(tell).c_str(),
                 rc == 0 ? "its output has no \"At block\"" : ("exit status " + std::to_string(rc)).c_str(), where.c_str());
  return block;
}

}  // namespace tape
