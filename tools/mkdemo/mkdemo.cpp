// mkdemo FOLDER: writes a demo BBS for trying the door. In FOLDER, the door's working
// folder:
//   DORIZAVU.DAT        six file areas (one above the demo caller's level, two open to
//                       uploads), written by the record writer
//   local/DOOR.SYS      a local caller
//   TAPES/volumes       the volume table for TAPE, beside one tar volume per area (the
//                       second gzip-compressed) holding every file its listing names
//   drive_c/            drive C: the tape listings (BBS\TAPELIST), the log folder (BBS\LOGS)
//                       and the restore folders (FILES\RESTORED\area) with a few files
//                       already restored
// The tree expects TAPE on drive T: (VELK_DRIVE_T) and the table in VELK_TAPE_VOLUMES;
// scripts/demo sets both.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "config_record.h"
#include "demo_catalogue.h"
#include "dos_path.h"
#include "host_write.h"
#include "program_options.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kTapeDir = "T:\\";  // the drive scripts/demo maps to TAPE's folder
constexpr const char* kListings = "C:\\BBS\\TAPELIST\\";
constexpr const char* kLogs = "C:\\BBS\\LOGS\\";
constexpr const char* kTableFolder = "TAPES";

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "mkdemo: %s\n", why.c_str());
  std::exit(1);
}

// Every file goes through the project's one replace-file helper; a demo tree that could
// not be written whole is no demo. A DOS path is mapped the way the door maps it.
void write_whole(const std::string& path, const std::string& content) {
  std::string host = dos::host_path(path);
  std::error_code ec;
  fs::create_directories(fs::path(host).parent_path(), ec);
  if (ec) fail("cannot make the folder " + fs::path(host).parent_path().string() + ": " + ec.message());
  host::save_report saved = host::replace_file(host, content);
  if (!saved.ok()) fail(saved.message());
}

void make_folder(const std::string& path) {
  std::string host = dos::host_path(path);
  std::error_code ec;
  fs::create_directories(host, ec);
  if (ec) fail("cannot make the folder " + host + ": " + ec.message());
}

std::string dos_text(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

std::string tape_path(const demo::demo_area& a) { return "C:\\FILES\\ONTAPE\\" + a.folder + "\\"; }
std::string rest_path(const demo::demo_area& a) { return "C:\\FILES\\RESTORED\\" + a.folder + "\\"; }

config_record make_record(const std::vector<demo::demo_area>& areas) {
  config_record rec;
  set_defaults(rec);
  for (std::size_t i = 0; i < areas.size(); ++i) {
    const demo::demo_area& a = areas[i];
    set_text(rec.area_name[i], a.title.c_str());
    set_text(rec.area_path[i], kListings);
    set_text(rec.odd_bbs[i], (a.folder + ".BBS").c_str());
    rec.volumn_number[i] = a.volume;
    set_text(rec.tape_path[i], tape_path(a).c_str());
    set_text(rec.rest_path[i], rest_path(a).c_str());
    set_text(rec.file_bbs[i], a.add_to_listing ? "Y" : "N");
    set_text(rec.write_bbs[i], "FILES.BBS");
    set_text(rec.uploads[i], a.uploads ? "Y" : "N");
    rec.area_sec[i] = a.security;
  }
  set_text(rec.tape_dir, kTapeDir);
  set_text(rec.log_path, kLogs);
  // Restores at any minute of the day: a window from 0000 to 2359 would still refuse them
  // at 00:00 and 23:59. The usual hours stay in the record for the sysop to switch on.
  set_text(rec.RestTime, "N");
  return rec;
}

// Each area's files on its own volume, named as they lay under the area's tape folder,
// which the table gives as the volume's root.
void write_volumes(const std::vector<demo::demo_area>& areas) {
  std::string table =
      "# Tape volumes of the VELK demo BBS (see velk-tape-volumes(5)): one archive per file\n"
      "# area, its members named as they lay under the area's tape folder.\n";
  for (const demo::demo_area& a : areas) {
    std::vector<demo::archive_member> members;
    for (const demo::demo_file& f : a.files) members.push_back({f.member, f.data, f.mtime});
    write_whole(std::string(kTableFolder) + "/" + demo::volume_file(a), demo::archive_bytes(a.volume_kind, members));
    char line[160];
    std::snprintf(line, sizeof line, "%-3d archive=%-16s root=%s\n", a.volume, demo::volume_file(a).c_str(),
                  tape_path(a).c_str());
    table += line;
  }
  write_whole(std::string(kTableFolder) + "/volumes", table);
}

// A few files already restored, as earlier callers left them, with their lines in the
// restore folder's listing where the area keeps one.
void write_restored(const demo::demo_area& a) {
  make_folder(rest_path(a));
  std::vector<std::string> disk_listing;
  for (const std::string& name : a.restored) {
    for (const demo::demo_file& f : a.files) {
      if (f.member != name) continue;
      write_whole(rest_path(a) + f.member, f.data);
      disk_listing.push_back(f.listing_line.substr(0, 79));  // what a restore appends
    }
  }
  if (a.add_to_listing && !disk_listing.empty()) write_whole(rest_path(a) + "FILES.BBS", dos_text(disk_listing));
}

std::string local_door_sys() {
  std::vector<std::string> l(52, "");
  l[0] = "COM0:";   // a local log-on
  l[1] = "0";
  l[2] = "8";
  l[3] = "1";
  l[4] = "Y";
  l[5] = "Y";
  l[6] = "Y";
  l[7] = "Y";
  l[8] = "Springfield";
  l[9] = "Demo Caller";
  l[10] = "555-0100";
  l[11] = "555-0100";
  l[13] = "0";
  l[14] = std::to_string(demo::kCallerSecurity);
  l[15] = "12";
  l[16] = "03-14-94";
  l[17] = "3600";
  l[18] = "60";
  l[19] = "GR";
  l[20] = "25";
  l[34] = "The Sysop";
  l[35] = "Demo";
  return dos_text(l);
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage =
      "usage: mkdemo FOLDER\n  writes a demo BBS for the door into FOLDER (scripts/demo runs it)\n"
      "  --help     show this text and leave\n"
      "  --version  show the version and leave\n";
  option_answer a = answer_help_or_version(argc, argv, "mkdemo", usage);
  if (a.answered) return 0;
  // A word like an option is refused rather than made a folder of that name.
  if (argc != 2 || !a.unknown.empty() || argv[1][0] == '-') {
    std::fputs(usage, stderr);
    return 2;
  }
  std::error_code ec;
  fs::path root = fs::absolute(argv[1], ec);
  if (!ec) fs::create_directories(root, ec);
  if (ec) fail(std::string("cannot make the folder ") + argv[1] + ": " + ec.message());
  // The door runs in the tree and maps its DOS paths from there; so does every path below.
  if (::chdir(root.c_str()) != 0) fail("cannot enter " + root.string() + ": " + std::strerror(errno));

  std::size_t files = 0, area_count = 0;
  try {
    std::vector<demo::demo_area> areas = demo::demo_areas();
    velk_result r = write_velk_file(make_record(areas), kVelkFileName);
    if (!r.ok()) fail(r.message());
    for (const demo::demo_area& a : areas) {
      write_whole(kListings + a.folder + ".BBS", dos_text(a.listing) + '\x1A');
      write_restored(a);
      files += a.files.size();
    }
    write_volumes(areas);
    area_count = areas.size();
  } catch (const std::exception& e) {
    fail(std::string("cannot write a tape volume: ") + e.what());
  }
  make_folder(kLogs);
  write_whole("local/DOOR.SYS", local_door_sys());
  std::printf("mkdemo: the demo BBS is in %s: %zu file areas, %zu files on their tape volumes\n", root.c_str(),
              area_count, files);
  return 0;
}
