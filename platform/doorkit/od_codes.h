// Door text as the caller's terminal is sent it, pure: code page 437 as it is or as UTF-8,
// and the attribute codes ("@" and the byte after it in od_printf's text) as the shortest
// ANSI SGR or AVATAR code from what the terminal shows, or nothing on a plain terminal.
#pragma once

#include <string>
#include <string_view>

#include "doorkit/opendoor.h"

namespace odkit {

// Appends code page 437 text, as UTF-8 where the caller takes it.
void append_text(std::string& out, std::string_view text, bool utf8);

// Appends the code that shows attribute on this terminal. asked becomes attribute; shown is
// what the terminal shows (codec::kUnknownAttribute when nobody knows), and follows.
void append_attribute(std::string& out, od_terminal terminal, int& asked, int& shown, int attribute);

// Appends text whose "@" and the byte after it set the attribute; a "@" with nothing after
// it is dropped.
void append_with_codes(std::string& out, std::string_view text, od_terminal terminal, bool utf8, int& asked,
                       int& shown);

}  // namespace odkit
