/*
 * Turns the result of a transfer into one log line and back. format_line lays the numbers out in
 * columns; parse_line splits at blanks, checks the shape and the unit words, then cuts the name
 * out of the original line by position. One letter table serves both success_letter and
 * went_through, so a row added there is known to both.
 */
#include "dsz_log.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <vector>

namespace dszlog {

namespace {

struct letter_row {
  protocol p;
  direction d;
  char letter;
};

// Upper case for a file sent to the caller, lower case for one received from the caller.
constexpr letter_row kLetters[] = {
    {protocol::zmodem, direction::sent, 'Z'},     {protocol::zmodem, direction::received, 'z'},
    {protocol::ymodem, direction::sent, 'B'},     {protocol::ymodem, direction::received, 'b'},
    {protocol::xmodem, direction::sent, 'X'},     {protocol::xmodem, direction::received, 'x'},
};

struct token {
  std::string_view text;
  std::size_t begin;
};

std::vector<token> tokens(std::string_view line) {
  std::vector<token> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) out.push_back({line.substr(start, i - start), start});
  }
  return out;
}

template <typename T>
bool number(std::string_view text, T& value) {
  // The whole word must be the number: "12x" is refused, and so is "-1" for the unsigned fields,
  // while serial, an int, takes it.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

char success_letter(protocol p, direction d) {
  for (const auto& row : kLetters)
    if (row.p == p && row.d == d) return row.letter;
  // kFailed has no row in the table, so a pair without a row gives a letter that went_through
  // refuses.
  return kFailed;
}

bool went_through(char letter) {
  for (const auto& row : kLetters)
    if (row.letter == letter) return true;
  return false;
}

std::string format_line(const entry& e) {
  std::string name = e.name.substr(0, e.name.find_first_of("\r\n"));
  // The widths are minimums, and with every number at its longest the head is 93 characters. The
  // name is added afterwards, so its length does not count against this buffer.
  char head[160];
  std::snprintf(head, sizeof head, "%c %6" PRIu64 " %5" PRIu32 " bps %4" PRIu32 " cps %3" PRIu32 " errors %5" PRIu32 " %4" PRIu32 " ",
                e.letter, e.bytes, e.bps, e.cps, e.errors, e.flows, e.block);
  return head + name + " " + std::to_string(e.serial);
}

std::optional<entry> parse_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  std::vector<token> t = tokens(line);
  // letter bytes bps "bps" cps "cps" errors "errors" flows block name... serial
  if (t.size() < 12 || t[0].text.size() != 1 || t[0].begin != 0) return std::nullopt;
  if (t[3].text != "bps" || t[5].text != "cps" || t[7].text != "errors") return std::nullopt;
  entry e;
  e.letter = t[0].text[0];
  if (!number(t[1].text, e.bytes) || !number(t[2].text, e.bps) || !number(t[4].text, e.cps) ||
      !number(t[6].text, e.errors) || !number(t[8].text, e.flows) || !number(t[9].text, e.block) ||
      !number(t.back().text, e.serial))
    return std::nullopt;
  // A name such as "MY GAME.ZIP" makes 13 words. Taking the span from the eleventh word up to the
  // last one keeps the blanks inside the name as they were.
  std::size_t name_begin = t[10].begin;
  std::size_t name_end = t.back().begin - 1;  // the blank before the serial number
  e.name = std::string(line.substr(name_begin, name_end - name_begin));
  while (!e.name.empty() && e.name.back() == ' ') e.name.pop_back();
  return e;
}

}  // namespace dszlog
