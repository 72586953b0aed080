/*
 * Checks how lines of a file listing are sorted into comments, files and skipped lines, and what
 * name and description a file line gives. The same lines are read under two sets of rules: the
 * browser's, which needs a description and lets 0x7F start a file line, and the one for reading by
 * name, which does neither. A table fixes single lines, the ListingFile tests run whole files
 * through the line walk, the duplicate check and the text search, and random lines check what must
 * hold for any input.
 */
#include "listing_rules.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "temp_tree.h"

namespace {

// One line with its outcome under both rules. name is expected in upper case and is compared only
// where the line is a file line; description only where the browser takes it as one.
struct rule_case {
  const char* what;
  std::string line;
  line_kind browser;       // outcome for the browser
  line_kind by_name;       // outcome for queueing by name and the other readers
  const char* name;        // for file lines
  const char* description; // for the browser's file lines
};

const line_kind C = line_kind::comment, F = line_kind::file, S = line_kind::skipped;

// For the browser a description is a second word, a blank and something after it. Tildes work on
// that last part: in "Great ~~shown~hidden" the leading two are dropped and the next one cuts,
// leaving "Great shown". If nothing is left, as with "Great ~~~", the line is skipped. A tilde in
// the name is kept.
const std::vector<rule_case> kCases = {
    {"lower-case name, two blanks, two words", "game.zip  Space shooter", F, F, "GAME.ZIP", "Space shooter"},
    {"a single word after the name", "GAME.ZIP  Shooter", S, F, "GAME.ZIP", ""},
    {"a name alone", "GAME.ZIP", S, F, "GAME.ZIP", ""},
    {"second word ends the line with a blank", "GAME.ZIP  Shooter ", S, F, "GAME.ZIP", ""},
    {"size and date keep their spacing", "GAME.ZIP   12345  07-05-93  Great  game", F, F, "GAME.ZIP",
     "12345  07-05-93  Great  game"},
    {"a tilde cuts the description", "GAME.ZIP Great game~hidden text", F, F, "GAME.ZIP", "Great game"},
    {"tildes at the start of the remainder are dropped", "GAME.ZIP Great ~~shown~hidden", F, F, "GAME.ZIP",
     "Great shown"},
    {"a remainder of tildes only", "GAME.ZIP Great ~~~", S, F, "GAME.ZIP", ""},
    {"a tab is part of a word", "ODD\tNAME.ZIP two words", F, F, "ODD\tNAME.ZIP", "two words"},
    {"leading blank: continuation line", "  GAME.ZIP  Space shooter", C, C, "", ""},
    {"leading tab", "\tGAME.ZIP  Space shooter", C, C, "", ""},
    {"box-drawing first character", "\xB3 GAME.ZIP  Space shooter", C, C, "", ""},
    {"corner first character", "\xDA\xC4\xC4\xC4\xBF", C, C, "", ""},
    {"empty line", "", C, C, "", ""},
    {"0x7F starts a file line for the browser only", "\x7FODD.ZIP some text", F, C, "\x7FODD.ZIP", "some text"},
    {"punctuation first", "!READ.ME  first look", F, F, "!READ.ME", "first look"},
    {"tilde as the first character", "~TILDE.ZIP two words", F, F, "~TILDE.ZIP", "two words"},
};

TEST(ListingRules, TableOfLines) {
  for (const rule_case& c : kCases) {
    SCOPED_TRACE(c.what);
    listing_line b = read_listing_line(c.line, kBrowserReading);
    EXPECT_EQ(b.kind, c.browser);
    // Comments and skipped lines have no name or description to compare, which is why their rows
    // leave those empty.
    if (c.browser == F) {
      EXPECT_EQ(b.upper_name(), c.name);
      EXPECT_EQ(b.description(), c.description);
      EXPECT_EQ(b.listing_text(), c.line.substr(0, 79));
    }
    listing_line n = read_listing_line(c.line, kNameReading);
    EXPECT_EQ(n.kind, c.by_name);
    if (c.by_name == F) {
      EXPECT_EQ(n.upper_name(), c.name);
    }
  }
}

TEST(ListingRules, ListingTextIsTheFirst79CharactersOfTheWholeLine) {
  std::string line = "LONG.ZIP " + std::string(200, 'x') + " end";
  listing_line l = read_listing_line(line, kBrowserReading);
  ASSERT_EQ(l.kind, F);
  EXPECT_EQ(l.listing_text(), line.substr(0, 79));
  // The cut at 79 is for the listing text alone: the line has 9 + 200 + 4 = 213 characters, and
  // all 204 after "LONG.ZIP " stay in the description.
  EXPECT_EQ(l.description().size(), line.size() - 9);
}

class ListingFile : public ::testing::Test {
 protected:
  harness::temp_tree tree{"rules"};
  std::filesystem::path dir = tree.root();
  // Writes the bytes as a listing and returns the lines the walk finds. Each text is copied into a
  // string because the next call fills the same line again.
  std::vector<std::string> read_all(const std::string& bytes) {
    std::string path = (dir / "FILES.BBS").string();
    std::ofstream(path, std::ios::binary) << bytes;
    dos::block_reader r;
    // Not an ASSERT, which GoogleTest allows only in functions that return void.
    EXPECT_TRUE(r.open(path));
    std::vector<std::string> out;
    listing_line line;
    while (next_listing_line(r, kBrowserReading, line)) out.emplace_back(line.text);
    return out;
  }
};

TEST_F(ListingFile, DosTextWithCtrlZAndALongLineInPieces) {
  // Longer than the 511 characters taken at once, so it must arrive as two lines of 511 and 89
  // characters.
  std::string long_line = "BIG.ZIP " + std::string(592, 'y');  // 600 characters
  auto lines = read_all("ONE.ZIP  first file\r\n" + long_line + "\r\n\r\nTWO.ZIP  second file\r\n\x1A" "GHOST.ZIP junk\r\n");
  // Five lines: the long one counts twice, the empty one is kept, and nothing after the Ctrl-Z is
  // read.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "ONE.ZIP  first file");
  EXPECT_EQ(lines[1], long_line.substr(0, 511));
  EXPECT_EQ(lines[2], long_line.substr(511));  // the rest comes as a line of its own
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "TWO.ZIP  second file");
  // The rest of a long line is read by the same rules: here a file line without a description.
  EXPECT_EQ(read_listing_line(lines[2], kBrowserReading).kind, S);
}

// The upload's duplicate check: the first word of a file line, in any case, and nothing else.
TEST_F(ListingFile, NamesFileOnlyByTheFirstWordOfAFileLine) {
  // Fills the first piece exactly, so the text appended to it in the table begins the next piece
  // and counts as the first word of a line.
  const std::string first_piece = "LONG.ZIP " + std::string(502, 'x');  // 511 characters
  struct {
    const char* what;
    std::string listing;
    bool found;
  } cases[] = {
      {"upper case", "GAME.ZIP  Space shooter\r\n", true},
      {"lower case in the listing", "ONE.ZIP first\r\ngame.zip  Space shooter\r\n", true},
      {"a name alone, no line end", "ONE.ZIP first\r\nGame.Zip", true},
      {"the second word", "ONE.ZIP GAME.ZIP\r\n", false},
      {"a longer name", "GAME.ZIPX  other\r\nXGAME.ZIP  other\r\n", false},
      {"a tab is part of the word", "GAME.ZIP\tSpace shooter\r\n", false},
      {"a continuation line", " GAME.ZIP  Space shooter\r\n", false},
      {"a line starting with 0x7F", "\x7FGAME.ZIP x\r\n", false},
      {"after a Ctrl-Z", "ONE.ZIP first\r\n\x1AGAME.ZIP  Space shooter\r\n", false},
      {"across a line end", "ONE.ZIP GAME\r\n.ZIP\r\n", false},
      {"a long line's next piece starting with the name", first_piece + "GAME.ZIP more\r\n", true},
      {"a hit after a line that only holds the name", "ONE.ZIP about GAME.ZIP\r\nGAME.ZIP  here\r\n", true},
  };
  std::string path = (dir / "FILES.BBS").string();
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.listing;
    // The name asked for is tried in both cases too, so neither side's case may matter.
    EXPECT_EQ(listing_names_file(path, "GAME.ZIP"), c.found);
    EXPECT_EQ(listing_names_file(path, "game.zip"), c.found);
  }
  // A listing that does not exist names no file; it is not an error.
  EXPECT_FALSE(listing_names_file((dir / "NONE.BBS").string(), "GAME.ZIP"));
}

// A walk that looks for a text gives the lines of the plain walk that hold it, split alike.
TEST_F(ListingFile, WalkWithATextGivesThePlainWalksLinesThatHoldIt) {
  std::string path = (dir / "FILES.BBS").string();
  std::string bytes;
  // Mixes in continuation lines, which alone hold "more", and long lines whose "FILE12" lies past
  // character 511. There only the second piece may be found, not the first.
  for (int i = 0; i < 3000; ++i) {
    if (i % 7 == 0) bytes += "   | more about " + std::to_string(i) + "\r\n";
    bytes += "FILE" + std::to_string(i) + ".ZIP  " + std::to_string(i * 37) + "  A file~hidden " +
             std::to_string(i % 13) + "\r\n";
    if (i % 500 == 0) bytes += "LONG.ZIP " + std::string(600 + i % 50, 'L') + " FILE12 end\r\n";
  }
  std::ofstream(path, std::ios::binary) << bytes;
  // "hidden 1" stands after a tilde, so the search has to look at the raw line and not at the cut
  // description. "L FILE" occurs only in the second pieces of the long lines.
  for (const char* text : {"FILE12", "hidden 1", "more", "L FILE"}) {
    SCOPED_TRACE(text);
    std::vector<std::string> plain, holding;
    dos::block_reader r;
    ASSERT_TRUE(r.open(path));
    listing_line line;
    while (next_listing_line(r, kNameReading, line))
      if (line.text.find(text) != std::string_view::npos)
        plain.push_back(std::string(line.text) + "|" + line.upper_name() + "|" + line.description());
    // Opens the file again to start from its beginning; the plain walk has read it to the end.
    ASSERT_TRUE(r.open(path));
    dos::text_search search(text, dos::letter_case::exact);
    while (next_listing_line(r, search, kNameReading, line))
      holding.push_back(std::string(line.text) + "|" + line.upper_name() + "|" + line.description());
    // Without this, two walks that both found nothing would pass as equal.
    EXPECT_FALSE(plain.empty());
    EXPECT_EQ(holding, plain);
  }
}

TEST_F(ListingFile, LastLineWithoutLineEnd) {
  auto lines = read_all("ONE.ZIP  first file\r\nTWO.ZIP  no end");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "TWO.ZIP  no end");
}

}  // namespace

namespace {

// Random lines from the bytes that matter to the rules: whatever comes in, the outcome
// keeps to the rules' own terms.
TEST(ListingRules, RandomLinesKeepTheRulesInvariants) {
  // Blank and tilde appear twice to come up more often. The text is joined from two literals
  // because "\xDBa" would be read as one longer hex escape.
  const std::string alphabet = std::string("  ~~\t\x7F\x01\xB3\xDB") + "aZ.9-";
  // A fixed seed gives the same lines on every run, so a failure can be repeated.
  unsigned seed = 12345;
  // Steps the generator first, then returns 15 bits from position 16 up; the low bits of such a
  // generator repeat after short cycles.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (int n = 0; n < 20000; ++n) {
    std::string line;
    // From 0 to 99 characters, which takes in empty lines and lines beyond the 79 of the listing
    // text.
    int len = static_cast<int>(next() % 100);
    for (int i = 0; i < len; ++i) line += alphabet[next() % alphabet.size()];
    SCOPED_TRACE(line);
    for (reading rules : {kBrowserReading, kNameReading}) {
      listing_line l = read_listing_line(line, rules);
      // Unsigned, since 0xB3 would be negative in a signed char. An empty line gives 0, which
      // falls among the comments.
      unsigned char first = line.empty() ? 0 : static_cast<unsigned char>(line[0]);
      bool file = (first >= 0x21 && first <= 0x7E) || (first == 0x7F && rules.del_starts_file);
      ASSERT_EQ(l.kind != line_kind::comment, file);
      if (!file) continue;
      ASSERT_FALSE(l.name.empty());
      ASSERT_EQ(l.name.find(' '), std::string::npos);
      ASSERT_EQ(l.listing_text(), line.substr(0, 79));
      if (l.kind == line_kind::skipped) {
        ASSERT_TRUE(rules.needs_description);
        continue;
      }
      std::string description = l.description();
      if (!description.empty()) {
        // Ends the second word. The tilde check starts behind this blank, as a tilde within the
        // second word itself is allowed to stay.
        std::size_t blank = description.find(' ');
        ASSERT_NE(blank, std::string::npos);
        ASSERT_LT(blank + 1, description.size());  // a remainder follows the second word
        ASSERT_EQ(description.find('~', blank + 1), std::string::npos);
      } else {
        // Only the reading by name may return a file line without a description; the browser must
        // have skipped it.
        ASSERT_FALSE(rules.needs_description);
      }
    }
  }
}

}  // namespace
