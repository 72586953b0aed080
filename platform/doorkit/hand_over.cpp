/*
 * Writes the caller's line as NAME=VALUE texts for another program's environment and, in that
 * program, reads them back. The builders only return lists and leave this process's environment
 * alone.
 */
#include "doorkit/hand_over.h"

#include <cstdlib>
#include <cstring>

#include "host_settings.h"

namespace doorkit {

namespace {

// Checked before the narrowing to int, so a huge number is refused, not cut to another descriptor.
constexpr long long kMostDescriptor = 1 << 20;

std::string entry(const char* name, const std::string& value) { return std::string(name) + "=" + value; }
std::string flag_entry(const char* name, bool on) { return entry(name, on ? "1" : "0"); }

// Only exactly "1" is on; unset, empty or "yes" is off.
bool flag_from(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && std::strcmp(v, "1") == 0;
}

// A descriptor's number, -1 when unset; nullopt when it holds no descriptor number.
std::optional<int> descriptor_from(const char* name) {
  std::optional<long long> n = host::whole_setting(name, -1);
  if (!n || *n > kMostDescriptor) return std::nullopt;
  return static_cast<int>(*n);
}

}  // namespace

std::vector<std::string> door_line_environment(const door_line& line) {
  std::vector<std::string> env{entry(kNodeSetting, std::to_string(line.node)), flag_entry(kTelnetSetting, line.telnet)};
  if (line.utf8) env.push_back(flag_entry(kUtf8Setting, true));
  return env;
}

std::vector<std::string> child_line_environment(const child_line& line, long long seconds_left) {
  return {entry(kCallerFd, std::to_string(line.in)), entry(kCallerOutFd, std::to_string(line.out)),
          flag_entry(kCallerTelnet, line.telnet), flag_entry(kCallerTelnetBinary, line.binary),
          entry(kSecondsLeft, std::to_string(seconds_left))};
}

std::optional<child_line> child_line_from_environment() {
  std::optional<int> in = descriptor_from(kCallerFd), out = descriptor_from(kCallerOutFd);
  if (!in || !out) return std::nullopt;
  child_line line;
  if (*in >= 0) line.in = *in;
  // Needs line.in settled first: with no output descriptor given, input 7 also gives output 7, but
  // input 0 gives output 1.
  line.out = *out >= 0 ? *out : line.in == 0 ? 1 : line.in;
  line.telnet = flag_from(kCallerTelnet);
  line.binary = flag_from(kCallerTelnetBinary);
  return line;
}

// A value that yields no number becomes -1, like an unset one, whereas a bad descriptor refuses
// the whole line.
long long seconds_left_from_environment() { return host::whole_setting(kSecondsLeft, -1).value_or(-1); }

}  // namespace doorkit
