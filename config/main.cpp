// velkcfg: edits DORIZAVU.DAT in the folder it is started in. Problems that keep it
// from starting, and a failed save, are told on stderr once the terminal is restored.
#include <cstdio>
#include <exception>

#include "curses_backend.h"
#include "velkcfg.h"

int main() {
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
