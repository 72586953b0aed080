#include "dos_time.h"

#include <cstdlib>

namespace dos {

std::tm local_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm {};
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

std::optional<double> factor_setting(const char* name) { return number_setting(name, 1.0); }

std::optional<double> number_setting(const char* name, double when_unset) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return when_unset;
  char* end = nullptr;
  double d = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(d >= 0)) return std::nullopt;
  return d;
}

}  // namespace dos
