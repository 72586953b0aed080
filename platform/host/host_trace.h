// The trace for a node that hangs or a call that ends oddly: with VELK_DEBUG naming a file,
// the kit, dsz and TAPE each append one line there per event that matters (a call's state,
// a child's life, what the line did, a limit reached), as
//   2027-01-04 21:30:05.123 4711 kit: child 4712 started: TAPE RESTORE ...
// Children inherit the setting, so one file tells a whole call. Off by default; then a trace
// point costs the test of one flag, and its words are not even formatted.
#pragma once

namespace host {

// True when VELK_DEBUG names a file that could be opened for appending (read once).
bool tracing();
// The name this program's lines give after the pid ("kit", "dsz", "TAPE").
void trace_as(const char* who);
// One line, printf-style; control bytes in it are written out. One write(2) on an O_APPEND
// descriptor, so the lines of several programs never tear each other.
void trace_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace host

// A trace point: nothing is formatted unless the trace is on.
#define VELK_TRACE(...)                               \
  do {                                                \
    if (::host::tracing()) ::host::trace_line(__VA_ARGS__); \
  } while (0)
