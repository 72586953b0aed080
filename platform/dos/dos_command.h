// The command interpreter: a DOS command line split into words at blanks, and the program
// its first word names: a DOS or host path (with or without .EXE or .COM, matched without
// regard to case), or a bare name looked up on PATH and then in the folders of the door's
// own tools. The program then starts as host_process.h starts it, never through a shell,
// so a word with blanks (a host path such as "/srv/my tapes/x") stays one argument.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host_process.h"

namespace dos {

std::vector<std::string> split_words(std::string_view line);

// Folders of the door's own tools: VELK_TOOLS_DIR (folders separated by ':'), the running
// program's folder, and ../libexec/velk beside it.
std::vector<std::string> tool_dirs();

// The host path of the program a command word names, or empty when nothing runnable has
// that name.
std::string resolve_program(std::string_view word, const std::vector<std::string>& tool_folders);

// Starts the program the first word names (looked for in tool_folders after PATH; none:
// only on PATH), with the words as its arguments; error says so when none has that name.
host::started_command start_command(const std::vector<std::string>& words, const host::command_setup& setup,
                                    const std::vector<std::string>& tool_folders = tool_dirs());
// The same for a DOS command line, split at blanks.
host::started_command start_command(std::string_view line, const host::command_setup& setup,
                                    const std::vector<std::string>& tool_folders = tool_dirs());

// Starts the program and waits for it; its exit status, or host::kCommandFailed. Our end of
// a kPipe is closed at once: the child reads the end of its input, or writes to nobody.
int run_command(const std::vector<std::string>& words, const host::command_setup& setup = {},
                const std::vector<std::string>& tool_folders = tool_dirs());
int run_command(std::string_view line, const host::command_setup& setup = {},
                const std::vector<std::string>& tool_folders = tool_dirs());

}  // namespace dos
