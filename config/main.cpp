// velkcfg: edits DORIZAVU.DAT in the folder it is started in. --help and --version answer
// and leave, and any other argument is refused, before anything else. Problems that keep it
// from starting, and a failed save, are told on stderr once the terminal is restored.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "curses_backend.h"
#include "host_printable.h"
#include "velkcfg.h"
#include "program_options.h"

namespace {

constexpr int kUsageStatus = 2;
constexpr const char* kUsage = "usage: velkcfg  (velkcfg --help, velkcfg(1))";
constexpr const char* kHelp =
    "usage: velkcfg\n"
    "Edits DORIZAVU.DAT, the configuration of the VELK TAPE door, in the folder it is started in\n"
    "(the door's working folder), on a terminal of at least 80 by 25; a folder without the file\n"
    "gets one with the defaults at once.\n"
    "\n"
    "  F1     the door's settings (TAPE's folder, the log, the restore hours)\n"
    "  F2     the 150 file areas\n"
    "  ALT-X  save the file and leave (the only way out that saves)\n"
    "\n"
    "To leave without saving, end it from outside (kill PID, or close the terminal): the file\n"
    "stays as it was.\n"
    "\n"
    "  --help     show this text and leave\n"
    "  --version  show the version and leave\n"
    "\n"
    "See velkcfg(1).\n";

int refuse(const std::string& why) {
  std::fprintf(stderr, "velkcfg: %s\n%s\n", why.c_str(), kUsage);
  return kUsageStatus;
}

// velkcfg takes no arguments: --help and --version answer, and any other word is refused,
// before the terminal or the file is touched. The status to leave with, or -1 to start the
// editor.
int answer_arguments(int argc, char** argv) {
  option_answer a = answer_help_or_version(argc, argv, "velkcfg", kHelp);
  if (a.answered) return 0;
  if (!a.unknown.empty())
    return refuse("unknown option \"" + host::printable(a.unknown) + "\"; velkcfg knows only --help and --version");
  if (argc > 1)
    return refuse("\"" + host::printable(argv[1]) +
                  "\" is no option, and velkcfg takes no arguments: start it without any, in the folder that "
                  "holds (or is to hold) DORIZAVU.DAT");
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (int status = answer_arguments(argc, argv); status >= 0) return status;

  std::string problem = con::terminal_problem();
  if (!problem.empty()) {
    std::fprintf(stderr, "velkcfg: %s\n", problem.c_str());
    return 1;
  }

  std::string path = velk_file_path();
  velk_result loaded = velkcfg::load(path);
  if (!loaded.ok()) {
    std::fprintf(stderr, "velkcfg: %s\n", loaded.message().c_str());
    return 1;
  }

  velk_result written;
  try {
    auto terminal = con::open_terminal();
    con::attach(terminal.get());
    written = velkcfg::run_shell(path);
    con::attach(nullptr);
  } catch (const std::exception& e) {
    con::attach(nullptr);
    std::fprintf(stderr, "velkcfg: %s\n", e.what());
    return 1;
  }
  if (!written.ok()) {
    std::fprintf(stderr, "velkcfg: your changes were not saved. %s\n", written.message().c_str());
    return 1;
  }
  return 0;
}
