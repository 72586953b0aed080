// DSZ's command line: "dsz [con] [port N] [speed S] [handshake X|ha X] [d] [restrict]
// [portx B,I] [pB<n>] [z pl<n>] sz|sb|sx|rz|rb|rx [-flags] PATH...". Options that mean
// nothing on Linux are accepted and reported as ignored; anything else is a usage error
// that names the word.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dsz_log.h"

namespace dsz {

using dszlog::direction;
using dszlog::protocol;

struct request {
  direction dir = direction::sent;
  protocol proto = protocol::zmodem;
  std::string command;              // "sz", "rb", ... as lrzsz names it
  std::vector<std::string> paths;   // as written on the command line (DOS or host paths)
  int port = 1;
  uint32_t speed = 0;               // 0: not given
  bool one_k = false;               // -k: 1024-byte blocks for XMODEM
  int packet_length = 0;            // z pl<n>: ZMODEM subpacket length, 0 for lrzsz's own
  std::vector<std::string> ignored; // one text per option that does nothing here
};

struct parsed {
  bool ok = false;
  request req;
  std::string error;  // for a usage error: what is wrong, naming the word
};

parsed parse_command_line(const std::vector<std::string_view>& words);

// The grammar in one line, for usage errors.
extern const char* const kUsage;

}  // namespace dsz
