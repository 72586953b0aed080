// The door on a fresh BBS tree, played through the caller harness: DORIZAVU.DAT written
// with the record writer, each open area with its own listing and restore folder under
// drive C (C:\Ln\, C:\Rn\), the log in C:\LOGS\, and a DOOR.SYS (or a DOOR32.SYS) in node1/.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "caller_harness.h"
#include "config_record.h"

namespace door_test {

inline std::string u(std::string_view cp437) { return harness::utf8(cp437); }

// A screen row as compared: without its trailing blanks.
inline std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// How many times `what` stands in `text` (overlapping ones counted).
inline std::size_t count_of(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// At the menu: queues files by typed name with menu A (the restore queue) or I (the
// download queue), whose name prompt ends in prompt_end; three fill the queue. Back at the
// menu afterwards.
inline void queue_by_name(harness::caller& c, const char* key, const char* prompt_end,
                          const std::vector<std::string>& names) {
  c.clear_received();
  ASSERT_TRUE(c.press(key));
  for (std::size_t k = 0; k < names.size(); ++k) {
    ASSERT_TRUE(c.wait_for_bytes(prompt_end)) << c.screen();
    c.clear_received();
    ASSERT_TRUE(c.press(names[k] + "\r"));
    if (k == 2) {
      ASSERT_TRUE(c.wait_for("Que Is Full")) << c.screen();
      ASSERT_TRUE(c.press(" "));
    } else {
      ASSERT_TRUE(c.wait_for_bytes("Add Another File")) << c.screen();
      c.clear_received();
      ASSERT_TRUE(c.press(k + 1 < names.size() ? "y" : "n"));
    }
  }
  ASSERT_TRUE(c.wait_for("CURRENT FILE AREA:"));
}

// At the menu: U, the name and Y, as a caller confirms an upload; waits for what the door
// says then (the protocol menu, or why not).
inline void offer_upload(harness::caller& c, const std::string& name, const std::string& then) {
  ASSERT_TRUE(c.press("u"));
  ASSERT_TRUE(c.wait_for("Enter Full Name Of File To UpLoad")) << c.screen();
  ASSERT_TRUE(c.press(name + "\r"));
  ASSERT_TRUE(c.wait_for("bort")) << c.screen();
  ASSERT_TRUE(c.press("y"));
  ASSERT_TRUE(c.wait_for(then)) << c.screen();
}

// From the title screen: a key, then area n; waits for its menu.
inline void enter_area(harness::caller& c, int n) {
  ASSERT_TRUE(c.wait_for("Any Key To Continue")) << c.screen();
  ASSERT_TRUE(c.press(" "));
  ASSERT_TRUE(c.wait_for("CHOOSE AREA:")) << c.screen();
  ASSERT_TRUE(c.press(std::to_string(n) + "\r"));
  ASSERT_TRUE(c.wait_for("CURRENT FILE AREA:")) << c.screen();
}

// At the menu: C and the area's number; waits for the menu of that area.
inline void change_area(harness::caller& c, int n, const std::string& title) {
  ASSERT_TRUE(c.press("c"));
  ASSERT_TRUE(c.wait_for("CHOOSE AREA:")) << c.screen();
  ASSERT_TRUE(c.press(std::to_string(n) + "\r"));
  ASSERT_TRUE(c.wait_for("CURRENT FILE AREA: " + title)) << c.screen();
}

class door_bbs {
 public:
  door_bbs() {
    set_defaults(rec);
    set_text(rec.log_path, "C:\\LOGS\\");
    bbs.make_dir("drive_c/LOGS");
  }

  // Opens area n (1..150).
  void open_area(int n, const std::string& title, const std::vector<std::string>& listing = {},
                 uint16_t security = 10) {
    int i = n - 1;
    std::string tag = std::to_string(n);
    set_text(rec.area_name[i], title.c_str());
    set_text(rec.area_path[i], ("C:\\L" + tag + "\\").c_str());
    set_text(rec.tape_path[i], ("C:\\T" + tag + "\\").c_str());
    set_text(rec.rest_path[i], ("C:\\R" + tag + "\\").c_str());
    set_text(rec.write_bbs[i], ("DISK" + tag + ".BBS").c_str());
    rec.volumn_number[i] = static_cast<int16_t>(n);
    rec.area_sec[i] = security;
    bbs.make_dir("drive_c/R" + tag);
    write_listing(n, listing);
  }
  void write_listing(int n, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    bbs.write("drive_c/L" + std::to_string(n) + "/FILES.BBS", text);
  }
  void restored(int n, const std::string& name, std::size_t size = 100) {
    bbs.write("drive_c/R" + std::to_string(n) + "/" + name, std::string(size, 'r'));
  }
  std::string log() const { return bbs.read("drive_c/LOGS/VELK1.LOG"); }
  bool log_exists() const { return bbs.exists("drive_c/LOGS/VELK1.LOG"); }

  // Writes DORIZAVU.DAT and the drop file and starts the door.
  harness::caller& start() {
    write_velk_file(rec, bbs.path(kVelkFileName));
    return start_without_config();
  }
  harness::caller& start_without_config() {
    if (telnet_socket) bbs.write("node1/DOOR32.SYS", harness::door32_sys(who, 2, 0));
    else bbs.write("node1/DOOR.SYS", harness::door_sys(who));
    harness::launch how;
    how.program = unprivileged ? copied_door() : VELKT200_PATH;
    how.args = {bbs.path("node1")};
    how.env = env;
    how.cwd = bbs.root();
    how.telnet = telnet_socket;
    how.line = line;
    how.file_size_limit = file_size_limit;
    how.unprivileged = unprivileged;
    caller = std::make_unique<harness::caller>(how);
    return *caller;
  }

  // Starts the door, passes the title screen and chooses area n; waits for the menu.
  harness::caller& start_in_area(int n) {
    harness::caller& c = start();
    enter_area(c, n);
    return c;
  }

  // A program copied into a tree of the test's own that nobody may enter, for a door run as
  // nobody (temp_tree::copy_program). Gives its path; a TAPE there is linked from the tree's
  // C:\TAPE\. Outside bbs, so snapshots of the tree do not read it.
  std::string copied(const std::string& program, const std::string& name) {
    if (!programs) programs = std::make_unique<harness::temp_tree>("programs", harness::others_enter);
    return programs->copy_program(program, name);
  }
  // The door as nobody runs a copy, with dsz beside it as its tools folder's program.
  std::string copied_door() {
    copied(DSZ_PATH, "dsz");
    return copied(VELKT200_PATH, "velkt200");
  }

  harness::temp_tree bbs{"bbs"};
  config_record rec{};
  harness::caller_data who;
  std::vector<std::string> env = {"VELK_PAUSE_SCALE=0"};
  bool telnet_socket = false;  // a DOOR32.SYS naming the socket instead: the kit speaks telnet on it
  harness::line_kind line = harness::line_kind::socket;  // pty for a local log-on (who.local)
  std::uint64_t file_size_limit = 0;  // RLIMIT_FSIZE for the door and its children (a full disk)
  bool unprivileged = false;          // the door as nobody when the test is root (a copy of it)
  std::unique_ptr<harness::temp_tree> programs;  // where the copies lie
  std::unique_ptr<harness::caller> caller;
};

}  // namespace door_test
