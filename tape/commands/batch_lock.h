// One batch at a time: TAPE REQUESTS per requests folder, TAPE ARCHIVE per catalogue (whose
// journal it keeps). A batch holds an flock on a lock file for the whole run; the kernel
// drops it when the run ends, however it ends. A second batch started meanwhile (two cron
// runs that overlap) is refused at once and touches nothing.
#pragma once

#include <string>

namespace tape {

class batch_lock {
 public:
  // Takes the lock on `path` (created when missing, never through a link, refused unless a
  // regular file). Throws error(status::busy) naming `what` when another run holds it, and
  // error(status::write_error) with what to fix when it cannot be taken.
  batch_lock(const std::string& path, const std::string& what);
  ~batch_lock();
  batch_lock(const batch_lock&) = delete;
  batch_lock& operator=(const batch_lock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace tape
