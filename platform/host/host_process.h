// Starting a program: with execve from a list of words, never through a shell, so ";", "|",
// ">", "$" or a backquote in a word is only a character; with the descriptors, pipes,
// environment, working folder and process group it is given, every other descriptor closed
// and every signal at its default. Which program a command word names is the command
// interpreter's business (dos_command.h).
#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace host {

inline constexpr int kCommandFailed = -1;  // the program could not be found or started

// The folder of the running program (from /proc/self/exe); empty when it cannot be told.
std::string program_folder();

// How a child is set up. A standard descriptor is kInherit (ours), kDevNull, kPipe (a new
// pipe, our end in started_command::pipe_fd), or one of ours.
inline constexpr int kInherit = -1;
inline constexpr int kDevNull = -2;
inline constexpr int kPipe = -3;
struct command_setup {
  int stdin_fd = kInherit;
  int stdout_fd = kInherit;
  int stderr_fd = kInherit;
  std::vector<std::pair<int, int>> pass_fds;  // (our descriptor, its number in the child)
  std::vector<std::string> env;               // NAME=VALUE added to (or replacing) ours
  std::string working_folder;                 // a host folder the child starts in; empty: ours
  bool own_process_group = false;             // the child leads a new process group
  int foreground_fd = -1;                     // a terminal whose foreground that group takes
};

struct started_command {
  pid_t pid = -1;           // -1 when it did not start
  std::string program;      // resolved host path
  std::string error;        // why it did not start, for the sysop
  // Our end of each standard descriptor given as kPipe (the writing end of stdin's, the
  // reading end of stdout's and stderr's), close-on-exec and ours to close; else -1.
  int pipe_fd[3] = {-1, -1, -1};
};

// Starts program (a host path) with the words as its arguments (the first as given); every
// descriptor of ours that the setup does not place is closed in the child, and it starts
// with every signal at its default and none blocked. A setup the child could not honour (a
// descriptor that is not open, a number placed twice or beyond the limit of open files) is
// refused before anything starts, with the reason in error.
started_command start_program(const std::string& program, const std::vector<std::string>& words,
                              const command_setup& setup);

// Gives the foreground of the terminal terminal_fd to a process group, as a shell does for a
// job; SIGTTOU, which would stop a caller in the background, is ignored meanwhile.
// Async-signal-safe, so the child's side of fork uses it too.
void give_foreground(int terminal_fd, pid_t group);

// The exit status of a waitpid status: the program's code, or 128 plus the signal.
int exit_status(int wait_status);

// Our environment with NAME=VALUE entries added, each replacing ours of that name.
std::vector<std::string> environment_with(const std::vector<std::string>& added);

}  // namespace host
