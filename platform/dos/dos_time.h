// Local date and time, honouring TZ.
#pragma once

#include <ctime>
#include <string>

namespace dos {

std::tm local_now();
// strftime of the local time now, e.g. "%H%M".
std::string format_now(const char* pattern);

}  // namespace dos
