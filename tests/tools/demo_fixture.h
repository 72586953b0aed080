// The demo BBS as scripts/demo makes it: the real mkdemo writes the tree into a temporary
// folder, and env() gives the door the settings the script gives it. The test reads the
// tree on its own (DOS paths of drive C: under drive_c/, listings by their first word),
// never through mkdemo's tables.
#pragma once

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "caller_harness.h"
#include "config_record.h"
#include "dos_command.h"

namespace demo_test {

class demo_tree {
 public:
  demo_tree() {
    host::command_setup quiet;
    quiet.stdout_fd = host::kDevNull;
    int status = dos::run_command(std::vector<std::string>{MKDEMO_PATH, bbs.root()}, quiet);
    EXPECT_EQ(status, 0) << "mkdemo " << bbs.root();
    velk_result r = read_velk_file(rec, bbs.path(kVelkFileName));
    EXPECT_TRUE(r.ok()) << r.message();
  }

  // What scripts/demo exports, with the door's pauses skipped.
  std::vector<std::string> env() const {
    const char* path = std::getenv("PATH");
    return {"VELK_PAUSE_SCALE=0",
            std::string("VELK_DRIVE_T=") + VELK_BIN_DIR,
            "VELK_TAPE_VOLUMES=" + bbs.path("TAPES/volumes"),
            std::string("VELK_TOOLS_DIR=") + VELK_BIN_DIR,
            std::string("PATH=") + VELK_BIN_DIR + ":" + (path != nullptr ? path : "/usr/bin:/bin"),
            "VELK_BBS_NAME=VELK Demo BBS",
            "VELK_CHILD_LOG=" + bbs.path("drive_c/BBS/LOGS/CHILD.LOG")};
  }

  // A DOS path of drive C: as a path in the tree (mkdemo writes names in their own case).
  std::string host(std::string_view dos_path) const {
    EXPECT_TRUE(dos_path.substr(0, 3) == "C:\\") << dos_path;
    std::string p = "drive_c/" + std::string(dos_path.substr(3));
    for (char& c : p)
      if (c == '\\') c = '/';
    return bbs.path(p);
  }
  std::string host_relative(std::string_view dos_path) const { return host(dos_path).substr(bbs.root().size() + 1); }

  // Indexes of the areas in use.
  std::vector<int> areas() const {
    std::vector<int> open;
    for (int i = 0; i < kAreaCount; ++i)
      if (std::string_view(rec.area_name[i]) != "AREA NOT IN USE") open.push_back(i);
    return open;
  }

  // The caller's security level in the local DOOR.SYS (line 15).
  unsigned caller_level() const {
    std::string text = bbs.read("local/DOOR.SYS");
    std::size_t at = 0;
    for (int line = 1; line < 15; ++line) at = text.find('\n', at) + 1;
    return static_cast<unsigned>(std::stoul(text.substr(at)));
  }

  harness::temp_tree bbs{"bbs"};
  config_record rec{};
};

// A listing's file lines as a FILES.BBS reader sees them: DOS text, first byte printable
// and not a blank, words split at blanks.
struct listed_file {
  std::string name;  // upper case
  std::vector<std::string> words;
};

inline std::vector<std::string> dos_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string body = text.substr(0, text.find('\x1A'));
  std::size_t at = 0;
  while (at < body.size()) {
    std::size_t nl = body.find('\n', at);
    std::string line = body.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return lines;
}

inline std::vector<listed_file> file_lines(const std::string& text) {
  std::vector<listed_file> files;
  for (const std::string& line : dos_lines(text)) {
    unsigned char first = line.empty() ? 0 : static_cast<unsigned char>(line[0]);
    if (first < 0x21 || first > 0x7E) continue;
    listed_file f;
    std::size_t at = 0;
    while (at < line.size()) {
      std::size_t end = line.find(' ', at);
      if (end == std::string::npos) end = line.size();
      if (end > at) f.words.push_back(line.substr(at, end - at));
      at = end + 1;
    }
    f.name = f.words[0];
    for (char& c : f.name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    files.push_back(f);
  }
  return files;
}


inline std::map<std::string, std::string> archive_members(const std::string& path) {
  std::map<std::string, std::string> members;
  archive* a = archive_read_new();
  archive_read_support_format_all(a);
  archive_read_support_filter_all(a);
  EXPECT_EQ(archive_read_open_filename(a, path.c_str(), 65536), ARCHIVE_OK) << path << ": " << archive_error_string(a);
  archive_entry* e;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    std::string data(static_cast<std::size_t>(archive_entry_size(e)), '\0');
    if (!data.empty()) archive_read_data(a, data.data(), data.size());
    members[archive_entry_pathname(e)] = data;
  }
  archive_read_free(a);
  return members;
}

struct volume_line {
  std::string archive;
  std::string root;
};

// The table as TAPE's manual describes it: "N key=value ...", "#" comments.
inline std::map<int, volume_line> volume_table(const std::string& text) {
  std::map<int, volume_line> table;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    int number;
    if (!(words >> number)) continue;
    volume_line v;
    for (std::string w; words >> w;) {
      if (w.rfind("archive=", 0) == 0) v.archive = w.substr(8);
      if (w.rfind("root=", 0) == 0) v.root = w.substr(5);
    }
    table[number] = v;
  }
  return table;
}

// The listener runs in the tree with the demo's settings; its terminal is our pipe.
class listening {
 public:
  explicit listening(demo_tree& t, const std::string& door = VELKT200_PATH) : listening(t, {"0", door}) {}
  // Any command line; 0: a free port, which it names.
  listening(demo_tree& t, const std::vector<std::string>& args, const std::string& names = "127\\.0\\.0\\.1") {
    harness::launch how;
    how.program = TELNETD_PATH;
    how.args = args;
    how.cwd = t.bbs.root();
    how.env = t.env();
    how.line = harness::line_kind::pipes;
    process = std::make_unique<harness::caller>(how);
    // With --web, the port that answers browsers.
    bool web = std::find(args.begin(), args.end(), "--web") != args.end();
    std::regex listens("listening on " + names + ":([0-9]+)" + (web ? " for web callers" : ""));
    std::smatch m;
    EXPECT_TRUE(process->wait_until([&] { return std::regex_search(process->received(), m, listens); }))
        << process->received() << process->stderr_text();
    if (!m.empty()) port = std::stoi(m[1]);
  }

  const std::string& said() const { return process->received(); }
  bool says(const std::string& pattern) {
    return process->wait_until([&] { return std::regex_search(said(), std::regex(pattern)); });
  }
  // Door process ids, as the listener names them.
  std::vector<pid_t> doors() const {
    std::vector<pid_t> pids;
    std::regex door("door pid ([0-9]+)");
    for (auto it = std::sregex_iterator(said().begin(), said().end(), door); it != std::sregex_iterator(); ++it)
      pids.push_back(static_cast<pid_t>(std::stol((*it)[1])));
    return pids;
  }

  std::unique_ptr<harness::caller> process;
  int port = 0;
};

}  // namespace demo_test
