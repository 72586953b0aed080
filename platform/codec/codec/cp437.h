// Code page 437, the PC's character set, to and from Unicode and UTF-8: the one glyph
// table of the project. A text stream keeps its control bytes (below 0x20, and 0x7F) as
// controls; a screen cell shows every byte as a glyph.
#pragma once

#include <string>
#include <string_view>

namespace codec {

// Appends the UTF-8 form of a Unicode code point (up to U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

// The character of a byte in a text stream: controls stay controls, the upper half
// becomes its glyph.
char32_t cp437_to_unicode(unsigned char byte);
void append_cp437_as_utf8(std::string& out, unsigned char byte);
std::string cp437_to_utf8(std::string_view text);

// The glyph a PC screen shows for the byte in a cell: the low control bytes have their
// pictures (0x01 a smiling face), 0x7F a house, 0 a blank.
char32_t cp437_glyph(unsigned char byte);

// The byte for a typed character: ASCII and control codes as they are, the rest through
// the code page; -1 when code page 437 has no such character (the pictures of the control
// bytes are not typed characters).
int unicode_to_cp437(char32_t code_point);

// A plain ASCII stand-in for terminals that show neither Unicode nor line drawing.
char cp437_to_ascii(unsigned char byte);

}  // namespace codec
