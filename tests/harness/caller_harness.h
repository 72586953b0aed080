// The caller harness: runs a door as a Linux BBS would and plays the caller.
//
//   harness::temp_tree bbs("bbs");                   // a temporary folder (temp_tree.h)
//   harness::caller_data who;                        // name, level, minutes, speed, local...
//   bbs.write("node1/DOOR.SYS", harness::door_sys(who));  // any file; folders are made
//                                                    // (also door32_sys, dorinfo_def)
//   harness::launch how;
//   how.program = DOOR_PATH;                         // path of the program to run
//   how.args = {bbs.path("node1")};                  // its arguments (argv[1]...)
//   how.cwd = bbs.root();                            // its working folder (empty: the test's)
//   how.env = {"VELK_PAUSE_SCALE=0"};                // added to (or replacing) the environment
//   how.line = harness::line_kind::socket;           // socket pair on stdin/stdout (default);
//                                                    // pty: a pseudo-terminal in line mode
//                                                    // with echo on, also the program's
//                                                    // controlling terminal (use it for local
//                                                    // log-ons too); pipes: one pipe each way;
//                                                    // tcp: a loopback TCP connection on
//                                                    // stdin/stdout, as a telnet caller's
//   how.receive_buffer = 2048;                       // tcp: the caller's receive buffer (its
//                                                    // window), so the door's output queues
//   how.file_size_limit = 4096;                      // RLIMIT_FSIZE for it and its children,
//                                                    // SIGXFSZ ignored: a write past it fails
//                                                    // with EFBIG, as on a full disk
//   how.unprivileged = true;                         // run as nobody when the test is root
//                                                    // (as_nobody.h; the tree and the
//                                                    // program must let nobody in: a build
//                                                    // under /root does not, so run a copy,
//                                                    // temp_tree::copy_program)
//   how.alternate_screen = true;                     // the screen keeps a second buffer
//                                                    // (\e[?1049h), as xterm and tmux do:
//                                                    // screen() is the one shown
//   how.stderr_on_line = true;                       // stderr is the line too, as for a
//                                                    // program started on a terminal
//                                                    // (stderr_text() stays empty)
//   harness::caller c(how);                          // starts it
//   ASSERT_TRUE(c.wait_for("CHOOSE AREA:"));         // waits (kWaitMs by default, times the
//                                                    // run's patience: patience.h) for text
//   c.type("7\r");                                   // bytes the caller sends; while the
//                                                    // program reads none, its output is
//                                                    // still read, so floods never deadlock
//   EXPECT_EQ(c.row(3), "...");                      // a row, 1-based, trailing blanks cut
//   EXPECT_EQ(c.at(3, 1).attribute, 0x0E);           // cell: UTF-8 text, PC attribute byte
//   c.wait_until([&] { return ...; });               // any condition, pumping output
//   ASSERT_TRUE(c.press("t"));                       // types once the program waits for
//                                                    // the caller (wait_reading below)
//   EXPECT_EQ(c.wait_exit(), 12);                    // exit status (128 + signal), or nullopt
//                                                    // when it did not end in time
//   c.hang_up();                                     // the caller drops the line
//   c.stop_reading();                                // the caller reads nothing more (its
//                                                    // line fills up); waits still pump
//                                                    // stderr and see the exit;
//                                                    // unread_bytes() tells how full it is
//
// What the program sends is kept in received() (raw bytes; wait_for_bytes waits on it) and
// rendered on an 80x25 libvterm screen (screen(), row(), at(), cursor()); code page 437 is
// turned into UTF-8 first, by iconv and never by the door's own table (launch::utf8 = true
// when the program sends UTF-8). With launch::telnet, the harness's own reader takes IAC
// sequences out before rendering, and 0xFF sent by type() is doubled (send_raw() sends
// bytes as they stand). Waits pump the program's output and never
// sleep a fixed time. Screen texts in tests are UTF-8: harness::utf8("\xFE") turns code
// page 437 into it. stderr_text() holds what the program wrote to stderr. The destructor
// ends a program still running (by its id: SIGTERM, so the kit also ends its child, then
// SIGKILL after a second) and reaps it.
//
// The program waits for the caller: wait_reading() is the event a test types on.
// A door throws away keys typed ahead (od_clear_keybuffer) after it has drawn a prompt and
// before it waits for the answer, so a key typed on seeing the prompt, or typed again until
// an answer shows, may land in that clear, or answer the next prompt instead. The program
// waits for the caller when both hold, in this order:
//   1. everything typed so far has been read off the line: the line's queue toward it is
//      empty (a socket pair's send queue, SIOCOUTQ; a pipe's content, FIONREAD; a pty's
//      input queue, FIONREAD on the terminal after a poll has pushed the master's bytes
//      through; on TCP, nothing unacknowledged and nothing unread at its end);
//   2. then it sleeps in poll or ppoll (with a time-out that is not zero) asking for input
//      from its end of the line and for room on none, or in a read of the line, as
//      /proc/PID/syscall shows it: the kernel tells that only of a process asleep in it.
// The order is what makes it exact: the sleep seen in 2 began after the program had read
// the last byte typed, and a door reads keys only to act on them, so it has drawn the
// prompt that comes of them, cleared its keys and now waits for this prompt's answer; a key
// typed now is the first its wait sees, and nothing throws it away. Its output up to then
// (on TCP once its end has none unacknowledged) is read before wait_reading returns.
// It cannot tell a door's pause that reads keys (od_sleep; tests run with
// VELK_PAUSE_SCALE=0) from a prompt, nor a lone ESC the kit holds for its timer from no key.
// When the program is not the reader (a child has the line, between hand_over and take_back
// or while the door runs one), type() is the escape: it sends at once.
//
// Calling a program that is already listening, as a telnet caller does (no program is
// started: running() is false, connected() tells whether the line is still open):
//   harness::caller c(harness::dial{port});          // 127.0.0.1:port; telnet on by default
//
// Handing the line over, for transfers with real lrzsz on the caller's side:
//   pid_t rz = c.hand_over({"rz", "-b", "-y"}, dir);  // argv ("rz": looked up on PATH), folder
//   ... the door runs its sender ...
//   EXPECT_EQ(c.take_back(rz, harness::kRunMs), 0);  // waits for its end: exit status (128 +
//                                                    // signal), or nullopt: it did not end in
//                                                    // time and was killed
//   c.type("x");                                     // the line is the caller's again
//   c.handed_stderr();                               // what the program wrote to stderr
// The program gets the caller's end of the line as standard input and output; stderr goes
// to a capture. On a telnet line (launch::telnet) the harness relays between the program
// and the line with its own telnet layer: 0xFF doubled toward the door, IAC IAC from the
// door undone, other telnet commands dropped (hand_over(handed_program) chooses it, and
// sets environment variables). With handed_program::record it relays on any line (through
// the telnet layer when telnet is set too) and keeps what the door sent meanwhile: received()
// then holds it as the line carried it, in order with what came before and after. Between
// hand_over and take_back the harness reads nothing of the line and the test must not
// type; what the program left unread, and what the door sends after the program's end, is
// rendered as usual. A program still running when the caller is destroyed is killed (its
// process group, by its id) and reaped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "as_nobody.h"
#include "patience.h"
#include "temp_tree.h"

struct VTerm;
struct VTermScreen;

namespace harness {

std::string utf8(std::string_view cp437);

// A caller as drop files describe one.
struct caller_data {
  std::string name = "John Caller";
  std::string alias = "JC";
  unsigned security = 50;
  int minutes = 60;
  unsigned baud = 38400;       // 0 with local
  int com = 1;                 // COM port number; 0 local
  int node = 1;
  bool ansi = true;
  bool local = false;
  int rows = 24;
  std::string bbs_name = "Velk Test BBS";
};

// Drop files in their usual form, lines ending in CR LF.
std::string door_sys(const caller_data& who);                         // 52 lines
std::string door32_sys(const caller_data& who, int type = 2, int handle = -1);
std::string dorinfo_def(const caller_data& who);

enum class line_kind { socket, pty, pipes, tcp };

struct launch {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::string cwd;
  line_kind line = line_kind::socket;
  int receive_buffer = 0;  // tcp: SO_RCVBUF of the caller's end; 0 leaves the system's
  std::uint64_t file_size_limit = 0;  // bytes a file may grow to (RLIMIT_FSIZE); 0: no limit
  bool unprivileged = false;          // as nobody when the test runs as root (as_nobody.h)
  bool utf8 = false;
  bool telnet = false;
  bool alternate_screen = false;  // the screen has the second buffer of xterm (\e[?1049h)
  bool stderr_on_line = false;    // the program's stderr is its end of the line
};

// A call to a listening program on the loopback address.
struct dial {
  int port = 0;
  bool telnet = true;
  bool utf8 = false;
};

// A program given the caller's end of the line (caller::hand_over).
struct handed_program {
  std::vector<std::string> argv;  // argv[0] without a '/' is looked up on PATH
  std::string cwd;                // its working folder (empty: the test's)
  std::vector<std::string> env;   // added to (or replacing) the environment
  bool telnet = false;            // through the harness's telnet layer
  bool record = false;            // relayed, and what the door sends kept in received()
};

struct hand_over_state;

struct cell {
  std::string text;   // UTF-8; " " for an empty cell
  int attribute = 7;  // PC attribute: foreground | background << 4 | blink 0x80
};

// Whether process pid, of this test's user, sleeps waiting for input on its descriptor fd as
// the wait_reading() above tells it of the harness's own program: for a program that another
// one started, whose line the test does not hold (a door behind a listener's relay).
bool sleeps_reading(pid_t pid, int fd);
// Whether it sleeps waiting for room to write on that descriptor's line (poll or ppoll asking
// POLLOUT of it): its output waits for a caller who reads nothing.
bool sleeps_writing(pid_t pid, int fd);

class caller {
 public:
  explicit caller(const launch& how);
  explicit caller(const dial& how);
  ~caller();
  caller(const caller&) = delete;
  caller& operator=(const caller&) = delete;

  void type(std::string_view bytes);
  bool wait_reading(int timeout_ms = kWaitMs);  // the program waits for the caller (above)
  bool typed_all_read();                        // its step 1: the line holds nothing typed
  bool press(std::string_view bytes, int timeout_ms = kWaitMs);  // wait_reading, then type
  void send_raw(std::string_view bytes);  // as it stands, also on a telnet line
  bool wait_for(std::string_view text, int timeout_ms = kWaitMs);
  bool wait_for_bytes(std::string_view raw, int timeout_ms = kWaitMs);  // in received()
  bool wait_until(const std::function<bool()>& ready, int timeout_ms = kWaitMs);
  std::optional<int> wait_exit(int timeout_ms = kWaitMs);
  void hang_up();
  void stop_reading() { reading_ = false; }
  void resume_reading() { reading_ = true; }
  std::size_t unread_bytes() const;  // sent by the program, not yet read by the caller

  std::string row(int row) const;       // 1-based
  std::string screen() const;           // all rows, '\n' between them
  cell at(int row, int column) const;   // 1-based
  std::pair<int, int> cursor() const;   // 1-based row, column
  const std::string& received() const { return received_; }
  // received() with its CSI sequences (colours, cursor moves) taken out: the words sent, also
  // those a recorded hand-over's program read before the screen got them.
  std::string received_text() const;
  void clear_received() { received_.clear(); }
  std::string stderr_text();
  pid_t pid() const { return pid_; }
  bool running();
  bool connected() const { return line_fd_ >= 0; }  // the line is open: the other end has not closed it

  // The line handed to a program and taken back (see the header comment).
  pid_t hand_over(std::vector<std::string> argv, std::string cwd = {});  // telnet layer as the line
  pid_t hand_over(const handed_program& program);
  std::optional<int> take_back(pid_t program, int timeout_ms = kWaitMs);
  const std::string& handed_stderr() const { return handed_errors_; }

 private:
  void start_screen(bool alternate);
  bool waits_for_caller();
  bool sleeps_reading_line();
  bool is_line(const std::string& name) const;  // a descriptor's name in /proc: the program's end
  int program_end();  // the program's end of a TCP line, duplicated; -1 when it cannot be had
  void pump(int timeout_ms);
  void feed(const char* data, std::size_t size);    // kept in received() and rendered
  void render(const char* data, std::size_t size);  // rendered only

  pid_t pid_ = -1;
  int line_fd_ = -1;   // what the program sends (and, but for pipes, what it reads)
  int write_fd_ = -1;  // what the program reads
  int err_fd_ = -1;
  int pid_fd_ = -1;    // readable once the program has ended
  line_kind line_ = line_kind::socket;
  std::string line_name_;  // the program's end of the line as /proc/PID/fd shows it
  uid_t program_uid_ = 0;  // whom the program runs as, and so whom /proc answers
  gid_t program_gid_ = 0;
  bool utf8_ = false;
  bool telnet_ = false;
  bool reading_ = true;
  int telnet_state_ = 0;
  std::optional<int> status_;
  std::string received_;
  std::string errors_;
  ::VTerm* vt_ = nullptr;
  ::VTermScreen* screen_ = nullptr;
  std::unique_ptr<hand_over_state> handed_;  // while a program has the line
  std::string handed_errors_;
};

}  // namespace harness
