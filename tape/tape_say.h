// TAPE's lines for the sysop, on its screen output or its error output: "TAPE: " and the
// text, its control bytes written out (\x1B, \0), since member names come from volumes that
// anybody may have written and the sysop reads these lines in a terminal.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace tape {

// One line "TAPE: ...", control bytes written out; to null: none (a line /Q keeps back).
void say(std::FILE* to, const char* format, ...) __attribute__((format(printf, 2, 3)));

// "1 file", "3 files": a count with its noun as the count asks.
std::string counted(std::size_t n, const char* one, const char* many);

}  // namespace tape
