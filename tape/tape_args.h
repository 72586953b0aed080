// TAPE's command lines. The door's: TAPE RESTORE SOURCE DEST /O/P/-S/V=n, SOURCE and DEST by
// position (a host path may begin with "/"), then switch words, each holding one or more
// switches ("/O/P/-S/V=3" or "/O /P /-S /V=3"), any case. The sysop's: INDEX, VERIFY and
// LIST of a volume (/V=n, or /V=* for every volume of the table), WHERE NAME; and --help
// and --version, also after a command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tape {

enum class verb { restore, index, verify, list, where, archive, requests, help, version };

inline constexpr const char* kUsage =
    "usage: TAPE RESTORE SOURCE DEST /O/P/-S/V=n | INDEX /V=n|* | VERIFY /V=n|* | LIST /V=n | WHERE NAME"
    " | ARCHIVE /A=n /DAYS=n|/FREE=size|/LIST=file|NAME... /TO=fields [/DRY] | REQUESTS [--list]"
    "  (TAPE --help, velk-tape(1))";

struct command_line {
  verb what = verb::restore;
  verb help_on = verb::help;  // for help: the command asked about ("TAPE INDEX --help"), or help itself
  std::string source;       // RESTORE: the member as DOS names it, e.g. C:\FILES\ONTAPE\GAME.ZIP
  std::string dest;         // RESTORE: the DOS or host path to write
  std::string name;         // WHERE: the file looked for
  bool overwrite = false;   // /O
  std::int16_t volume = 0;  // /V=n
  bool all_volumes = false; // /V=*
  std::int64_t span = std::int64_t{4} << 20;  // INDEX /SPAN=: decoded bytes between a gzip volume's access points
  bool confirm = false;     // INDEX --confirm: trust a moved or copied volume again by its bytes, else index it
  // ARCHIVE: the area (DORIZAVU.DAT's number, from 1), which of its files, where they go.
  int area = 0;
  int days = -1;                 // /DAYS=n: files older than n days
  std::int64_t free_bytes = -1;  // /FREE=size: the largest files until this much is freed
  std::string list_file;         // /LIST=file: the names, one a line
  std::vector<std::string> names;  // the names given one by one
  std::string to;                // /TO=: the new part's fields, as a table line has them
  bool dry_run = false;          // /DRY: say what would be done, and do nothing
  bool resume = false;           // /RESUME: finish or undo an interrupted run, and no more
  bool list_requests = false;    // REQUESTS --list: say what waits, restore nothing
  bool quiet = false;            // /Q (INDEX, VERIFY, ARCHIVE): no progress, only the results and errors
};
using restore_args = command_line;

// Parses the words after the program name; throws error(status::usage) naming the fault.
command_line parse_args(const std::vector<std::string>& words);

// What --help prints for a command (help itself: every command).
std::string help_text(verb about);

}  // namespace tape
