// Text from a file or a person, made safe to quote in a message: a NUL would cut the message
// short, and an escape byte would act on the sysop's terminal.
#pragma once

#include <string>
#include <string_view>

namespace host {

// The text with each control byte (0x00 to 0x1F, and 0x7F) written out: NUL as \0, the
// others as \xHH (\x1B); every other byte is kept as it is.
std::string printable(std::string_view text);

}  // namespace host
