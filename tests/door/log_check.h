// The door's appended text files read back as a sysop's tools would: every line ends in
// CR LF; in the activity log every line is one of the forms the door writes, and the lines
// one entry writes together stand together (the call header between its blank line and its
// entry line, the exit line before its credit).
#pragma once

#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace door_test {

enum class log_kind { blank, header, entered, restored, downloaded, uploaded, exited, credit };

struct log_entry {
  log_kind kind;
  std::string subject;  // the caller's name (entered, exited) or the file's (restored...)
  bool operator==(const log_entry&) const = default;
};

// The lines of a DOS text file that the door appends to; why tells the first fault: a last
// line without CR LF, or a CR or LF inside a line.
inline std::vector<std::string> crlf_lines(std::string_view text, std::string& why) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string_view::npos) {
      if (why.empty()) why = "the last line has no CR LF: \"" + std::string(text.substr(at)) + "\"";
      break;
    }
    lines.emplace_back(text.substr(at, end - at));
    if (why.empty() && lines.back().find_first_of("\r\n") != std::string::npos)
      why = "line " + std::to_string(lines.size()) + " \"" + lines.back() + "\": a CR or LF inside the line";
    at = end + 2;
  }
  return lines;
}

// The log's entries, in order; false with the reason at the first line that breaks a rule.
inline bool read_log(std::string_view text, std::vector<log_entry>& entries, std::string& why) {
  static const std::string time = "> ([ 0-9][0-9]:[0-9]{2}:[0-9]{2})  ";
  static const std::regex header("----------  [A-Z]{3} [0-9]{2} [A-Z]{3} [0-9]{2} VELK-TAPE 2\\.00");
  static const std::regex caller(time + "([^>]+) (ENTERED|EXITED) VELK TAPE DRIVE DOOR");
  static const std::regex file(time + "FILE ([^ >]+) (RESTORED|DOWNLOADED|UPLOADED)");
  static const std::regex other(time + "([^>]+)");

  why.clear();
  std::vector<std::string> lines = crlf_lines(text, why);
  if (!why.empty()) return false;
  std::string exit_time;  // the time of an exit line whose credit line is due
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    auto fail = [&](const std::string& rule) {
      why = "line " + std::to_string(i + 1) + " \"" + l + "\": " + rule;
      return false;
    };
    std::smatch m;
    if (!exit_time.empty()) {
      if (!std::regex_match(l, m, other) || m[1] != exit_time || std::regex_match(l, caller) || std::regex_match(l, file))
        return fail("the exit line's credit line, with its time, was due");
      entries.push_back({log_kind::credit, m[2]});
      exit_time.clear();
    } else if (l.empty()) {
      if (i + 2 >= lines.size() || !std::regex_match(lines[i + 1], header)) return fail("a blank line not before a call header");
      entries.push_back({log_kind::blank, ""});
    } else if (std::regex_match(l, header)) {
      if (i == 0 || !lines[i - 1].empty()) return fail("a call header without its blank line");
      if (i + 1 >= lines.size() || !std::regex_match(lines[i + 1], m, caller) || m[3] != "ENTERED")
        return fail("a call header not followed by its entry line");
      entries.push_back({log_kind::header, ""});
    } else if (std::regex_match(l, m, caller)) {
      bool entered = m[3] == "ENTERED";
      if (entered && (i == 0 || !std::regex_match(lines[i - 1], header))) return fail("an entry line without its call header");
      if (!entered) exit_time = m[1];
      entries.push_back({entered ? log_kind::entered : log_kind::exited, m[2]});
    } else if (std::regex_match(l, m, file)) {
      log_kind k = m[3] == "RESTORED" ? log_kind::restored : m[3] == "DOWNLOADED" ? log_kind::downloaded : log_kind::uploaded;
      entries.push_back({k, m[2]});
    } else {
      return fail("no form the door writes");
    }
  }
  if (!exit_time.empty()) {
    why = "the log ends after an exit line, without its credit line";
    return false;
  }
  return true;
}

}  // namespace door_test
