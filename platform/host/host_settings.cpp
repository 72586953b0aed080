/*
 * Turns environment variables into checked numbers: one lookup treats empty as unset, then strtod
 * or strtoll must consume the whole text.
 */
#include "host_settings.h"

#include <cerrno>
#include <cstdlib>

namespace host {

namespace {

// The setting's text; nullptr when it is unset or empty.
const char* setting_text(const char* name) {
  const char* text = std::getenv(name);
  return text == nullptr || *text == '\0' ? nullptr : text;
}

}  // namespace

std::optional<double> number_setting(const char* name, double when_unset) {
  const char* text = setting_text(name);
  if (text == nullptr) return when_unset;
  char* end = nullptr;
  double d = std::strtod(text, &end);
  // Written as !(d >= 0) so that NaN, which strtod accepts, is refused too.
  if (end == text || *end != '\0' || !(d >= 0)) return std::nullopt;
  return d;
}

std::optional<long long> whole_setting(const char* name, long long when_unset) {
  const char* text = setting_text(name);
  if (text == nullptr) return when_unset;
  char* end = nullptr;
  // strtoll reports overflow through errno but never clears it, so a stale ERANGE would refuse a
  // good number.
  errno = 0;
  long long n = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE || n < 0) return std::nullopt;
  return n;
}

std::optional<double> factor_setting(const char* name) { return number_setting(name, 1.0); }

}  // namespace host
