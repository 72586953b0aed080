// The activity log: an append-only text file for the sysop. Each operation is one
// open-append-close of one record (all its lines in one write), so doors on several nodes
// sharing the log never tear each other's lines. A log that cannot be opened or written is
// skipped (the next entry tries again), and the sysop hears of it once a call.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "door.h"
#include "dos_text.h"
#include "log_lines.h"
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

std::string file_line(const char* what, const char* name) { return log_file_entry(today, name, what); }

}  // namespace

void TimeDate(char* buffer) { std::snprintf(buffer, 9, "%s", log_time_text().c_str()); }

void DateMon(char* buffer) { std::snprintf(buffer, 16, "%s", log_date_text().c_str()); }

void UpdateLogOn() {
  DateMon(hold);
  TimeDate(today);
  append_entry(log_session_header(hold) + log_caller_entry(today, UserName, "ENTERED"));
}

void UpdateLogOff() {
  TimeDate(today);
  append_entry(log_caller_entry(today, UserName, "EXITED") + log_entry(today, kExitCredit));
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
