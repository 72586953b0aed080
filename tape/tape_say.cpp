/*
 * Formats one message, traces it, clears the progress line out of its way and prints it with
 * control bytes made visible.
 */
#include "tape_say.h"

#include "host_printable.h"
#include "host_trace.h"
#include "tape_progress.h"

#include <cstdarg>
#include <string>

namespace tape {

void say(std::FILE* to, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf, which only measures, uses up args; the second pass needs its own copy.
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  // Traced before the null check, so a line kept off the screen still reaches the trace.
  VELK_TRACE("%s", text.c_str());
  if (to == nullptr) return;  // a line /Q keeps back
  if (progress* meter = active_progress()) meter->make_way(to);
  std::fprintf(to, "TAPE: %s\n", host::printable(text).c_str());
  std::fflush(to);
}

std::string counted(std::size_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

}  // namespace tape
