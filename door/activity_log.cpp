// The activity log: an append-only text file for the sysop. Each operation is one
// open-append-close of one record (all its lines in one write), so doors on several nodes
// sharing the log never tear each other's lines. A log that cannot be opened or written is
// skipped (the next entry tries again), and the sysop hears of it once a call.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "door.h"
#include "host_printable.h"
#include "dos_text.h"
#include "dos_time.h"
#include "sysop_lines.h"

namespace {

constexpr const char* kExitCredit = "VELK TAPE 2.00 for Linux - thanks for calling";

// log_path and log_name joined directly, as the sysop set them.
std::string log_file_name() {
  return std::string(file.log_path) + file.log_name;
}

bool g_trouble_told = false;

void append_entry(const std::string& text) {
  std::string name = log_file_name();
  if (dos::append_text(name, text)) return;
  int error = errno;
  if (g_trouble_told || sysop_line == nullptr) return;
  g_trouble_told = true;
  sysop_line("the activity log " + name + " (" + host_file(name) + ") cannot be written: " + std::strerror(error) +
             ": no entry is logged while it cannot; make the folder and let the door's user write it, or fix Path "
             "To Log File [log_path] or Name Of Log File [log_name] in velkcfg");
}

// The caller's name and a file's come from the drop file and the listings: their control
// bytes are written out (\x1B, \x09), so reading the log never acts on the sysop's
// terminal; every other byte stays as it is.
std::string shown(const char* text) { return host::printable(text); }

std::string file_line(const char* what, const char* name) {
  return std::string("> ") + today + "  FILE " + shown(name) + " " + what + "\n";
}

}  // namespace

void TimeDate(char* buffer) {
  std::tm now = dos::local_now();
  auto two = [](int v) { return static_cast<unsigned>(v) % 100u; };
  std::snprintf(buffer, 9, "%2u:%02u:%02u", two(now.tm_hour), two(now.tm_min), two(now.tm_sec));
}

// English names whatever the locale says, as the log's readers expect them.
void DateMon(char* buffer) {
  static const char* const days[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
  static const char* const months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                       "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  std::tm now = dos::local_now();
  auto two = [](int v) { return static_cast<unsigned>(v) % 100u; };
  std::snprintf(buffer, 16, "%s %02u %s %02u", days[static_cast<unsigned>(now.tm_wday) % 7u],
                two(now.tm_mday), months[static_cast<unsigned>(now.tm_mon) % 12u], two(now.tm_year + 1900));
}

void UpdateLogOn() {
  DateMon(hold);
  TimeDate(today);
  append_entry(std::string("\n----------  ") + hold + " VELK-TAPE 2.00\n" + "> " + today + "  " +
               shown(UserName) + " ENTERED VELK TAPE DRIVE DOOR\n");
}

void UpdateLogOff() {
  TimeDate(today);
  append_entry(std::string("> ") + today + "  " + shown(UserName) + " EXITED VELK TAPE DRIVE DOOR\n" +
               "> " + today + "  " + kExitCredit + "\n");
}

void UpdateRLog(const char* name) {
  TimeDate(today);
  append_entry(file_line("RESTORED", name));
}

void UpdateDLog(const char* name) {
  TimeDate(today);
  append_entry(file_line("DOWNLOADED", name));
}

void UpdateDLog2(const char* first, const char* second) {
  TimeDate(today);
  append_entry(file_line("DOWNLOADED", first) + file_line("DOWNLOADED", second));
}

void UpdateDLog3(const char* first, const char* second, const char* third) {
  TimeDate(today);
  append_entry(file_line("DOWNLOADED", first) + file_line("DOWNLOADED", second) +
               file_line("DOWNLOADED", third));
}

void UpdateULog(const char* name) {
  TimeDate(today);
  append_entry(file_line("UPLOADED", name));
}
