// BBS drop files: finding one, reading the fields the kit needs, and writing the minutes
// left back into it with every other byte kept.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/opendoor.h"

namespace odkit {

enum class drop_kind { door32_sys, door_sys, dorinfo, chain_txt, callinfo_bbs, sfdoors_dat };

// The kind a file name names (any case), and for DORINFOn.DEF its node; false when the
// name is no drop file.
bool drop_kind_of(std::string_view file_name, drop_kind& kind, int& node);
const char* drop_kind_name(drop_kind kind);

struct drop_info {
  std::string user_name;    // real name where given, else the alias
  std::string real_name;
  std::string alias;
  std::string system_name;  // empty where the file gives none
  std::uint16_t security = 0;
  int minutes = 0;          // minutes left
  std::uint32_t baud = 0;   // 0 on a local log-on
  int port = -1;            // COM port counted from 0; -1 local
  int node = 0;             // 0: the file gives none
  od_terminal terminal = od_terminal::ansi;
  int rows = 24;
  bool local = false;       // a local log-on: no port, no remote flag; only then the sysop keys
  int door32_type = -1;     // DOOR32.SYS connection type, else -1
  int door32_handle = -1;   // DOOR32.SYS inherited handle
};

struct drop_error {
  int line = 0;             // 1-based; 0 for the file as a whole
  std::string what;
};

// Reads the fields of a drop file's text; false with the line and reason when unusable.
bool parse_drop_file(drop_kind kind, std::string_view content, drop_info& info, drop_error& error);

// The file's text with the time fields set to minutes left (seconds fields to 60 times
// that); every other line, and every line end, as it was.
std::string with_time_left(drop_kind kind, std::string_view content, int minutes);

struct found_drop {
  std::string path;        // host path of the file
  drop_kind kind = drop_kind::door_sys;
  int node = 0;            // from a DORINFOn.DEF name, else 0
};

// Looks in info_path (a folder, or the drop file itself; empty: the working folder) for
// the newest drop file; wanted_node > 0 passes over other nodes' DORINFOn.DEF (DORINFO1.DEF
// stays, since many BBSes write that name on every node). False with
// a message for the sysop when there is none.
bool find_drop_file(std::string_view info_path, int wanted_node, found_drop& found, std::string& message);

}  // namespace odkit
