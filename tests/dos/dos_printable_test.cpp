// Control bytes written out for a message, every other byte kept.
#include "host_printable.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(Printable, ControlBytesWrittenOutTheRestKept) {
  // The counted std::string keeps the NUL bytes, where a plain literal would end at the first. The
  // literal is split after \xBF because the digit 1 would otherwise be read into that hex escape.
  const std::pair<std::string, std::string> rows[] = {
      {"C:\\FILES\\GAME.ZIP", "C:\\FILES\\GAME.ZIP"},
      {std::string("a\0b", 3), "a\\0b"},
      {std::string("\0\0", 2), "\\0\\0"},
      {"\x01\t\n\r\x1B[2J\x1F", "\\x01\\x09\\x0A\\x0D\\x1B[2J\\x1F"},
      {"del\x7F", "del\\x7F"},
      {" ~", " ~"},
      {"\xEF\xBB\xBF" "1 caf\xC3\xA9 \x80\xFF", "\xEF\xBB\xBF" "1 caf\xC3\xA9 \x80\xFF"},
      {"", ""},
  };
  for (const auto& [text, shown] : rows) EXPECT_EQ(host::printable(text), shown) << shown;
}

}  // namespace
