#include "host_write.h"

#include "host_leftovers.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace host {

// --- write_all ---------------------------------------------------------------------------

write_result write_all(int fd, std::string_view data, const write_wait& wait) {
  using clock = std::chrono::steady_clock;
  write_result r;
  std::optional<clock::time_point> deadline;
  if (wait.timeout_ms >= 0) deadline = clock::now() + std::chrono::milliseconds(wait.timeout_ms);
  auto stop = [&](write_end end, int error = 0) {
    r.end = end;
    r.error = error;
    return r;
  };

  while (r.written < data.size()) {
    const char* p = data.data() + r.written;
    std::size_t left = data.size() - r.written;
    ssize_t n = wait.socket ? ::send(fd, p, left, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(fd, p, left);
    if (n > 0) {
      r.written += static_cast<std::size_t>(n);
      continue;
    }
    int err = n < 0 ? errno : EAGAIN;  // a write of nothing is waited on like a full one
    if (err == EINTR) {
      if (wait.on_wait && wait.on_wait() < 0) return stop(write_end::stopped);
      continue;
    }
    if (err != EAGAIN && err != EWOULDBLOCK) return stop(write_end::failed, err);

    int allow = -1;
    if (wait.on_wait) {
      allow = wait.on_wait();
      if (allow < 0) return stop(write_end::stopped);
    }
    if (deadline) {
      auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - clock::now()).count();
      if (rest <= 0) return stop(write_end::timed_out);
      allow = allow < 0 ? static_cast<int>(rest) : static_cast<int>(std::min<long long>(allow, rest));
    }
    std::vector<pollfd> fds{{fd, POLLOUT, 0}};
    for (int w : wait.wake_fds) fds.push_back({w, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), allow) < 0 && errno != EINTR) return stop(write_end::failed, errno);
    // Whatever woke the poll, the next write says whether there is room.
  }
  return r;
}

// --- replace_file ------------------------------------------------------------------------

namespace {

std::string folder_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a path names once its symbolic links are followed, also where the last one
// points at a file not yet there (which is then created through the link).
std::string follow_links(std::string path, int& error) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char to[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), to, sizeof to - 1);
    if (n < 0) return path;
    std::string next(to, static_cast<std::size_t>(n));
    path = next[0] == '/' ? next : folder_of(path) + "/" + next;
  }
  error = ELOOP;
  return path;
}

bool may(const std::string& path, int how) { return ::faccessat(AT_FDCWD, path.c_str(), how, AT_EACCESS) == 0; }

bool in_group(gid_t group) {
  if (group == ::getegid()) return true;
  int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(n));
  n = ::getgroups(n, groups.data());
  return n > 0 && std::find(groups.begin(), groups.begin() + n, group) != groups.begin() + n;
}

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// A new file renamed over the old one keeps all the old one had only when it is the
// file's one name, this user may give the new file the old owner and group, and no access
// list rides on the old file.
bool rename_keeps_all(const std::string& target, const struct stat& st) {
  if (st.st_nlink != 1 || !may(folder_of(target), W_OK | X_OK)) return false;
  bool owner_kept = ::geteuid() == 0 || (st.st_uid == ::geteuid() && in_group(st.st_gid));
  if (!owner_kept) return false;
  return ::getxattr(target.c_str(), "system.posix_acl_access", nullptr, 0) < 0;
}

save_report& fail(save_report& r, int error, const std::string& about) {
  r.error = error;
  explain_error(error, about, r.reason, r.advice);
  return r;
}

save_report& refuse(save_report& r, int error, const std::string& about) {
  r.way = save_way::refused;
  return fail(r, error, about);
}

// How far the temporary file got: a failure to keep the old owner, mode or name is met
// by writing in place instead; a failure to write it is the answer.
enum class temp_stage { done, writing, keeping };

struct temp_outcome {
  temp_stage stage = temp_stage::done;
  int error = 0;
};

temp_outcome write_through_temp(const std::string& target, std::string_view content, const struct stat* old,
                                mode_t new_file_mode) {
  std::string folder = folder_of(target);
  std::string temp;
  int fd = -1;
  for (int tries = 0; tries < 100 && fd < 0; ++tries) {
    // A dot name, so the folder index and listings never take it for a file of theirs; in
    // the form a sweep knows, should this run be killed before the rename.
    temp = folder + "/" + temporary_name(replace_stem(name_of(target)));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, old != nullptr ? 0600 : new_file_mode);
    if (fd < 0 && errno != EEXIST) return {temp_stage::writing, errno};
  }
  if (fd < 0) return {temp_stage::writing, EEXIST};
  temporary_claim claim;
  claim.take(fd);  // a sweep from another pid namespace leaves it while we live

  temp_outcome out;
  auto failed = [&](temp_stage stage) {
    if (out.stage == temp_stage::done) out = {stage, errno};
  };
  if (old != nullptr) {
    if ((old->st_uid != ::geteuid() || old->st_gid != ::getegid()) && ::fchown(fd, old->st_uid, old->st_gid) != 0)
      failed(temp_stage::keeping);
    if (out.stage == temp_stage::done && ::fchmod(fd, old->st_mode & 07777) != 0) failed(temp_stage::keeping);
  }
  if (out.stage == temp_stage::done) {
    write_result w = write_all(fd, content);
    if (!w.ok()) out = {temp_stage::writing, w.error};
  }
  if (out.stage == temp_stage::done && ::fsync(fd) != 0) failed(temp_stage::writing);
  if (::close(fd) != 0) failed(temp_stage::writing);
  if (out.stage == temp_stage::done && ::rename(temp.c_str(), target.c_str()) != 0) failed(temp_stage::keeping);
  if (out.stage != temp_stage::done) {
    ::unlink(temp.c_str());
    return out;
  }
  // The rename itself reaches the disk only with its folder.
  if (int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return out;
}

// Writes the file where it stands. The part beyond the old end goes first: where the disk
// (or a size limit) takes no more, the file is cut back and holds its old content. Only
// then is the old part overwritten, which needs no new room.
save_report& write_in_place(save_report& r, std::string_view content) {
  int fd = ::open(r.target.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return fail(r, errno, r.target);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return fail(r, err, r.target);
  }
  const std::size_t old_size = static_cast<std::size_t>(st.st_size);
  const std::size_t kept = std::min(old_size, content.size());
  int err = 0;
  // A file size limit refuses writes past it even over old bytes: content that reaches
  // beyond it would leave a new head on an old tail, so nothing is written.
  rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && content.size() > limit.rlim_cur) {
    ::close(fd);
    fail(r, EFBIG, r.target);
    r.advice += "; the file was left as it was";
    return r;
  }
  if (content.size() > old_size) {
    if (::lseek(fd, static_cast<off_t>(old_size), SEEK_SET) < 0) err = errno;
    else if (write_result tail = write_all(fd, content.substr(old_size)); !tail.ok()) err = tail.error;
    if (err != 0) {
      [[maybe_unused]] int ignored = ::ftruncate(fd, static_cast<off_t>(old_size));
      ::close(fd);
      fail(r, err, r.target);
      r.advice += "; the file was left as it was";
      return r;
    }
  }
  if (::lseek(fd, 0, SEEK_SET) < 0) err = errno;
  else if (write_result head = write_all(fd, content.substr(0, kept)); !head.ok()) err = head.error;
  if (err == 0 && content.size() < old_size && ::ftruncate(fd, static_cast<off_t>(content.size())) != 0) err = errno;
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    fail(r, err, r.target);
    r.advice += "; the file may be partly written: check it, or restore it from a backup";
  }
  return r;
}

struct error_text {
  int error;
  const char* reason;  // %s: the file
  const char* advice;
};

const error_text kErrorTexts[] = {
    {EACCES, "this user may not write %s", "check the owner and mode of the file and of its folder (ls -l)"},
    {EPERM, "this user may not change %s", "check the owner and mode of the file and of its folder (ls -l)"},
    {EROFS, "%s lies on a file system mounted read-only", "remount it read-write, or keep the file elsewhere"},
    {ENOSPC, "the disk holding %s is full", "free some space on it"},
    {EDQUOT, "this user's disk quota is used up on the disk holding %s", "free some space, or ask for a larger quota"},
    {EFBIG, "%s would grow past the file size this program may write", "raise the file size limit (ulimit -f)"},
    {ENOENT, "the folder of %s does not exist", "create the folder, or check the path"},
    {ENOTDIR, "a part of the path %s is not a folder", "check the path"},
    {EISDIR, "%s is a folder or a device, not a file", "remove or rename it, so a file can take its place"},
    {ELOOP, "%s is a loop of symbolic links", "point the link at a file"},
    {EIO, "the disk failed while %s was written", "check the disk (the kernel log tells more)"},
};

}  // namespace

std::string replace_stem(std::string_view name) { return "." + std::string(name) + ".velk-"; }

bool is_replace_stem(std::string_view stem) { return stem.size() > 7 && stem.front() == '.' && stem.ends_with(".velk-"); }

void explain_error(int err, const std::string& path, std::string& reason, std::string& advice) {
  const error_text* found = nullptr;
  for (const auto& t : kErrorTexts)
    if (t.error == err) found = &t;
  if (found == nullptr) {
    reason = path + ": " + std::strerror(err);
    advice = "check the file and its folder";
    return;
  }
  std::string r = found->reason;
  r.replace(r.find("%s"), 2, path);
  reason = r + " (" + std::strerror(err) + ")";
  advice = found->advice;
}

std::string save_report::message() const {
  if (ok()) return "";
  return reason + "; " + advice + ".";
}

save_report check_replace(const std::string& path) {
  save_report r;
  int loop = 0;
  r.target = follow_links(path, loop);
  if (loop != 0) return refuse(r, loop, path);
  struct stat st {};
  if (::stat(r.target.c_str(), &st) != 0) {
    if (errno != ENOENT) return refuse(r, errno, r.target);
    std::string folder = folder_of(r.target);
    if (::stat(folder.c_str(), &st) != 0) return refuse(r, errno, r.target);
    if (!S_ISDIR(st.st_mode)) return refuse(r, ENOTDIR, r.target);
    if (!may(folder, W_OK | X_OK)) {
      int err = errno;
      refuse(r, err, r.target);
      if (err == EACCES) {
        // The folder by its full name: "the folder ." tells a sysop nothing.
        if (char* full = ::realpath(folder.c_str(), nullptr)) {
          folder = full;
          std::free(full);
        }
        r.reason = "the folder " + folder + " does not let this user create " + name_of(r.target) + " (" +
                   std::strerror(err) + ")";
        r.advice = "make the folder writable for this user (mode " + octal(st.st_mode) +
                   " now), or create the file there as a user who may";
      }
      return r;
    }
    r.way = save_way::create;
    return r;
  }
  if (!S_ISREG(st.st_mode)) return refuse(r, EISDIR, r.target);
  if ((st.st_mode & 0222) == 0) {
    refuse(r, EACCES, r.target);
    r.reason = r.target + " is read-only (mode " + octal(st.st_mode) + ")";
    r.advice = "make it writable (chmod u+w " + r.target + ") if it is to be changed";
    return r;
  }
  if (!may(r.target, W_OK)) {
    int err = errno;
    refuse(r, err, r.target);
    if (err == EACCES)
      r.advice = "it belongs to user " + std::to_string(st.st_uid) + ", group " + std::to_string(st.st_gid) +
                 ", mode " + octal(st.st_mode) + ": save it as a user who may write it, or change its mode";
    return r;
  }
  r.way = rename_keeps_all(r.target, st) ? save_way::replace : save_way::in_place;
  return r;
}

save_report replace_file(const std::string& path, std::string_view content, mode_t new_file_mode) {
  save_report r = check_replace(path);
  if (r.way == save_way::refused) return r;
  if (r.way == save_way::in_place) return write_in_place(r, content);

  struct stat st {};
  bool had = r.way == save_way::replace && ::stat(r.target.c_str(), &st) == 0;
  temp_outcome t = write_through_temp(r.target, content, had ? &st : nullptr, new_file_mode);
  if (t.stage == temp_stage::done) return r;
  // The old owner, mode or name could not be kept after all (a folder on another mount,
  // a file system without chown): the file is written where it stands instead.
  if (t.stage == temp_stage::keeping && had) {
    r.way = save_way::in_place;
    return write_in_place(r, content);
  }
  fail(r, t.error, r.target);
  if (had) r.advice += "; the file was left as it was";
  return r;
}

}  // namespace host
