/*
 * Turns the current clock time into local calendar fields and text.
 */
#include "dos_time.h"


namespace dos {

std::tm local_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm {};
  // localtime_r need not read TZ itself.
  tzset();
  localtime_r(&t, &tm);
  return tm;
}

std::string format_now(const char* pattern) {
  std::tm tm = local_now();
  char buf[128];
  std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

}  // namespace dos
