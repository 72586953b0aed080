// Inside the caller harness: the state of a line handed to a program, shared by its files.
#pragma once

#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace harness {

// Our environment with NAME=VALUE entries added or replacing ours.
std::vector<std::string> environment_with(const std::vector<std::string>& added);

// The strings as the NULL-ended array execve takes; store must outlive it.
std::vector<char*> c_strings(std::vector<std::string>& store);

// A descriptor that becomes readable when the process ends (a pidfd).
int open_pidfd(pid_t pid);

struct hand_over_state {
  pid_t pid = -1;
  int pidfd = -1;             // readable once the program has ended
  int errors = -1;            // an unnamed file collecting its stderr
  // The relay, when there is one (a telnet line, or a recorded hand-over).
  bool telnet = false;        // the relay is a telnet layer
  bool record = false;        // what the door sends is kept in recorded
  int program_end = -1;       // our end of the socket pair that is the program's line
  int program_side = -1;      // the program's end, kept to read what it left unread
  int stop = -1;              // an eventfd that tells the relay to finish
  std::thread relay;
  std::vector<std::pair<int, int>> saved_flags;  // the line's descriptors and their flags
  std::string unsent;         // bytes for the door the relay had not written when it stopped
  std::string undelivered;    // data from the door the program never got
  std::string recorded;       // what the door sent, as the line carried it

  hand_over_state() = default;
  hand_over_state(const hand_over_state&) = delete;
  hand_over_state& operator=(const hand_over_state&) = delete;
  ~hand_over_state();
};

}  // namespace harness
