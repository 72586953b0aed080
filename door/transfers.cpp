// What downloads and uploads share: the protocol menu and its keys, the DSZ command lines,
// and a DSZ run that tells which of its files went through.
//
// Every run gets a DSZLOG file of its own (a temporary file, removed afterwards), named in
// dsz's environment only: dsz writes one line per file with a letter that says whether the
// file went through, so a batch that fails halfway is told apart from one that went whole.
// Where the log holds no line for a file, dsz's exit status stands for it (0: every file
// went through).
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

#include "door.h"
#include "host_file.h"
#include "dsz_log.h"
#include "doorkit/opendoor.h"

namespace {

// The DOS command lines, by protocol (X, Y, Z) and number of files.
const char* const kSendLines[3][kQueueSlots] = {
    {"dsz port %d sx %s%s", nullptr, nullptr},
    {"dsz port %d sb %s%s", "dsz port %d sb %s%s %s%s", "dsz port %d sb %s%s %s%s %s%s"},
    {"dsz port %d sz %s%s", "dsz port %d sz %s%s %s%s", "dsz port %d sz %s%s %s%s %s%s"},
};
const char* const kReceiveLines[3] = {"dsz port %d rx %s%s", "dsz port %d rb %s%s", "dsz port %d rz %s%s"};

// Fills a pattern word by word: "%d" is the port, each "%s%s" the next file's directory and
// name. The text is the words joined by blanks, exactly as the pattern reads; the words keep
// a path with blanks in one piece.
dsz_command compose(const char* pattern, const std::vector<dsz_file>& files) {
  dsz_command c;
  std::size_t next = 0;
  std::string_view rest(pattern);
  while (!rest.empty()) {
    std::size_t blank = rest.find(' ');
    std::string_view word = rest.substr(0, blank);
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    if (word == "%d") {
      c.words.push_back(std::to_string(od_control.port + 1));
    } else if (word == "%s%s") {
      const dsz_file& f = files.at(next++);
      c.paths.push_back(std::string(f.rest_path) + f.name);
      c.words.push_back(c.paths.back());
    } else {
      c.words.emplace_back(word);
    }
    c.text += (c.text.empty() ? "" : " ") + c.words.back();
  }
  return c;
}

// The log of the run under way. A call that ends during the run (a hang-up, the time
// limit) leaves through exit, whose clean-up of statics still removes it.
struct run_log {
  std::string path;
  ~run_log() { remove(); }
  void remove() {
    if (!path.empty()) ::unlink(path.c_str());
    path.clear();
  }
};
run_log g_run_log;

// A fresh, empty log file for one run; empty when none can be made.
std::string fresh_log() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  std::string name = (dir / "velk-dszlog-XXXXXX").string();
  int fd = ::mkstemp(name.data());
  if (fd < 0) return {};
  ::close(fd);
  return name;
}

std::vector<dszlog::entry> read_log(const std::string& path) {
  std::vector<dszlog::entry> entries;
  host::whole_file log = host::read_file(path);
  std::string_view rest = log.bytes;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (std::optional<dszlog::entry> e = dszlog::parse_line(line)) entries.push_back(std::move(*e));
  }
  return entries;
}

}  // namespace

int protocol_index(char protocol) {
  switch (std::toupper(static_cast<unsigned char>(protocol))) {
    case 'X': return 0;
    case 'Y': return 1;
    default: return 2;
  }
}

dsz_command dsz_send(char protocol, const std::vector<dsz_file>& files) {
  const char* pattern = nullptr;
  if (!files.empty() && files.size() <= kQueueSlots) pattern = kSendLines[protocol_index(protocol)][files.size() - 1];
  return pattern == nullptr ? dsz_command{} : compose(pattern, files);
}

dsz_command dsz_receive(char protocol, const dsz_file& file) {
  return compose(kReceiveLines[protocol_index(protocol)], {file});
}

std::vector<bool> run_dsz(const dsz_command& command) {
  std::vector<bool> went(command.paths.size(), false);
  if (command.words.empty()) return went;
  g_run_log.path = fresh_log();
  const std::string& log = g_run_log.path;
  od_sysop_message(command.text.c_str());
  std::vector<std::string> env = command.env;
  if (!log.empty()) env.push_back("DSZLOG=" + log);
  int status = od_spawn_words(command.words, env);
  std::vector<dszlog::entry> entries = log.empty() ? std::vector<dszlog::entry>{} : read_log(log);
  g_run_log.remove();
  if (status != 0 && status != kOdSpawnFailed)  // the kit has said why a start failed
    od_sysop_message((command.text + ": dsz ended with status " + std::to_string(status) +
                      " (see velk-dsz(1) and the child log)").c_str());

  // Lines name the files as the command line wrote them, in order; a file named twice has
  // two lines, taken in turn.
  std::vector<bool> seen(command.paths.size(), false);
  for (const dszlog::entry& e : entries) {
    for (std::size_t i = 0; i < command.paths.size(); ++i) {
      if (seen[i] || e.name != command.paths[i]) continue;
      seen[i] = true;
      went[i] = dszlog::went_through(e.letter);
      break;
    }
  }
  for (std::size_t i = 0; i < went.size(); ++i)
    if (!seen[i]) went[i] = status == 0;
  return went;
}

void protocol_menu(const char* title, const char* ymodem) {
  od_printf("%s", title);
  od_printf("@\x0F\n\r\n\r [@\x0E X@\x0F ] Xmodem, Xmodem/CRC");
  od_printf("%s", ymodem);
  od_printf("@\x0F\n\r [@\x0A Z@\x0F ] Zmodem@\x03 (batch)");
  od_printf("@\x0F\n\r\n\r [@\x0C A@\x0F ]@\x04 Abort File Transfer ");
}

char protocol_key() {
  for (;;) {
    char k = static_cast<char>(std::toupper(static_cast<unsigned char>(od_get_key(true))));
    if (k == 'X' || k == 'Y' || k == 'Z' || k == 'A') return k;
  }
}
