// The console on the sysop's terminal, through ncurses. The only user of <curses.h> is
// curses_backend.cpp, since ncurses' macros (move, clear, box...) would alias our names.
#pragma once

#include <csignal>
#include <memory>
#include <string>
#include <string_view>

#include "console.h"

namespace con {

// What keeps this process from drawing an 80x25 console on its terminal, as a sentence
// for the sysop, or an empty text when the terminal will do. Draws nothing.
std::string terminal_problem();

// Takes over the terminal. The terminal is given back when the backend is destroyed,
// at exit and on a terminating signal (SIGHUP, SIGINT, SIGQUIT, SIGTERM), which then ends
// the program as it would have without us. Throws std::runtime_error when it cannot start.
std::unique_ptr<backend> open_terminal();

// The line such a signal leaves on stderr once the terminal is given back: before, the
// signal's name, after ("velkcfg: ended by " "SIGTERM" "; ..."). Copied here, since the
// handler may not allocate (each text is cut to 400 bytes); empty texts say nothing.
void set_signal_notice(std::string_view before, std::string_view after);

// Holds the terminating signals back while it lives, so one that comes during a save
// ends the program after it, never halfway through.
class signals_held {
 public:
  signals_held();
  ~signals_held();
  signals_held(const signals_held&) = delete;
  signals_held& operator=(const signals_held&) = delete;

 private:
  sigset_t old_{};
};

}  // namespace con
