// A BBS tree in a temporary folder for one door test: DORIZAVU.DAT (written with the
// record writer), the listings and restore folders of the areas, and a local DOOR.SYS.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "config_record.h"

namespace door_test {

namespace fs = std::filesystem;

class bbs_tree {
 public:
  bbs_tree() {
    static int serial = 0;
    root_ = fs::temp_directory_path() /
            ("velk_door_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
    fs::create_directories(root_);
    set_defaults(rec);
    set_text(rec.log_path, "C:\\LOGS\\");
    fs::create_directories(root_ / "drive_c" / "LOGS");
  }
  ~bbs_tree() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  bbs_tree(const bbs_tree&) = delete;
  bbs_tree& operator=(const bbs_tree&) = delete;

  const fs::path& root() const { return root_; }
  fs::path drive_c() const { return root_ / "drive_c"; }

  // Opens area n (1..150) with a listing and a restore folder of its own, C:\Ln\ and C:\Rn\.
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
    fs::create_directories(drive_c() / ("R" + tag));
    write_listing(n, listing);
  }
  void write_listing(int n, const std::vector<std::string>& lines) {
    fs::path dir = drive_c() / ("L" + std::to_string(n));
    fs::create_directories(dir);
    std::ofstream out(dir / "FILES.BBS", std::ios::binary);
    for (const std::string& l : lines) out << l << "\r\n";
  }
  // A file of that size in area n's restore folder.
  void restored(int n, const std::string& name, std::size_t size = 100) {
    std::ofstream out(drive_c() / ("R" + std::to_string(n)) / name, std::ios::binary);
    out << std::string(size, 'r');
  }
  fs::path log_file() const { return drive_c() / "LOGS" / "VELK1.LOG"; }

  // Writes DORIZAVU.DAT and a local DOOR.SYS for the caller.
  void write(const std::string& caller = "Jane Caller", int security = 50, int minutes = 7) {
    write_velk_file(rec, (root_ / kVelkFileName).string());
    write_door_sys(caller, security, minutes);
  }
  void write_door_sys(const std::string& caller, int security, int minutes) {
    std::vector<std::string> l(52, "");
    l[0] = "COM1:";
    l[1] = "38400";
    l[2] = "8";
    l[3] = "1";
    l[9] = caller;
    l[14] = std::to_string(security);
    l[17] = std::to_string(minutes * 60);
    l[18] = std::to_string(minutes);
    l[19] = "GR";
    l[20] = "24";
    std::ofstream out(root_ / "DOOR.SYS", std::ios::binary);
    for (const std::string& s : l) out << s << "\r\n";
  }

  config_record rec{};

 private:
  fs::path root_;
};

}  // namespace door_test
