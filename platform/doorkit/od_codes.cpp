// The text and attribute codes of od_codes.h, built from the codec's glyph table and SGR.
#include "od_codes.h"

#include "codec/cp437.h"
#include "codec/sgr.h"

namespace odkit {

void append_text(std::string& out, std::string_view text, bool utf8) {
  if (!utf8) {
    out += text;
    return;
  }
  for (unsigned char c : text) codec::append_cp437_as_utf8(out, c);
}

void append_attribute(std::string& out, od_terminal terminal, int& asked, int& shown, int attribute) {
  attribute &= 0xFF;
  asked = attribute;
  switch (terminal) {
    // A plain terminal gets no code, so asked has changed but shown stays as it was.
    case od_terminal::plain: return;
    case od_terminal::avatar: out += codec::avatar_attribute(shown, attribute); break;
    default: out += codec::ansi_attribute(shown, attribute); break;
  }
  shown = attribute;
}

void append_with_codes(std::string& out, std::string_view text, od_terminal terminal, bool utf8, int& asked,
                       int& shown) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '@') continue;
    append_text(out, text.substr(start, i - start), utf8);
    if (i + 1 < text.size()) append_attribute(out, terminal, asked, shown, static_cast<unsigned char>(text[i + 1]));
    // Steps over the attribute byte, so it is not taken for a new code: in "A@@B" the second "@"
    // sets attribute 0x40 and the next text starts at B.
    ++i;
    start = i + 1;
  }
  // After a trailing "@" start is size() + 1, where substr would throw: "A@" has size 2 and start
  // 3.
  if (start < text.size()) append_text(out, text.substr(start), utf8);
}

}  // namespace odkit
