// The demo BBS as scripts/demo makes it: the real mkdemo writes the tree into a temporary
// folder, and env() gives the door the settings the script gives it. The test reads the
// tree on its own (DOS paths of drive C: under drive_c/, listings by their first word),
// never through mkdemo's tables.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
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
    dos::command_setup quiet;
    quiet.stdout_fd = dos::kDevNull;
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

  harness::bbs_tree bbs;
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

}  // namespace demo_test
