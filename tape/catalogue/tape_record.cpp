#include "tape_record.h"

#include "catalogue.h"
#include "tape_access.h"
#include "tape_error.h"
#include "volume_index.h"
#include "tape_say.h"
#include "tape_volume.h"
#include "volume_open.h"
#include "volume_source.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tape {

namespace {

// The catalogue file opened to hold the recorder's flock, made (empty) when missing; -1
// with the reason when this user cannot write it or its folder (where SQLite keeps its
// journal), or it is no regular file.
int open_for_recording(const std::string& path, std::string& why) {
  if (::access(folder_of(path).c_str(), W_OK) != 0) {
    why = "its folder " + folder_of(path) + " may not be written: " + std::strerror(errno);
    return -1;
  }
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    why = "it is no regular file";
    return -1;
  }
  return fd;
}

// The recorder, in the child: detached from the door's session and its descriptors (the
// caller's connection among them), reads and commits the entry, and ends.
[[noreturn]] void record(const volume& v, const std::string& where, const std::string& path, int lock_fd) {
  ::setsid();
  int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
  ::dup2(lock_fd, 3);
  ::close_range(4, ~0U, 0);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGALRM}) std::signal(sig, SIG_DFL);
  ::alarm(kRecordSeconds);
  ::setpriority(PRIO_PROCESS, 0, 10);
  try {
    auto db = catalogue::open(path, true);
    // Another restore's recorder may have recorded it while this one waited for the lock.
    if (auto cv = db->find_volume(v.number, volume_place(v))) {
      descriptor fd = open_archive(v.archive, where);
      file_source file(fd.get(), volume_name(v));
      if (match_of(cv->identity, archive_identity(file, fd.get(), volume_place(v))) == identity_match::same) ::_exit(0);
    }
    index_part(v, where, *db, std::int64_t{4} << 20);
  } catch (...) {
    ::_exit(1);
  }
  ::_exit(0);
}

}  // namespace

void record_in_background(const volume& v, const std::string& where, const std::string& catalogue_file) {
  const std::string name = volume_name(v);
  const std::string later = name + " is read from its start again next time (TAPE INDEX /V=" +
                            std::to_string(v.number) + " records it)";
  std::string why;
  int fd = open_for_recording(catalogue_file, why);
  if (fd < 0) {
    say(stdout, "the catalogue %s cannot be written by this user (%s): %s", catalogue_file.c_str(), why.c_str(),
        later.c_str());
    return;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    say(stdout, "another TAPE is recording a volume in the catalogue %s: %s", catalogue_file.c_str(), later.c_str());
    return;
  }
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) record(v, where, catalogue_file, fd);
  ::close(fd);  // the child's copy keeps the lock
  if (pid < 0) {
    say(stdout, "cannot start recording %s in the catalogue %s: %s: %s", name.c_str(), catalogue_file.c_str(),
        std::strerror(errno), later.c_str());
    return;
  }
  say(stdout, "recording %s in the catalogue %s in the background (process %d), so the next restore from it goes "
      "straight to its member", name.c_str(), catalogue_file.c_str(), static_cast<int>(pid));
}

}  // namespace tape
