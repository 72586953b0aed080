// What the door kit and the programs on either side of it hand each other, each in one
// place, so that neither side can drift from the other: the settings a front end (a BBS, or
// velk-telnetd) gives the kit for the caller's line; the caller's line as the kit hands it
// to a child (a transfer program, dsz); and the time such a child has to end when the call
// ends while it runs.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace doorkit {

// --- The caller's line, as a front end tells the kit of it --------------------------------

inline constexpr const char* kNodeSetting = "VELK_NODE";        // the node's number
inline constexpr const char* kTelnetSetting = "VELK_TELNET";    // "1" telnet, "0" clean bytes
inline constexpr const char* kUtf8Setting = "VELK_UTF8";        // "1": UTF-8 to a remote caller
inline constexpr const char* kBbsNameSetting = "VELK_BBS_NAME"; // the BBS's name

struct door_line {
  int node = 1;
  bool telnet = false;  // the line speaks telnet; else the front end relays clean bytes
  bool utf8 = false;    // the caller's terminal takes UTF-8 (else the setting is left alone)
};

// The NAME=VALUE entries of the door's environment for that line.
std::vector<std::string> door_line_environment(const door_line& line);

// --- The caller's line, as the kit hands it to a child ------------------------------------
//
// VELK_CALLER_FD is the descriptor to read the caller from (and to write to, where
// VELK_CALLER_OUT_FD names the same), VELK_CALLER_OUT_FD the one to write to;
// VELK_CALLER_TELNET is 1 when that line speaks telnet (else 0), and
// VELK_CALLER_TELNET_BINARY is 1 when both directions of it agreed to binary, else 0 (also
// when only one did): without binary, a CR goes out as CR NUL unless LF follows, and CR NUL
// comes in for a lone CR. VELK_SECONDS_LEFT gives the caller's time left in seconds, so a
// transfer can stop before the call must end.

inline constexpr const char* kCallerFd = "VELK_CALLER_FD";
inline constexpr const char* kCallerOutFd = "VELK_CALLER_OUT_FD";
inline constexpr const char* kCallerTelnet = "VELK_CALLER_TELNET";
inline constexpr const char* kCallerTelnetBinary = "VELK_CALLER_TELNET_BINARY";
inline constexpr const char* kSecondsLeft = "VELK_SECONDS_LEFT";

struct child_line {
  int in = 0;            // read from the caller
  int out = 1;           // write to the caller
  bool telnet = false;   // the line speaks telnet: 0xFF doubled out, commands taken out in
  bool binary = false;   // both directions agreed telnet binary (no CR NUL)
};

// The kit's side: the entries that hand the line and the seconds left to a child.
std::vector<std::string> child_line_environment(const child_line& line, long long seconds_left);

// The child's side: the line it was handed, else standard input and output; nullopt when a
// descriptor's setting holds no descriptor number.
std::optional<child_line> child_line_from_environment();
// The seconds left it was handed; -1 when it was told none (no limit known).
long long seconds_left_from_environment();

// --- The time a child has to end ------------------------------------------------------------
//
// When the caller hangs up or the caller's time runs out while a child runs, the kit sends
// SIGTERM to the child's process group, and SIGKILL kChildEnd later. A transfer program
// that runs a program of its own (dsz, lrzsz) ends that one within kTransferHangUpGrace of
// the SIGTERM (lrzsz answers SIGTERM by writing a cancel, which blocks for good on a line
// the caller no longer reads), which leaves it the rest of kChildEnd to tidy up (its
// receive folder, its log). It is told the seconds left, and passes them on, so its program
// stops by itself when the time runs out; its own deadline falls kTransferOverrun after
// them, past the kit's SIGKILL, so it only ends a run that no kit ends. When it ends its
// program itself (its deadline, a silent sender, kTransferLinger after the caller's side
// of a line it relays closed), it gives it kTransferStopGrace before a SIGKILL.

inline constexpr std::chrono::milliseconds kChildEnd{2000};
inline constexpr std::chrono::milliseconds kTransferHangUpGrace{500};
inline constexpr std::chrono::milliseconds kTransferStopGrace{3000};
inline constexpr std::chrono::milliseconds kTransferLinger{5000};
inline constexpr std::chrono::milliseconds kTransferOverrun{5000};

static_assert(kTransferHangUpGrace < kChildEnd, "a transfer ends its program before the kit ends the transfer");
static_assert(kTransferOverrun > kChildEnd, "a transfer's own deadline comes after the kit's end");

}  // namespace doorkit
