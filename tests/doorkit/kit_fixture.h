// Runs the test door on a fresh BBS tree through the caller harness.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "caller_harness.h"

// True when the process is gone, or dead and waiting to be reaped by a parent not ours.
inline bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && (text[close + 2] == 'Z' || text[close + 2] == 'X');
}

struct kit_door {
  harness::temp_tree bbs{"bbs"};
  std::unique_ptr<harness::caller> caller;
  std::vector<std::string> env = {"VELK_PAUSE_SCALE=0.01"};
  harness::line_kind line = harness::line_kind::socket;
  bool telnet = false;
  bool utf8 = false;
  int receive_buffer = 0;
  std::uint64_t file_size_limit = 0;  // RLIMIT_FSIZE for the door: a full disk
  bool unprivileged = false;          // the door as nobody when the test is root (a copy of it)
  std::unique_ptr<harness::temp_tree> programs;  // where that copy lies

  // Writes the drop file as node1/<name> and starts "kit_test_door node1 <mode> <args>".
  harness::caller& start(const std::string& drop_name, const std::string& drop, std::vector<std::string> mode_args) {
    bbs.write("node1/" + drop_name, drop);
    return run(bbs.path("node1"), std::move(mode_args));
  }

  harness::caller& run(const std::string& drop_path, std::vector<std::string> mode_args) {
    harness::launch how;
    if (unprivileged && !programs) {
      programs = std::make_unique<harness::temp_tree>("programs", harness::others_enter);
      programs->copy_program(KIT_TEST_DOOR, "kit_test_door");
    }
    how.program = unprivileged ? programs->path("kit_test_door") : KIT_TEST_DOOR;
    how.args = {drop_path};
    how.args.insert(how.args.end(), mode_args.begin(), mode_args.end());
    how.env = env;
    how.env.push_back("KIT_TEST_MARK=" + bbs.path("mark"));
    how.cwd = bbs.root();
    how.line = line;
    how.telnet = telnet;
    how.utf8 = utf8;
    how.receive_buffer = receive_buffer;
    how.file_size_limit = file_size_limit;
    how.unprivileged = unprivileged;
    caller = std::make_unique<harness::caller>(how);
    return *caller;
  }

  bool before_exit_ran() const { return bbs.read("mark") == "before_exit ran\n"; }
};
