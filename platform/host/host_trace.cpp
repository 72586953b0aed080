/*
 * Appends time-stamped lines to the file VELK_DEBUG names, through a descriptor and program name
 * kept in one static that the first call sets up.
 */
#include "host_trace.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "host_printable.h"
#include "host_write.h"

namespace host {

namespace {

struct trace_file {
  int fd = -1;
  const char* who = "velk";
};

trace_file& the_trace() {
  // Runs once, so later changes to VELK_DEBUG have no effect; a failed open leaves fd at -1, which
  // keeps tracing off.
  static trace_file t = [] {
    trace_file made;
    const char* path = std::getenv("VELK_DEBUG");
    if (path != nullptr && *path != '\0') made.fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    return made;
  }();
  return t;
}

}  // namespace

bool tracing() { return the_trace().fd >= 0; }

// Keeps the pointer, not a copy: the text must outlive later trace_line calls.
void trace_as(const char* who) { the_trace().who = who; }

void trace_line(const char* format, ...) {
  trace_file& t = the_trace();
  if (t.fd < 0) return;
  int saved_errno = errno;  // a trace point never changes what the code around it sees
  // Longer messages are cut at 1023 characters.
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  char stamp[48];
  std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  // Overwrites strftime's terminating null: 123456789 ns appends ".123".
  std::snprintf(stamp + n, sizeof stamp - n, ".%03ld", now.tv_nsec / 1000000);
  std::string line = std::string(stamp) + " " + std::to_string(::getpid()) + " " + t.who + ": " + printable(text) + "\n";
  write_all(t.fd, line);
  errno = saved_errno;
}

}  // namespace host
