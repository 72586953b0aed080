// The door kit: what a BBS door needs from its host. The door calls these od_ operations
// and reads and writes the od_control fields; the kit reads the BBS drop file, drives the
// caller's connection and the local screen, and keeps the time and inactivity limits,
// also while its output waits on a caller who reads nothing.
//
// Settings (environment variables read by od_init):
//   VELK_BBS_NAME     the BBS's name where the drop file gives none (default "the BBS")
//   VELK_NODE         node number (else SBBSNNUM, as Synchronet sets it); picks the
//                     node's DORINFOn.DEF when several lie in the folder
//   VELK_TELNET       1: the caller's line speaks telnet (double 0xFF out, strip IAC in,
//                     offer echo, suppress-go-ahead and binary both ways at start-up);
//                     0: the BBS or its relay already does that (Synchronet, ENiGMA,
//                     Mystic). Unset: on for a DOOR32.SYS socket handle (but off
//                     under Synchronet, known by SBBSNNUM), off for stdio
//   VELK_UTF8         1: send UTF-8 instead of code page 437 to a remote caller;
//                     a local terminal follows its locale (LC_ALL, LC_CTYPE, LANG)
//   VELK_BAUD         speed for a remote caller whose drop file gives 0 (default 115200)
//   VELK_CHILD_LOG    file that collects a child's screen output on a remote call
//                     (default: discarded)
//   VELK_TOOLS_DIR    folder of the door's own tools (default: the door's folder, then
//                     ../libexec/velk beside it)
// For tests only:
//   VELK_PAUSE_SCALE  factor on every od_sleep pause (0 skips them; default 1)
//   VELK_LIMIT_SCALE  factor on the kit's minute and inactivity second (default 1; 0 stops
//                     both clocks)
//
// A child started by od_spawn finds the caller's connection and the seconds left in its
// environment, as doorkit/hand_over.h says, which also names the settings a front end gives
// and the time a child has to end when the call ends under it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Exit statuses of the kit's own (the door chooses the code of a normal end).
inline constexpr int kOdExitCarrierLost = 1;  // the caller hung up (or SIGHUP/SIGTERM)
inline constexpr int kOdExitNoDropFile = 2;   // no usable drop file; message on stderr
inline constexpr int kOdExitTimeUp = 3;       // the caller's minutes ran out
inline constexpr int kOdExitInactive = 4;     // od_inactivity seconds without a key
inline constexpr int kOdExitSysop = 5;        // the sysop ended the call (Alt-H)
inline constexpr int kOdExitNoConnection = 6; // the connection could not be taken over

enum class od_terminal : uint8_t { plain, ansi, avatar, rip };

struct od_control_t {
  // Set by the door before od_init.
  char info_path[60] = {};            // folder (or file) of the BBS drop file; empty: working dir
  const char* info_path_whole = nullptr;  // the whole argument info_path was copied from, where
                                      // the door had to cut it to fit: a refusal of the path
                                      // then says it was cut, showing both (nullptr: not cut)

  // Filled by od_init from the drop file.
  char user_name[36] = {};            // the caller's name as the door uses it
  char user_realname[36] = {};        // real name, where the drop file gives one
  char user_handle[36] = {};          // alias, where the drop file gives one
  uint16_t user_security = 0;         // security level
  int user_timelimit = 0;             // minutes left; the kit counts it down once a minute
  char system_name[40] = {};          // the BBS's name
  uint32_t baud = 0;                  // caller's speed in bit/s; 0 on a local log-on
  int8_t port = 0;                    // COM port counted from 0 (COM1 is 0)
  int node = 1;                       // node number
  od_terminal terminal = od_terminal::ansi;  // what the caller's terminal understands
  int user_screen_length = 24;        // caller's screen rows

  // Set by the door after od_init.
  void (*od_before_exit)() = nullptr; // called first thing by od_exit, whoever ends the call
  char od_help_text2[80] = {};        // second line of the kit's local help page
  int od_inactivity = 600;            // seconds without a key before the kit ends the call
};

extern od_control_t od_control;

// Reads the drop file and takes over the connection; ends the program with the kit's own
// message on stderr when there is no usable drop file.
void od_init();

// Formatted output to the caller and the local screen. Formatting comes first; then "@"
// and the byte after it set the PC text attribute for what follows.
void od_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void od_disp_str(const char* text);       // plain output, no "@" codes
void od_clr_scr();
void od_set_attrib(int attribute);        // low nibble foreground, high nibble background
void od_set_cursor(int row, int column);  // 1-based; nothing on a plain-text caller

char od_get_key(bool wait);               // 0 when !wait and no key has arrived
void od_clear_keybuffer();                // throws away keys typed ahead
// Reads a line of at most max characters in lowest..highest, with echo and Backspace;
// ends on Enter and moves to a new line.
void od_input_str(char* buffer, int max, unsigned char lowest, unsigned char highest);

void od_sleep(unsigned milliseconds);     // a pause that still watches carrier and limits

// Runs a program (no shell) with the caller's connection handed down and waits for it;
// returns its exit status, or kOdSpawnFailed when it could not be started. od_spawn takes
// a DOS command line and splits it at blanks; od_spawn_words takes the words themselves,
// so one with blanks (a host path such as "/srv/my tapes/TAPE") stays one argument: the
// door composes the command line's text for the screen and the log, and the words beside
// it. Both run the same way. A hang-up, or the end of the caller's time, while the program
// runs ends it (SIGTERM to its process group, SIGKILL doorkit::kChildEnd later) and the call.
// extra_env: NAME=VALUE entries the program gets in its environment besides the kit's own
// (a transfer's DSZLOG); the door's environment stays as it is. output_fd: where the
// program's screen output goes instead of the local screen or child log, for the door to
// read (an upload's checker); -1 for the screen.
inline constexpr int kOdSpawnFailed = -1;
int od_spawn(const char* command_line);
int od_spawn_words(const std::vector<std::string>& words, const std::vector<std::string>& extra_env = {},
                   int output_fd = -1);

// Which drop file od_init read (host path), for the door's log; empty before od_init.
const char* od_drop_file_path();

// One line for the sysop, never for the caller: on stderr, or where stderr is the caller's
// line, in VELK_CHILD_LOG (else nowhere). The kit puts the program's name before it. On a
// local log-on it shows on the screen too, as it is said: on the door's screen, or on the
// terminal's own while a child runs (stderr then keeps it unless it is that terminal).
void od_sysop_message(const char* text);

// 1: the standard local status line (door output in rows 1 to 23); 10: none.
void od_set_statusline(int setting);

// Calls od_before_exit, writes the time left back into the drop file, restores the
// terminal and ends the program with code; hangup also closes the connection. What is
// still on its way to the caller gets up to two seconds to leave the line first.
[[noreturn]] void od_exit(int code, bool hangup);
