/*
 * Splits listing lines into name, second word and rest, and answers whether a file is named in a
 * listing or present in the restore directory. The first byte decides between comment and file
 * line, and the reading flags adjust that and may mark a line skipped. The walkers fetch text from
 * a block reader and pass it to read_listing_line, whose views point into that text.
 */
#include "listing_rules.h"

#include <cctype>
#include <cerrno>

#include "dos_name.h"

namespace {

bool starts_file_line(unsigned char c, reading rules) {
  // A leading blank, control byte or byte from 0x80 up makes the line a comment.
  if (c >= 0x21 && c <= 0x7E) return true;
  return c == 0x7F && rules.del_starts_file;
}

// The next word from pos on, skipping leading blanks; pos ends up on the blank after it
// (or the end). Only the blank separates words.
std::string_view next_word(std::string_view line, std::size_t& pos) {
  while (pos < line.size() && line[pos] == ' ') ++pos;
  std::size_t start = pos;
  while (pos < line.size() && line[pos] != ' ') ++pos;
  return line.substr(start, pos - start);
}

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

}  // namespace

std::string listing_line::upper_name() const { return upper(name); }

std::string listing_line::description() const {
  std::string d;
  if (second.empty() || rest.empty()) return d;
  d.reserve(second.size() + 1 + rest.size());
  d.append(second).append(" ").append(rest);
  return d;
}

listing_line read_listing_line(std::string_view line, reading rules) {
  listing_line out;
  out.text = line;
  if (line.empty() || !starts_file_line(static_cast<unsigned char>(line[0]), rules)) return out;
  out.kind = line_kind::file;
  std::size_t pos = 0;
  out.name = next_word(line, pos);
  out.second = next_word(line, pos);
  // pos stands on the blank ending the second word. "GAME.ZIP 12345 ~~A game~old" gives the rest
  // "A game"; a line ending at that blank gives an empty rest.
  if (pos < line.size()) {
    std::string_view rest = line.substr(pos + 1);  // after the blank that ends the second word
    std::size_t lead = rest.find_first_not_of('~');
    rest = lead == std::string_view::npos ? std::string_view() : rest.substr(lead);
    out.rest = rest.substr(0, rest.find('~'));
  }
  // The parts stay filled in on a skipped line; only its kind changes.
  if ((out.second.empty() || out.rest.empty()) && rules.needs_description) out.kind = line_kind::skipped;
  return out;
}

bool next_listing_line(dos::block_reader& reader, reading rules, listing_line& line) {
  std::string_view text;
  if (!reader.next(text)) return false;
  line = read_listing_line(text, rules);
  return true;
}

bool next_listing_line(dos::block_reader& reader, const dos::text_search& holding, reading rules,
                       listing_line& line) {
  std::string_view text;
  if (!reader.next_holding(holding, text)) return false;
  line = read_listing_line(text, rules);
  return true;
}

bool listing_names_file(std::string_view path, std::string_view name, int* open_error) {
  dos::block_reader reader;
  bool opened = reader.open(path);
  if (open_error != nullptr) *open_error = opened ? 0 : errno;
  if (!opened) return false;
  // The search only narrows the lines: the name may also occur in a description, so the first word
  // is still compared whole below.
  dos::text_search holding(name, dos::letter_case::ignored);
  std::string wanted = upper(name);
  bool found = false;
  listing_line line;
  while (next_listing_line(reader, holding, kNameReading, line))
    if (line.kind == line_kind::file && line.upper_name() == wanted) found = true;
  return found;
}

restore_dir::restore_dir(std::string_view rest_path) : restore_dir(rest_path, dos::name_start(rest_path)) {}

// For "C:\FILES\REST" the index covers "C:\FILES\" and lead_ is "REST", so asking for A.ZIP looks
// up RESTA.ZIP. With a closing backslash lead_ is empty.
restore_dir::restore_dir(std::string_view rest_path, std::size_t lead)
    : index_(rest_path.substr(0, lead)), lead_(rest_path.substr(lead)) {}

bool restore_dir::contains(std::string_view name) const { return index_.contains(lead_ + std::string(name)); }

std::optional<std::uint64_t> restore_dir::find(std::string_view name) const {
  return index_.find(lead_ + std::string(name));
}
