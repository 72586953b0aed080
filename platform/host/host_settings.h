// Settings from the environment, read as numbers: the one reader every program uses, so a
// setting that holds no number is told the same way wherever it is read.
#pragma once

#include <optional>

namespace host {

// A number from 0 up that the setting holds whole; when_unset when it is unset or empty;
// nullopt when it is no such number (a word, a negative number, something after the
// number), for the caller to say so.
std::optional<double> number_setting(const char* name, double when_unset);

// The same for a whole number (a descriptor, a count of seconds, a node).
std::optional<long long> whole_setting(const char* name, long long when_unset);

// A factor the tests give the programs' pauses and limits (VELK_PAUSE_SCALE,
// VELK_LIMIT_SCALE): 1 when unset or empty; nullopt when it is no factor.
std::optional<double> factor_setting(const char* name);

}  // namespace host
