// The title screen: VELK and TAPE in block letters of code page 437, each stroke shaded on
// its left edge, between two rules.
#include <string>

#include "door.h"
#include "doorkit/opendoor.h"

namespace {

// Each letter is exactly this many strings, and both words are printed one text row at a time
// across their letters. Within a letter the strings share one width, trailing blanks included; a
// shorter one would pull the letters to its right out of line.
constexpr int kRows = 10;
using glyph = const char* [kRows];

// '#' full block, '_' lower half, '^' upper half, '|' the grey left-half shade.
const glyph kV = {"|##      |##", "|##      |##", "|##      |##", "|##      |##", "|##      |##",
                  " |##    |## ", " |##    |## ", "  |##  |##  ", "   |##|##   ", "    ^^^^    "};
const glyph kE = {"|#########", "|##       ", "|##       ", "|##       ", "|#######  ",
                  "|#######  ", "|##       ", "|##       ", "|##       ", "|#########"};
const glyph kL = {"|##       ", "|##       ", "|##       ", "|##       ", "|##       ",
                  "|##       ", "|##       ", "|##       ", "|##       ", "|#########"};
const glyph kK = {"|##    |## ", "|##   |##  ", "|##  |##   ", "|## |##    ", "|#####     ",
                  "|#####     ", "|## |##    ", "|##  |##   ", "|##   |##  ", "|##    |## "};
const glyph kT = {"|##########", "    |##    ", "    |##    ", "    |##    ", "    |##    ",
                  "    |##    ", "    |##    ", "    |##    ", "    |##    ", "    |##    "};
const glyph kA = {"  _######_  ", " |##    |## ", "|##      |##", "|##      |##", "|###########",
                  "|###########", "|##      |##", "|##      |##", "|##      |##", "|##      |##"};
const glyph kP = {"|########_ ", "|##     |##", "|##     |##", "|##     |##", "|########^ ",
                  "|##        ", "|##        ", "|##        ", "|##        ", "|##        "};

// The credit at the right of the fifth and seventh rows of VELK.
const char* const kCredit5 = "@\x04    Tape restore door";
const char* const kCredit7 = "@\x07    for BBS file areas";

// One row of a word, with the colour switched between shade and stroke.
std::string word_row(const glyph* const* letters, int count, int row) {
  // Zero is no colour used here, so the first drawn cell switches colour whatever the previous
  // line left set. A blank keeps the current colour and adds no switch: "|##" becomes "@", 0x08,
  // the shade, "@", 0x0C, two blocks.
  std::string out = "  ";
  int attribute = 0;
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += "  ";
    for (const char* p = (*letters[i])[row]; *p != '\0'; ++p) {
      char cell = ' ';
      int want = attribute;
      switch (*p) {
        case '#': cell = '\xDB'; want = 0x0C; break;
        case '_': cell = '\xDC'; want = 0x0C; break;
        case '^': cell = '\xDF'; want = 0x0C; break;
        case '|': cell = '\xDD'; want = 0x08; break;
        default: break;
      }
      // A zero byte would end the text early at c_str(), but none gets in: a change of colour is
      // only ever to 0x08 or 0x0C.
      if (want != attribute) {
        out += '@';
        out += static_cast<char>(want);
        attribute = want;
      }
      out += cell;
    }
  }
  return out;
}

// The count must not be negative, as the cast would turn it into a huge length.
std::string rule(int count) { return std::string(static_cast<std::size_t>(count), '\xC4'); }

}  // namespace

void IntroScreen() {
  // The tables hold pointers, so both words share kE. The count given to word_row must match the
  // table, since nothing there checks it.
  static const glyph* const velk[] = {&kV, &kE, &kL, &kK};
  static const glyph* const tape[] = {&kT, &kA, &kP, &kE};
  od_clr_scr();
  od_printf("@\x04 %s\n\r", rule(78).c_str());
  for (int row = 0; row < kRows; ++row) {
    std::string line = word_row(velk, 4, row);
    // The credits follow the finished row and bring their own colour, or they would take that of
    // K's last stroke.
    if (row == 4) line += kCredit5;
    if (row == 6) line += kCredit7;
    od_printf("%s\n\r", line.c_str());
  }
  od_printf("\n\r");
  for (int row = 0; row < kRows; ++row) {
    std::string line = word_row(tape, 4, row);
    // The blanks after \x04 also end the hex escape, which would otherwise swallow the 2.
    if (row == kRows - 1) line += "@\x04   2.0";
    od_printf("%s\n\r", line.c_str());
  }
  od_printf("\n\r");
  // 24 + 1 + 20 + 1 + 1 + 32 makes 79 columns, as wide as the top rule with its leading blank. No
  // line end follows, so the screen stays at 24 lines.
  od_printf("@\x04%s\xB4@\x0F Any Key To Continue@\x04 \xC3%s", rule(24).c_str(), rule(32).c_str());
  od_get_key(true);
}
