// The command line the door composes: TAPE RESTORE SOURCE DEST /O/P/-S/V=n. SOURCE and DEST
// are taken by position (a host path may begin with "/"); the words after them are switch
// words, each holding one or more switches ("/O/P/-S/V=3" or "/O /P /-S /V=3"), any case.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tape {

inline constexpr const char* kUsage = "usage: TAPE RESTORE SOURCE DEST /O/P/-S/V=n  (see velk-tape(1))";

struct restore_args {
  std::string source;      // member as DOS names it, e.g. C:\FILES\ONTAPE\GAME.ZIP
  std::string dest;        // DOS or host path to write
  bool overwrite = false;  // /O
  std::int16_t volume = 0; // /V=n
};

// Parses the words after the program name; throws error(status::usage) naming the fault.
restore_args parse_args(const std::vector<std::string>& words);

}  // namespace tape
