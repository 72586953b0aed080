// The block reader against the line reader it stands in for: the same lines, byte for byte,
// for every line buffer and wherever a block ends; and a search finds exactly the lines
// that hold the text when they are read one by one.
#include "dos_blocks.h"

#include <random>
#include <vector>

#include "gets_lines.h"
#include "temp_tree.h"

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

std::vector<std::string> holding(const std::vector<read_line>& lines, const std::string& text, dos::letter_case how) {
  std::vector<std::string> out;
  bool fold = how == dos::letter_case::ignored;
  for (const read_line& l : lines)
    if ((fold ? upper(l.text) : l.text).find(fold ? upper(text) : text) != std::string::npos) out.push_back(l.text);
  return out;
}

std::vector<std::string> holding_by_blocks(const std::string& path, std::size_t size, std::size_t block,
                                           const std::string& text, dos::letter_case how) {
  dos::block_reader r(size, block);
  EXPECT_TRUE(r.open(path));
  dos::text_search search(text, how);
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
  const std::string alphabet = "aaaabbb\r\r\n\n\n";
  using dos::letter_case;
  const std::pair<const char*, letter_case> searches[] = {
      {"ab", letter_case::exact}, {"ba\r", letter_case::exact}, {"bbbb", letter_case::exact},
      {"ab", letter_case::ignored}, {"aB", letter_case::ignored}};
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
      for (auto [text, how] : searches)
        ASSERT_EQ(holding_by_blocks("list.txt", size, block, text, how), holding(lines, text, how))
            << "text " << testing::PrintToString(std::string(text));
    }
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
    for (std::size_t block : {std::size_t{1}, std::size_t{5}, std::size_t{509}, std::size_t{512}, std::size_t{65536}}) {
      EXPECT_EQ(holding_by_blocks("list.txt", 512, block, c.text, dos::letter_case::exact), c.lines) << block;
      EXPECT_EQ(holding(by_gets("list.txt", 512), c.text, dos::letter_case::exact), c.lines);
    }
  }
}

TEST(TextSearch, IgnoringCaseFoldsOnlyTheAsciiLetters) {
  dos::text_search s("game.z", dos::letter_case::ignored);
  std::string hay = "xx Game.Zip GAME.ZIP";
  EXPECT_EQ(s.find(hay.data(), hay.data() + hay.size()) - hay.data(), 3);
  std::string other = "G\xC1ME.ZIP gam e.zip GAME,ZIP";  // no byte of 0x80 or more is a letter
  EXPECT_EQ(s.find(other.data(), other.data() + other.size()), other.data() + other.size());
  dos::text_search exact("GAME", dos::letter_case::exact);
  EXPECT_EQ(exact.find(hay.data(), hay.data() + hay.size()) - hay.data(), 12);

  // Against a plain scan, on places long enough for the sixteen-place steps and their tail,
  // with texts taken from the place (case changed at random) as often as made up.
  std::mt19937 rng(7);
  auto flip = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
  for (int n = 0; n < 4000; ++n) {
    std::string h, t;
    for (std::size_t i = rng() % 120; i > 0; --i) h += "aAbB.\xE1"[rng() % 6];
    std::size_t len = 1 + rng() % 20;
    if (n % 2 == 0 && h.size() >= len) {
      t = h.substr(rng() % (h.size() - len + 1), len);
      for (char& c : t)
        if (rng() % 2) c = flip(c);
    } else {
      for (std::size_t i = 1 + rng() % 4; i > 0; --i) t += "aAbB."[rng() % 5];
    }
    for (dos::letter_case how : {dos::letter_case::exact, dos::letter_case::ignored}) {
      dos::text_search search(t, how);
      std::size_t want = how == dos::letter_case::exact ? h.find(t) : upper(h).find(upper(t));
      const char* got = search.find(h.data(), h.data() + h.size());
      ASSERT_EQ(want == std::string::npos ? h.size() : want, static_cast<std::size_t>(got - h.data()))
          << testing::PrintToString(h) << " " << t;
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
