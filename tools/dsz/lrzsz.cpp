#include "lrzsz.h"

namespace dsz {

namespace {

std::string_view last_component(std::string_view path) {
  std::size_t cut = path.find_last_of('/');
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Per program: the fixed arguments that make it the transfer dsz promises.
struct program_row {
  const char* program;
  std::vector<std::string> args;
};

const program_row kPrograms[] = {
    {"sz", {"--binary"}},                      // ZMODEM, no translation of the data
    {"sb", {"--1k"}},                          // YMODEM batch in 1024-byte blocks
    {"sx", {}},                                // XMODEM, CRC when the receiver asks for it
    {"rz", {"--binary", "--restricted", "--restricted", "--keep-uppercase", "--bufsize", std::to_string(kRzBuffer)}},
    {"rb", {"--binary", "--restricted", "--restricted", "--keep-uppercase"}},
    {"rx", {"--binary", "--restricted", "--with-crc"}},  // XMODEM/CRC
};

}  // namespace

lrzsz_call lrzsz_command(const request& r, const std::vector<std::string>& files, long long seconds_left, bool resume) {
  lrzsz_call call;
  call.program = r.command;
  call.args.push_back("-v");  // one report line per file, not one per block
  for (const auto& row : kPrograms)
    if (call.program == row.program) call.args.insert(call.args.end(), row.args.begin(), row.args.end());
  if (r.command == "sx" && r.one_k) call.args.push_back("--1k");
  if (r.command == "rz" && resume) call.args.push_back("--resume");
  if (r.command == "sz" && r.packet_length > 0) {
    call.args.push_back("--packetlen");
    call.args.push_back(std::to_string(r.packet_length));
  }
  if (seconds_left >= 0) {
    call.args.push_back("--stop-at");
    call.args.push_back("+" + std::to_string(seconds_left < kShortestStop ? kShortestStop : seconds_left));
  }
  for (const auto& f : files) call.args.push_back(!f.empty() && f[0] == '-' ? "./" + f : f);  // never an option
  return call;
}

std::vector<std::string> lrzsz_environment() { return {"LC_ALL=C", "LANGUAGE=C", "LANG=C"}; }

void lrzsz_report::feed(std::string_view bytes, double now) {
  for (char c : bytes) {
    if (c == '\r' || c == '\n') {
      if (!partial_.empty()) line(partial_, now);
      partial_.clear();
    } else if (partial_.size() < 4096) {
      partial_ += c;
    }
  }
}

void lrzsz_report::line(std::string_view text, double now) {
  // "sz: skipped: NAME", "file exists, skipped: NAME": a prefix of the program's name may
  // come first, so these are looked for anywhere in the line.
  for (std::string_view start : {std::string_view("Sending: "), std::string_view("Receiving: ")}) {
    if (!starts_with(text, start)) continue;
    std::string_view name = text.substr(start.size());
    if (name.empty()) return;  // YMODEM's closing empty header
    if (!files_.empty()) {
      files_.back().end = now;
      files_.back().finished = true;
    }
    files_.push_back({std::string(name), now, now, false, 0, false});
    return;
  }
  if (files_.empty()) return;
  if (text.find("skipped: ") != std::string_view::npos) files_.back().skipped = true;
  else if (starts_with(text, "Retry ")) ++files_.back().retries;
}

void lrzsz_report::finish(int exit_status, double now) {
  if (!partial_.empty()) line(partial_, now);
  partial_.clear();
  if (files_.empty()) return;
  files_.back().end = now;
  if (exit_status == 0) files_.back().finished = true;
}

std::vector<const reported_file*> match_sent(const lrzsz_report& report, const std::vector<std::string>& hosts) {
  std::vector<const reported_file*> out(hosts.size(), nullptr);
  std::size_t next = 0;
  for (const auto& f : report.files()) {
    for (std::size_t i = next; i < hosts.size(); ++i) {
      if (last_component(hosts[i]) == f.name) {
        out[i] = &f;
        next = i + 1;
        break;
      }
    }
  }
  return out;
}

}  // namespace dsz
