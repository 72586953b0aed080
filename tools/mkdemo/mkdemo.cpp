// mkdemo FOLDER: writes a small BBS tree for trying the door in a local log-on: a
// DORIZAVU.DAT made by the record writer, three file areas (one for the sysop only) with
// tape listings, a few files already restored, and a DOOR.SYS for a local caller.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "config_record.h"
#include "dos_write.h"

namespace fs = std::filesystem;

namespace {

// Every file goes through the project's one replace-file helper; a demo tree that could
// not be written whole is no demo.
void write_whole(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  dos::save_report saved = dos::replace_file(path.string(), content);
  if (!saved.ok()) {
    std::fprintf(stderr, "mkdemo: %s\n", saved.message().c_str());
    std::exit(1);
  }
}

void write_dos_text(const fs::path& path, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  write_whole(path, text + '\x1A');
}

void write_file(const fs::path& path, std::size_t size) { write_whole(path, std::string(size, 'x')); }

struct area {
  const char* title;
  const char* folder;  // under C:\ of the demo tree
  const char* uploads;
  uint16_t security;
  int16_t volume;
};

const area kAreas[] = {
    {"Games From The Tape Archive", "GAMES", "N", 10, 1},
    {"Utilities And Programming Tools", "UTILS", "Y", 10, 2},
    {"Sysop's Private Archive", "SYSOP", "N", 255, 3},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mkdemo FOLDER\n");
    return 2;
  }
  fs::path root = argv[1];
  fs::create_directories(root);
  fs::path c = root / "drive_c";

  config_record rec;
  set_defaults(rec);
  for (int i = 0; i < 3; ++i) {
    const area& a = kAreas[i];
    std::string f = a.folder;
    set_text(rec.area_name[i], a.title);
    set_text(rec.area_path[i], ("C:\\LISTS\\" + f + "\\").c_str());
    set_text(rec.tape_path[i], ("C:\\ONTAPE\\" + f + "\\").c_str());
    set_text(rec.rest_path[i], ("C:\\RESTORED\\" + f + "\\").c_str());
    set_text(rec.uploads[i], a.uploads);
    set_text(rec.file_bbs[i], "Y");
    rec.area_sec[i] = a.security;
    rec.volumn_number[i] = a.volume;
    fs::create_directories(c / "RESTORED" / f);
  }
  set_text(rec.log_path, "C:\\LOGS\\");
  fs::create_directories(c / "LOGS");
  velk_result r = write_velk_file(rec, (root / kVelkFileName).string());
  if (!r.ok()) {
    std::fprintf(stderr, "mkdemo: %s\n", r.message().c_str());
    return 1;
  }

  write_dos_text(c / "LISTS" / "GAMES" / "FILES.BBS",
                 {"\xDA\xC4\xC4 Games kept on tape volume 1 \xC4\xC4\xBF",
                  "",
                  "DOOM1.ZIP    2345678  12-10-93  Shareware episode of a famous shooter",
                  "TETRIS.ZIP     45120  03-02-91  Falling blocks, the classic",
                  "CHESS.ZIP      98001  11-11-92  Chess with a strong opponent~sysop note",
                  "  Continued: opening book included",
                  "STARTREK.ARC   12999  01-05-90  Text adventure among the stars",
                  "ROGUE.ZIP      33000  06-06-89  Dungeon crawl",
                  "SOLO.ZIP  one-word",
                  "lowcase.zip  a lower-case name in the listing"});
  write_dos_text(c / "LISTS" / "UTILS" / "FILES.BBS",
                 {"PKZ204G.EXE   202574  02-01-93  The archiver everyone uses",
                  "LIST90.ZIP    101300  07-04-92  File viewer",
                  "QEDIT.ZIP      88222  04-04-93  Fast text editor"});
  write_dos_text(c / "LISTS" / "SYSOP" / "FILES.BBS", {"SECRET.ZIP  10  01-01-90  Not for callers"});
  write_file(c / "RESTORED" / "GAMES" / "TETRIS.ZIP", 45120);
  write_file(c / "RESTORED" / "GAMES" / "STARTREK.ARC", 12999);
  write_file(c / "RESTORED" / "UTILS" / "LIST90.ZIP", 101300);

  std::vector<std::string> door_sys(52, "");
  door_sys[0] = "COM0:";
  door_sys[1] = "0";
  door_sys[2] = "8";
  door_sys[3] = "1";
  door_sys[4] = "Y";
  door_sys[5] = "Y";
  door_sys[6] = "Y";
  door_sys[7] = "Y";
  door_sys[8] = "Y";
  door_sys[9] = "Demo Caller";
  door_sys[10] = "Linux";
  door_sys[14] = "100";
  door_sys[15] = "1";
  door_sys[16] = "12/20/26";
  door_sys[17] = "3600";
  door_sys[18] = "60";
  door_sys[19] = "GR";
  door_sys[20] = "24";
  door_sys[34] = "The Sysop";
  door_sys[35] = "Demo Caller";
  write_dos_text(root / "DOOR.SYS", door_sys);
  std::printf("mkdemo: demo BBS written to %s\n", root.string().c_str());
  return 0;
}
