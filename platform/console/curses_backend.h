// The console on the sysop's terminal, through ncurses. The only user of <curses.h> is
// curses_backend.cpp, since ncurses' macros (move, clear, box...) would alias our names.
#pragma once

#include <memory>
#include <string>

#include "console.h"

namespace con {

// What keeps this process from drawing an 80x25 console on its terminal, as a sentence
// for the sysop, or an empty text when the terminal will do. Draws nothing.
std::string terminal_problem();

// Takes over the terminal. The terminal is given back when the backend is destroyed,
// at exit and on a terminating signal. Throws std::runtime_error when it cannot start.
std::unique_ptr<backend> open_terminal();

}  // namespace con
