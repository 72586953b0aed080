// Small drawing helpers the utility's screens share.
#pragma once

#include <string>

namespace velkcfg {

// n copies of one code page 437 byte.
std::string rep(unsigned char ch, int n);
// Writes text at column x, row y of the current window in the given attribute.
void put_at(int x, int y, int attr, const std::string& text);

// Attributes as text colour on background.
constexpr int on(int fg, int bg) { return (bg << 4) | fg; }

}  // namespace velkcfg
