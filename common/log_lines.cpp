/*
 * Builds the activity log's text and returns it, leaving the writing to the caller. The caller,
 * file and request entries all end up in log_entry, which adds the "> " mark and the line end, and
 * the names pass through host::printable on the way. Texts given as time, date, what or done go in
 * unchanged, so they have to be printable already.
 */
#include "log_lines.h"

#include <cstdio>

#include "host_printable.h"
#include "dos_time.h"

namespace {

// The cast comes before the remainder, so even a negative field gives 0 to 99 and never more than
// two digits; the year 2026 gives 26.
unsigned two_digits(int v) { return static_cast<unsigned>(v) % 100u; }

std::string shown(std::string_view name) { return host::printable(name); }

}  // namespace

std::string log_time_text() {
  std::tm now = dos::local_now();
  char text[16];
  std::snprintf(text, sizeof text, "%2u:%02u:%02u", two_digits(now.tm_hour), two_digits(now.tm_min),
                two_digits(now.tm_sec));
  return text;
}

std::string log_date_text() {
  static const char* const days[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
  static const char* const months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                       "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  std::tm now = dos::local_now();
  char text[32];
  std::snprintf(text, sizeof text, "%s %02u %s %02u", days[static_cast<unsigned>(now.tm_wday) % 7u],
                two_digits(now.tm_mday), months[static_cast<unsigned>(now.tm_mon) % 12u], two_digits(now.tm_year + 1900));
  return text;
}

std::string log_session_header(std::string_view date, std::string_view by) {
  std::string line = "\n----------  " + std::string(date) + " VELK-TAPE 2.00";
  if (!by.empty()) line += " " + std::string(by);
  return line + "\n";
}

std::string log_entry(std::string_view time, std::string_view what) {
  return "> " + std::string(time) + "  " + std::string(what) + "\n";
}

std::string log_caller_entry(std::string_view time, std::string_view caller, std::string_view done) {
  return log_entry(time, shown(caller) + " " + std::string(done) + " VELK TAPE DRIVE DOOR");
}

std::string log_file_entry(std::string_view time, std::string_view name, std::string_view done) {
  return log_entry(time, "FILE " + shown(name) + " " + std::string(done));
}

std::string log_request_entry(std::string_view name, std::string_view caller) {
  // name goes in raw because log_file_entry escapes it; caller is escaped here because done is
  // copied as it stands.
  return log_file_entry("REQUESTED", name, "RESTORED FOR " + shown(caller));
}
