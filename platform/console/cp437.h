// Code page 437 and Unicode: the glyph each PC byte shows, for drawing on a UTF-8
// terminal, and the way back for typed characters.
#pragma once

#include <cstdint>

namespace con {

// The character a PC screen shows for the byte (0 shows as a blank).
char32_t cp437_to_unicode(std::uint8_t ch);
// The byte for a typed character: ASCII and control codes as they are, other characters
// through the code page; -1 when code page 437 has no such character.
int unicode_to_cp437(char32_t c);
// A plain ASCII stand-in for terminals that can show neither Unicode nor line drawing.
char cp437_to_ascii(std::uint8_t ch);

}  // namespace con
