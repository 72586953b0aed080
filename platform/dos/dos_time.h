// Local date and time, honouring TZ.
#pragma once

#include <ctime>
#include <optional>
#include <string>

namespace dos {

std::tm local_now();
// strftime of the local time now, e.g. "%H%M".
std::string format_now(const char* pattern);

// A factor the tests give the programs' pauses and limits (VELK_PAUSE_SCALE,
// VELK_LIMIT_SCALE): 1 when unset or empty; nullopt when it is no factor (a word, a
// negative number), for the caller to say so.
std::optional<double> factor_setting(const char* name);

// The one reader of a number setting from the environment: a number from 0 up, when_unset
// when it is unset or empty, nullopt when it is no such number (for the caller to say so).
std::optional<double> number_setting(const char* name, double when_unset);

}  // namespace dos
