// The block reader against the line reader it stands in for: the same lines, byte for byte,
// for every line buffer and wherever a block ends; and a search finds exactly the lines
// that hold the text when they are read one by one, with each scan this CPU runs.
#include "dos_blocks.h"

#include <algorithm>
#include <random>
#include <vector>

#include "gets_lines.h"
#include "in_temp_tree.h"

namespace {

std::vector<read_line> by_blocks(const std::string& path, std::size_t size, std::size_t block) {
  dos::block_reader r(size, block);
  EXPECT_TRUE(r.open(path));
  std::vector<read_line> out;
  std::string_view line;
  while (r.next(line)) out.push_back({std::string(line), r.line_ended()});
  EXPECT_FALSE(r.next(line)) << "the end stays the end";
  return out;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

char flip(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

// A text of `length` bytes: half the time a piece of the input with its case changed here
// and there (so it is found, ignoring case), else made up from the alphabet.
std::string some_text(std::mt19937& rng, const std::string& input, const std::string& alphabet, std::size_t length) {
  std::string t;
  if (rng() % 2 == 0 && input.size() >= length) {
    t = input.substr(rng() % (input.size() - length + 1), length);
    for (char& c : t)
      if (rng() % 4 == 0) c = flip(c);
  } else {
    for (std::size_t i = 0; i < length; ++i) t += alphabet[rng() % alphabet.size()];
  }
  return t;
}

std::vector<std::string> holding(const std::vector<read_line>& lines, const std::string& text, dos::letter_case how) {
  std::vector<std::string> out;
  bool fold = how == dos::letter_case::ignored;
  for (const read_line& l : lines)
    if ((fold ? upper(l.text) : l.text).find(fold ? upper(text) : text) != std::string::npos) out.push_back(l.text);
  return out;
}

// The scans this CPU runs (with AVX2: all three), each tested on its own.
std::vector<dos::search_code> scans() {
  std::vector<dos::search_code> v;
  for (dos::search_code c : {dos::search_code::avx2, dos::search_code::sse2, dos::search_code::plain})
    if (dos::text_search::runs(c)) v.push_back(c);
  return v;
}

std::vector<std::string> holding_by_blocks(const std::string& path, std::size_t size, std::size_t block,
                                           const std::string& text, dos::letter_case how,
                                           dos::search_code code = dos::search_code::best) {
  dos::block_reader r(size, block);
  EXPECT_TRUE(r.open(path));
  dos::text_search search(text, how, code);
  std::vector<std::string> out;
  std::string_view line;
  while (r.next_holding(search, line)) out.emplace_back(line);
  return out;
}

const std::string x510(510, 'x'), x511(511, 'x'), x512(512, 'x');

// Inputs around every rule: line ends, a CR next to the 511th character, Ctrl-Z, NUL.
const std::vector<std::pair<const char*, std::string>> kInputs = {
    {"empty file", ""},
    {"crlf", "one\r\ntwo\r\n"},
    {"lf", "one\ntwo\n"},
    {"no final end", "one\r\ntwo"},
    {"ctrl-z in the middle", "one\r\ntw\x1Ao\r\nthree\r\n"},
    {"ctrl-z first", "\x1A" "one\r\n"},
    {"cr before ctrl-z", "one\r\x1A"},
    {"empty lines", "\r\n\n\r\nx\r\n"},
    {"lone cr kept", "a\rb\r\n"},
    {"cr cr lf", "a\r\r\nb"},
    {"cr at the very end", "a\r"},
    {"only a cr", "\r"},
    {"nul inside a line", std::string("ab\0cd\r\nef\r\n", 11)},
    {"600 characters", std::string(600, 'x') + "\r\nend\r\n"},
    {"511 then lf", x511 + "\nnext\n"},
    {"511 then crlf", x511 + "\r\nnext\r\n"},
    {"510 then crlf", x510 + "\r\nnext\r\n"},
    {"510 then lf", x510 + "\nnext\n"},
    {"510 then lone cr", x510 + "\ry\r\n"},
    {"510 then cr at the end", x510 + "\r"},
    {"510 then cr ctrl-z", x510 + "\r\x1A"},
    {"512 then crlf", x512 + "\r\n"},
    {"1022 then crlf", std::string(1022, 'x') + "\r\n"},
    {"1021 then crlf", std::string(1021, 'x') + "\r\n"},
    {"crlf straddling twice", x510 + "\r\n" + x511 + "\r\n" + x512 + "\r\nz"},
    {"long line without end", std::string(1500, 'y')},
};

class BlockReader : public TempTree {};

TEST_F(BlockReader, GivesTheLinesOfTheLineReaderWhereverABlockEnds) {
  for (const auto& [what, content] : kInputs) {
    SCOPED_TRACE(what);
    write("list.txt", content);
    std::vector<read_line> expected = by_gets("list.txt", 512);
    for (std::size_t block = 1; block <= content.size() + 1; ++block)
      ASSERT_EQ(by_blocks("list.txt", 512, block), expected) << "block " << block;
    ASSERT_EQ(by_blocks("list.txt", 512, dos::block_reader::kDefaultBlock), expected);
  }
}

TEST_F(BlockReader, RandomInputsEveryLineBufferAndBlock) {
  std::mt19937 rng(20240611);
  // Letters in both cases, bytes that an OR with 0x20 would make into others (@ into `,
  // [ into {, 0xC1 into 0xE1) but that no case folding touches, and line ends often
  // enough for short lines.
  const std::string alphabet = "aaaabbbAB@`[{\xC1\xE1\x80\r\r\n\n\n";
  for (int n = 0; n < 120; ++n) {
    std::string content;
    std::size_t len = rng() % 1400;
    for (std::size_t i = 0; i < len; ++i) {
      unsigned r = rng() % 1000;
      content += r == 0 ? '\x1A' : r == 1 ? '\0' : alphabet[r % alphabet.size()];
    }
    // Long runs put the piece boundaries of 512 to work as well.
    if (n % 3 == 0) content.insert(rng() % (content.size() + 1), std::string(500 + rng() % 30, 'b'));
    write("list.txt", content);
    for (std::size_t size : {std::size_t{512}, std::size_t{2}, std::size_t{7}}) {
      std::size_t block = 1 + rng() % 700;
      SCOPED_TRACE(testing::Message() << "input " << n << " size " << size << " block " << block);
      std::vector<read_line> lines = by_gets("list.txt", size);
      ASSERT_EQ(by_blocks("list.txt", size, block), lines);
      // Every length up to past the sixteen of a vector; half the texts come from the input.
      for (std::size_t length = 1; length <= 17; ++length) {
        std::string text = some_text(rng, content, alphabet, length);
        auto how = rng() % 2 ? dos::letter_case::ignored : dos::letter_case::exact;
        for (dos::search_code code : scans())
          ASSERT_EQ(holding_by_blocks("list.txt", size, block, text, how, code), holding(lines, text, how))
              << "text " << testing::PrintToString(text) << " ignoring case " << (how == dos::letter_case::ignored)
              << " scan " << static_cast<int>(code);
      }
    }
  }
}

TEST_F(BlockReader, FindsATextWhereverABlockEndsInIt) {
  // Texts of each length at the start, in the middle and at the end of lines, once with
  // its case changed, and cut by a line end where it must not be found; every block size
  // puts a block's end at every byte of each.
  const std::string word = "JOKERVELKHITTAPEQQXQQNEVERJOKERV";
  for (std::size_t n : {1, 2, 3, 8, 15, 16, 17, 32}) {
    std::string text = word.substr(0, n);
    std::string other = text;
    for (char& c : other) c = flip(c);
    std::string content = text + std::string(150, '.') + text + "\r\n" + std::string(130, 'x') + other +
                          std::string(40, 'y') + "\r\n" + text.substr(0, n / 2) + "\r\n" + text.substr(n / 2) +
                          std::string(90, 'z') + text + "\r\nlast";
    write("list.txt", content);
    std::vector<read_line> lines = by_gets("list.txt", 512);
    for (auto how : {dos::letter_case::exact, dos::letter_case::ignored})
      for (dos::search_code code : scans())
        for (std::size_t block = 1; block <= content.size() + 1; ++block)
          ASSERT_EQ(holding_by_blocks("list.txt", 512, block, text, how, code), holding(lines, text, how))
              << "length " << n << " ignoring case " << (how == dos::letter_case::ignored) << " scan "
              << static_cast<int>(code) << " block " << block;
  }
}

TEST_F(BlockReader, SearchFindsOnlyWhatALineHolds) {
  using V = std::vector<std::string>;
  const std::string x509(509, 'x');  // a "GA" after it ends the first piece
  const std::string hit_piece = std::string(505, 'x') + "GAME" + "yy";
  struct {
    const char* what;
    std::string content;
    const char* text;
    V lines;
  } cases[] = {
      {"across the piece boundary of a long line", x509 + "GAME\r\n", "GAME", {}},
      {"in the later piece of a long line", x509 + "GAME GAME\r\n", "GAME", {"ME GAME"}},
      {"judged by the piece it lies in", hit_piece + "zz\r\n", "GAME", {hit_piece}},
      {"across a line end", "ONE GA\r\nME TWO\r\n", "GAME", {}},
      {"across a lone CR it stays in the line", "ONE GA\rME\r\n", "GA\rME", {"ONE GA\rME"}},
      {"after a NUL it is not in the line", std::string("ONE\0GAME\r\nGAME\r\n", 16), "GAME", {"GAME"}},
      {"after a Ctrl-Z it is not in the file", "ONE\r\n\x1AGAME\r\n", "GAME", {}},
      {"every line for the empty text", "a\r\n\r\nb", "", {"a", "", "b"}},
      {"each holding line once", "GAME GAME\r\nxx\r\nGAMEGAME", "GAME", {"GAME GAME", "GAMEGAME"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    write("list.txt", c.content);
    EXPECT_EQ(holding(by_gets("list.txt", 512), c.text, dos::letter_case::exact), c.lines);
    for (std::size_t block : {std::size_t{1}, std::size_t{5}, std::size_t{509}, std::size_t{512}, std::size_t{65536}})
      for (dos::search_code code : scans())
        EXPECT_EQ(holding_by_blocks("list.txt", 512, block, c.text, dos::letter_case::exact, code), c.lines)
            << "block " << block << " scan " << static_cast<int>(code);
  }
}

TEST(TextSearch, IgnoringCaseFoldsOnlyTheAsciiLetters) {
  // Padded so that the vector steps meet them, not only the tail.
  const std::string pad(200, '.');
  std::string hay = pad + "xx Game.Zip GAME.ZIP" + pad;
  // No byte of 0x80 or more is a letter, nor are @ and [ (an OR with 0x20 gives ` and {).
  std::string other = pad + "G\xC1ME.ZIP gam e.zip GAME,ZIP G\xE1ME.ZIP" + pad;
  std::string signs = pad + "`x{ @X[" + pad;
  auto at = [](const dos::text_search& s, const std::string& h) {
    return static_cast<std::size_t>(s.find(h.data(), h.data() + h.size()) - h.data());
  };
  for (dos::search_code code : scans()) {
    SCOPED_TRACE(static_cast<int>(code));
    EXPECT_EQ(at(dos::text_search("game.z", dos::letter_case::ignored, code), hay), pad.size() + 3);
    EXPECT_EQ(at(dos::text_search("GAME", dos::letter_case::exact, code), hay), pad.size() + 12);
    EXPECT_EQ(at(dos::text_search("game.z", dos::letter_case::ignored, code), other), other.size());
    EXPECT_EQ(at(dos::text_search("@x[", dos::letter_case::ignored, code), signs), pad.size() + 4);
    EXPECT_EQ(at(dos::text_search("`X{", dos::letter_case::ignored, code), signs), pad.size());
  }
}

TEST(TextSearch, RunsTheScanItIsGiven) {
  for (dos::search_code code : scans()) EXPECT_EQ(dos::text_search("x", dos::letter_case::exact, code).code(), code);
  EXPECT_TRUE(dos::text_search::runs(dos::search_code::plain));
#if defined(__x86_64__)
  EXPECT_TRUE(dos::text_search::runs(dos::search_code::sse2)) << "every x86-64 has SSE2";
  dos::search_code best = dos::text_search("x", dos::letter_case::exact).code();
  EXPECT_EQ(best, dos::text_search::runs(dos::search_code::avx2) ? dos::search_code::avx2 : dos::search_code::sse2);
#endif
}

// The first place of t in h, or h's size (ignoring the case of A to Z when folded).
std::size_t plain_find(const std::string& h, const std::string& t, dos::letter_case how) {
  std::size_t at = how == dos::letter_case::exact ? h.find(t) : upper(h).find(upper(t));
  return at == std::string::npos ? h.size() : at;
}

TEST(TextSearch, EveryScanAgainstAPlainSearch) {
  // Places long enough for several steps of 128 and every tail, texts of every length up
  // to 20 taken from the place (case changed at random) as often as made up, found from
  // every start; and the same with a stop byte put in at random. Each place lies in memory
  // of its own size, so the sanitizers see a read past its end.
  std::mt19937 rng(7);
  const std::string alphabet = std::string("aAbBzZ.@`\xE1\xC1\x80\x1A", 13) + '\0';
  for (int n = 0; n < 3000; ++n) {
    std::string h;
    for (std::size_t i = rng() % 700; i > 0; --i) h += alphabet[rng() % (n % 3 == 0 ? 6 : alphabet.size())];
    std::string t = some_text(rng, h, alphabet, 1 + rng() % 20);
    char stop = alphabet[rng() % alphabet.size()];
    if (rng() % 2 == 0 && !h.empty()) h[rng() % h.size()] = stop;
    std::size_t from = h.empty() ? 0 : rng() % h.size();
    std::vector<char> bytes(h.begin(), h.end());
    const char* first = bytes.data() + from;
    const char* last = bytes.data() + bytes.size();
    for (dos::letter_case how : {dos::letter_case::exact, dos::letter_case::ignored}) {
      std::string rest = h.substr(from);
      std::size_t want = plain_find(rest, t, how);
      std::size_t stop_at = std::min(want, std::min(rest.find(stop), rest.size()));
      for (dos::search_code code : scans()) {
        dos::text_search search(t, how, code);
        ASSERT_EQ(static_cast<std::size_t>(search.find(first, last) - first), want)
            << testing::PrintToString(rest) << " " << testing::PrintToString(t) << " scan " << static_cast<int>(code);
        ASSERT_EQ(static_cast<std::size_t>(search.find_or_stop(first, last, stop) - first), stop_at)
            << testing::PrintToString(rest) << " " << testing::PrintToString(t) << " stop " << int(stop) << " scan "
            << static_cast<int>(code);
      }
    }
  }
}

TEST_F(BlockReader, OpensCaseInsensitivelyAndRefusesWhatIsNoTextFile) {
  write("drive_c/LIST/Files.Bbs", "a b c\r\n");
  dos::block_reader r;
  EXPECT_TRUE(r.open("C:\\LIST\\FILES.BBS"));
  std::string_view line;
  ASSERT_TRUE(r.next(line));
  EXPECT_EQ(line, "a b c");
  EXPECT_FALSE(r.open("C:\\LIST\\NONE.BBS"));
  EXPECT_FALSE(r.next(line)) << "a failed open leaves nothing to read";
  EXPECT_FALSE(r.open("C:\\LIST\\")) << "a folder is no text file";
  EXPECT_FALSE(r.is_open());
}

}  // namespace
