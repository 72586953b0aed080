// Code page 437 and UTF-8. Control bytes (below 0x20, and 0x7F) stay controls, since a
// terminal stream carries them as such; 0x80 to 0xFF become their UTF-8 glyphs.
#pragma once

#include <string>
#include <string_view>

namespace odkit {

// Appends the UTF-8 form of a code point of the Basic Multilingual Plane.
void append_utf8(std::string& out, char32_t code_point);
// Appends the UTF-8 form of one code page 437 byte.
void append_cp437_as_utf8(std::string& out, unsigned char byte);
std::string cp437_to_utf8(std::string_view text);
// The code page 437 byte for a Unicode code point, or 0 when it has none.
unsigned char cp437_from_unicode(char32_t code_point);

}  // namespace odkit
