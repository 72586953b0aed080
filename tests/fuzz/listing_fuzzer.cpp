// A listing of any bytes: the block reader gives the line reader's lines for any line
// buffer and block size, its search (with any scan this CPU runs) gives exactly the lines
// that hold the text when read one by one, the search itself finds the first place of the
// text (or of a Ctrl-Z) in the raw bytes as a plain search does, and the reading rules
// split every line into parts of that line.
#include <algorithm>
#include <vector>

#include "fuzz_input.h"
#include "gets_lines.h"
#include "listing_rules.h"

namespace {

bool holds(const std::string& line, std::string_view text, dos::letter_case how) {
  if (how == dos::letter_case::exact) return line.find(text) != std::string::npos;
  return fuzz::ascii_upper(line).find(fuzz::ascii_upper(text)) != std::string::npos;
}

std::size_t first_place(std::string_view bytes, std::string_view text, dos::letter_case how) {
  std::size_t at = how == dos::letter_case::exact ? bytes.find(text) : fuzz::ascii_upper(bytes).find(fuzz::ascii_upper(text));
  return at == std::string_view::npos ? bytes.size() : at;
}

std::vector<dos::search_code> scans() {
  std::vector<dos::search_code> v;
  for (dos::search_code c : {dos::search_code::avx2, dos::search_code::sse2, dos::search_code::plain})
    if (dos::text_search::runs(c)) v.push_back(c);
  return v;
}

bool inside(std::string_view part, std::string_view whole) {
  return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

void check_rules(std::string_view text, reading rules) {
  listing_line l = read_listing_line(text, rules);
  FUZZ_CHECK(l.text == text);
  auto first = text.empty() ? 0 : static_cast<unsigned char>(text[0]);
  bool starts = (first >= 0x21 && first <= 0x7E) || (first == 0x7F && rules.del_starts_file);
  FUZZ_CHECK((l.kind == line_kind::comment) == !starts);
  FUZZ_CHECK(inside(l.name, text) && inside(l.second, text) && inside(l.rest, text));
  FUZZ_CHECK(l.name.find(' ') == std::string_view::npos && l.second.find(' ') == std::string_view::npos);
  FUZZ_CHECK(l.rest.find('~') == std::string_view::npos);
  FUZZ_CHECK(l.listing_text().size() <= kListingTextWidth);
  if (l.kind != line_kind::comment) FUZZ_CHECK(!l.name.empty() && l.name.data() == text.data());
  if (l.kind == line_kind::file && rules.needs_description) FUZZ_CHECK(!l.second.empty() && !l.rest.empty());
  std::string d = l.description();
  FUZZ_CHECK(d.empty() || d == std::string(l.second) + " " + std::string(l.rest));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::input in(data, size);
  std::uint8_t shape = in.byte();
  // Mostly the door's own buffer, sometimes a tiny one that cuts every line into pieces.
  std::size_t line_buffer = shape & 1 ? 2 + shape / 2 % 30 : dos::block_reader::kDefaultLineBuffer;
  std::size_t block = 1 + in.u16() % 2048;
  std::uint8_t choice = in.byte();
  auto how = choice & 1 ? dos::letter_case::ignored : dos::letter_case::exact;
  const std::vector<dos::search_code> codes = scans();
  dos::search_code code = codes[(choice >> 1) % codes.size()];
  std::string_view text = in.piece(20);
  std::string_view bytes = in.rest();
  fuzz::memory_file listing(bytes);

  std::vector<read_line> lines = by_gets(listing.path(), line_buffer);
  FUZZ_CHECK(dos::text_reader(listing.path()).is_open());
  {
    dos::block_reader r(line_buffer, block);
    FUZZ_CHECK(r.open(listing.path()));
    std::string_view l;
    std::size_t n = 0;
    while (r.next(l)) {
      FUZZ_CHECK(n < lines.size() && lines[n] == (read_line{std::string(l), r.line_ended()}));
      ++n;
    }
    FUZZ_CHECK(n == lines.size());
    FUZZ_CHECK(!r.next(l));
  }
  {
    dos::block_reader r(line_buffer, block);
    FUZZ_CHECK(r.open(listing.path()));
    dos::text_search search(text, how, code);
    std::string_view l;
    for (const read_line& want : lines) {
      if (!holds(want.text, text, how)) continue;
      FUZZ_CHECK(r.next_holding(search, l));
      FUZZ_CHECK(l == want.text);
    }
    FUZZ_CHECK(!r.next_holding(search, l));
  }

  {
    // In memory of its own size, so that a read past the end is seen.
    std::vector<char> own(bytes.begin(), bytes.end());
    const char* first = own.data();
    const char* last = own.data() + own.size();
    std::size_t want = first_place(bytes, text, how);
    std::size_t or_stop = std::min(want, std::min(bytes.find('\x1A'), bytes.size()));
    for (dos::search_code c : codes) {
      dos::text_search search(text, how, c);
      FUZZ_CHECK(static_cast<std::size_t>(search.find(first, last) - first) == want);
      FUZZ_CHECK(static_cast<std::size_t>(search.find_or_stop(first, last, '\x1A') - first) == or_stop);
    }
  }

  for (const read_line& l : lines)
    for (reading rules : {kBrowserReading, kNameReading, kKeywordReading}) check_rules(l.text, rules);

  // The upload's duplicate check: a file line of that name, whatever the case.
  bool named = false;
  std::string wanted = fuzz::ascii_upper(text);
  for (const read_line& l : by_gets(listing.path(), dos::block_reader::kDefaultLineBuffer)) {
    listing_line f = read_listing_line(l.text, kNameReading);
    named = named || (f.kind == line_kind::file && fuzz::ascii_upper(f.name) == wanted);
  }
  FUZZ_CHECK(listing_names_file(listing.path(), text) == named);
  return 0;
}
