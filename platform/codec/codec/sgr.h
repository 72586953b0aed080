// PC text attributes as terminal codes. An attribute byte holds the foreground in its
// low nibble (bit 3 bright), the background in bits 4 to 6 and blink in bit 7.
#pragma once

#include <string>

namespace codec {

inline constexpr int kUnknownAttribute = -1;  // what the terminal shows is not known

// The shortest ANSI SGR sequence that changes the terminal from attribute `from` (or
// kUnknownAttribute) to `to`; empty when nothing changes. Turning bright or blink off
// takes a reset ("0"), since ANSI.SYS-era terminals know no 22 or 25.
std::string ansi_attribute(int from, int to);

// AVATAR/0 attribute codes (^V^A attr, then ^V^B for blink).
std::string avatar_attribute(int from, int to);

}  // namespace codec
