/*
 * Turns raw listing text into classified lines. next_listing_line fetches one piece into the
 * caller's buffer and strips its newline; read_listing_line then sorts such a piece by its first
 * character and splits a file line into name and description. Nothing is kept between calls, so
 * the tail of an overlong line is judged as a line of its own.
 */
#include "listing_rules.h"

#include <cctype>
#include <cstring>

namespace {

// The parameter is unsigned so that bytes from 0x80 up compare above 0x7E; like blanks and control
// characters they make the line a comment.
bool starts_file_line(unsigned char c, reading rules) {
  if (c >= 0x21 && c <= 0x7E) return true;
  return c == 0x7F && rules.del_starts_file;
}

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// The next word from pos on, skipping leading blanks; pos ends up on the blank after it
// (or the end). Only the blank separates words.
std::string_view next_word(std::string_view line, std::size_t& pos) {
  while (pos < line.size() && line[pos] == ' ') ++pos;
  std::size_t start = pos;
  while (pos < line.size() && line[pos] != ' ') ++pos;
  return line.substr(start, pos - start);
}

}  // namespace

listing_line read_listing_line(std::string_view line, reading rules) {
  listing_line out;
  // Emptiness is tested first because line[0] needs a character. The result returned here still
  // has its default kind, comment.
  if (line.empty() || !starts_file_line(static_cast<unsigned char>(line[0]), rules)) return out;
  out.kind = line_kind::file;
  out.listing_text = std::string(line.substr(0, kListingTextWidth));
  std::size_t pos = 0;
  out.name = upper(next_word(line, pos));

  std::string_view second = next_word(line, pos);
  std::string_view rest;
  if (pos < line.size()) {
    // pos is below the size here, so pos + 1 is at most the size and substr cannot throw.
    // "GAME.ZIP 120K ~~Fun~x" leaves "~~Fun~x", then "Fun~x", then "Fun", and the description
    // becomes "120K Fun".
    rest = line.substr(pos + 1);  // after the blank that ends the second word
    std::size_t lead = rest.find_first_not_of('~');
    rest = lead == std::string_view::npos ? std::string_view() : rest.substr(lead);
    rest = rest.substr(0, rest.find('~'));
  }
  // One word after the name is not enough: "GAME.ZIP 120K" has no remainder, so its description
  // stays empty, though name and listing_text are already filled.
  if (second.empty() || rest.empty()) {
    if (rules.needs_description) out.kind = line_kind::skipped;
    return out;
  }
  out.description.reserve(second.size() + 1 + rest.size());
  out.description.append(second).append(" ").append(rest);
  return out;
}

bool next_listing_line(dos::text_reader& reader, char (&buffer)[kListingLineBuffer]) {
  if (!reader.gets(buffer, kListingLineBuffer)) return false;
  std::size_t n = std::strlen(buffer);
  if (n > 0 && buffer[n - 1] == '\n') buffer[n - 1] = '\0';
  return true;
}
