/*
 * Answers whether the process may write a path, and puts a refusal into words. write_trouble asks
 * the kernel about the path, or about its folder when the path does not exist yet, and hands a
 * refusal's errno to trouble_text. Permission errors go on to permission_problem, which looks for
 * the file or folder to blame; other errors go to host::explain_error. Nothing is kept between
 * calls, so an answer holds only for the moment it was asked.
 */
#include "tape_access.h"

#include "host_printable.h"
#include "host_write.h"
#include "tape_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tape {

namespace {

// "root (uid 0)", "group tape (gid 26)": a user or a group by name, when it has one, and number.
std::string user_text(uid_t uid) {
  // getpwuid_r returns 0 with found left null when the uid has no entry, so both are tested. With
  // no entry, or one too big for the buffer, the text falls back to "user (uid 26)".
  char buffer[4096];
  struct passwd pw {}, *found = nullptr;
  std::string name = ::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found ? host::printable(pw.pw_name) : "";
  return (name.empty() ? "user " : name + " ") + "(uid " + std::to_string(uid) + ")";
}
std::string group_text(gid_t gid) {
  char buffer[4096];
  struct group gr {}, *found = nullptr;
  std::string name = ::getgrgid_r(gid, &gr, buffer, sizeof buffer, &found) == 0 && found ? host::printable(gr.gr_name) : "";
  return "group " + (name.empty() ? "" : name + " ") + "(gid " + std::to_string(gid) + ")";
}

// "0640 (rw-r-----)".
std::string mode_text(mode_t mode) {
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
  std::string bits;
  // shift picks owner, group, then others; b picks r, w, x, as "xwr"[2] is 'r'. For 0640, 6 is
  // binary 110 and gives "rw-", 4 gives "r--" and 0 gives "---".
  for (int shift = 6; shift >= 0; shift -= 3)
    for (int b = 2; b >= 0; --b) bits += (mode >> (shift + b)) & 1 ? "xwr"[b] : '-';
  return std::string(octal) + " (" + bits + ")";
}

}  // namespace

std::string permission_problem(const std::string& path, const std::string& verb) {
  std::string runs_as = "TAPE runs as " + user_text(::geteuid()) + ", " + group_text(::getegid());
  std::string advice = "this is a permission problem, not a missing file: let that user ";
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0)
    return host::printable(path) + " belongs to " + user_text(st.st_uid) + ", " + group_text(st.st_gid) + ", mode " +
           mode_text(st.st_mode) + ", and " + runs_as + ", who may not " + verb + " it; " + advice + verb +
           " it (chmod, chgrp or chown), or run TAPE as a user who may";
  // The file cannot even be looked at: a folder on the way may not be searched.
  for (std::size_t cut = 0; (cut = path.find('/', cut)) != std::string::npos; ++cut) {
    // For "/srv/tape/x" the folders tried are "/", "/srv" and "/srv/tape"; the root needs its own
    // case because substr would give an empty name.
    std::string dir = cut == 0 ? "/" : path.substr(0, cut);
    if (::access(dir.c_str(), X_OK) != 0 && ::stat(dir.c_str(), &st) == 0)
      return "the folder " + host::printable(dir) + " belongs to " + user_text(st.st_uid) + ", " +
             group_text(st.st_gid) + ", mode " + mode_text(st.st_mode) + ", and " + runs_as +
             ", who may not search it; " + advice + "search it (chmod, chgrp or chown), or run TAPE as a user who may";
  }
  return runs_as + ", who may not " + verb + " it; " + advice + verb + " it, or run TAPE as a user who may";
}


namespace {

// The answer for an errno of access(2) on path.
std::string trouble_text(int err, const std::string& path) {
  if (err == EACCES || err == EPERM) return permission_problem(path, "write");
  std::string reason, advice;
  host::explain_error(err, path, reason, advice);
  return reason + ": " + advice;
}

}  // namespace

std::string folder_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string write_trouble(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    // Creating a file in a folder takes search permission as well as write.
    int mode = S_ISDIR(st.st_mode) ? W_OK | X_OK : W_OK;
    // AT_EACCESS tests with the effective ids, which open(2) goes by, not the real ones.
    if (::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0) return {};
    return trouble_text(errno, path);
  }
  if (errno != ENOENT) return trouble_text(errno, path);
  std::string folder = folder_of(path);
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return "the folder " + host::printable(folder) + " of " + host::printable(path) + " does not exist: create it, or check the path";
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return {};
  return trouble_text(errno, folder);
}

timespec file_clock_now() {
  timespec now{};
  ::syscall(SYS_clock_gettime, CLOCK_REALTIME_COARSE, &now);
  return now;
}

}  // namespace tape
