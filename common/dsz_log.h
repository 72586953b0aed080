// The DSZLOG line: one per file a transfer touched, in DSZ's column layout, e.g.
//   "Z  51200 38400 bps 3840 cps   0 errors     0 1024 C:\FILES\GAME.ZIP -1"
// (letter, bytes, line speed, characters per second, errors, flow stops, block length,
// file name, serial number). dsz writes these lines; the door reads them back to learn
// which files went through. No I/O here beyond the one line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dszlog {

enum class protocol : uint8_t { xmodem, ymodem, zmodem };
enum class direction : uint8_t { sent, received };

// The result letters: a success letter per protocol and direction, or a failure.
inline constexpr char kFailed = 'E';    // the file failed or arrived incomplete
inline constexpr char kLineLost = 'L';  // the caller's line was lost during the file

// The letter of a file that went through.
char success_letter(protocol p, direction d);

// True for a letter that says the file went through; false for E, L and unknown letters.
bool went_through(char letter);

struct entry {
  char letter = kFailed;
  uint64_t bytes = 0;      // bytes of the file that went (all of it on success)
  uint32_t bps = 0;        // line speed in bits per second
  uint32_t cps = 0;        // characters per second achieved
  uint32_t errors = 0;     // retries during the file
  uint32_t flows = 0;      // flow-control stops (always 0 here)
  uint32_t block = 1024;   // block or subpacket length
  std::string name;        // the file's name as the command line gave it (DOS path)
  int serial = -1;         // the sender's serial number; -1 when unknown

  bool operator==(const entry&) const = default;
};

// The line for an entry, without its line end (it goes into the log as a DOS text line,
// ending in CR LF). A name with a line break is cut there.
std::string format_line(const entry& e);

// Reads one line (with or without its CR LF or LF); nullopt when it is not a DSZLOG line.
// Names with blanks are read whole: they lie between the block length and the last field.
std::optional<entry> parse_line(std::string_view line);

}  // namespace dszlog
