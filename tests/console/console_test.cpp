/*
 * Drives the text console with a scripted keyboard and reads back its cell grid, cursor and
 * attribute. The console is global state, so the fixture attaches the script before each test and
 * detaches it afterwards; the tests count on attaching to give a blank screen in attribute 0x07.
 * Columns and rows count from 1, and the grid is read in screen positions while the cursor is
 * moved in window positions.
 */
#include "console.h"

#include <gtest/gtest.h>
#include <string>

#include "script_backend.h"

namespace {

std::string row_text(int y, int x1, int x2) {
  std::string s;
  for (int x = x1; x <= x2; ++x) s += static_cast<char>(con::screen().at(x, y).ch);
  return s;
}

class Console : public ::testing::Test {
 protected:
  void SetUp() override { con::attach(&keys_); }
  void TearDown() override { con::attach(nullptr); }
  con::script_backend keys_;
};

TEST_F(Console, WindowPositionsAreRelativeAndOutsidePositionsIgnored) {
  con::window(10, 5, 19, 8);
  // With the window's corner at (10, 5), this is screen cell (10 + 2 - 1, 5 + 3 - 1) = (11, 7).
  con::gotoxy(2, 3);
  con::textattr(0x1E);
  con::cputs("ab");
  EXPECT_EQ(con::screen().at(11, 7), (con::cell{'a', 0x1E}));
  EXPECT_EQ(con::screen().at(12, 7), (con::cell{'b', 0x1E}));
  EXPECT_EQ(con::wherex(), 4);
  EXPECT_EQ(con::wherey(), 3);
  con::gotoxy(11, 1);  // beyond the window's 10 columns
  EXPECT_EQ(con::wherex(), 4);
  // The window spans rows 5 to 8, so it has four rows and row 5 is refused.
  con::gotoxy(1, 5);
  EXPECT_EQ(con::wherey(), 3);
  con::window(50, 1, 40, 2);  // impossible: kept the old one
  con::gotoxy(1, 1);
  EXPECT_EQ(con::cursor().x, 10);
  EXPECT_EQ(con::cursor().y, 5);
}

TEST_F(Console, WritingTheLastCellNeverScrolls) {
  // The whole screen filled to its last cell, then past it: row 1 keeps its first text.
  con::textattr(0x71);
  // Each row gets its own letter, A to Y, so a scroll by even one row would show.
  for (int k = 0; k < con::kColumns * con::kRows; ++k) con::putch(static_cast<std::uint8_t>('A' + (k / 80) % 26));
  EXPECT_EQ(row_text(1, 1, 3), "AAA");
  EXPECT_EQ(con::screen().at(80, 25).ch, 'A' + 24);
  con::cputs("xy");  // past the end: stays on the last row
  EXPECT_EQ(row_text(1, 1, 3), "AAA");
  EXPECT_EQ(row_text(24, 1, 1), std::string(1, 'A' + 23));
  // After the last cell the cursor went back to the start of row 25, so x and y replace its first
  // two Ys.
  EXPECT_EQ(row_text(25, 1, 3), "xyY");

  // The same inside a small window, which leaves the cells around it alone.
  con::attach(&keys_);
  con::window(3, 3, 6, 4);
  con::textattr(0x40);
  con::clrscr();
  // Eight characters fill the 4 by 2 window exactly; a scroll after the last would move 5678 up a
  // row.
  con::cputs("12345678");
  EXPECT_EQ(row_text(3, 3, 6), "1234");
  EXPECT_EQ(row_text(4, 3, 6), "5678");
  EXPECT_EQ(con::screen().at(7, 4), (con::cell{' ', 0x07}));
  EXPECT_EQ(con::screen().at(3, 5), (con::cell{' ', 0x07}));
}

TEST_F(Console, ColoursAndControlCharacters) {
  con::textcolor(14);
  con::textbackground(1);
  EXPECT_EQ(con::attribute(), 0x1E);
  con::textbackground(9);  // backgrounds are 0 to 7
  EXPECT_EQ(con::attribute(), 0x1E);
  con::gotoxy(5, 2);
  // The backspace lets c replace b in column 6, the return puts d in column 1, and the line feed
  // keeps column 2 for e.
  con::cputs("ab\bc\rd\ne");
  EXPECT_EQ(row_text(2, 1, 6), "d   ac");
  EXPECT_EQ(row_text(3, 1, 2), " e");
  con::put_glyph(27);  // a control byte written as its glyph
  EXPECT_EQ(con::screen().at(3, 3).ch, 27);
}

TEST_F(Console, PrintfFormattingIncludingLongOutput) {
  con::cprintf(" %-3i.%-5u|%04d|%1.1s", 7, 65535u, -1, "YES");
  EXPECT_EQ(row_text(1, 1, 22), " 7  .65535|-001|Y     ");
  std::string big(300, 'q');
  con::gotoxy(1, 3);
  con::cprintf("%s!", big.c_str());
  EXPECT_EQ(con::screen().at(61, 6).ch, '!');  // 300 cells on from row 3, column 1
}

TEST_F(Console, ClearScreenFillsOnlyTheWindowAndHomesTheCursor) {
  con::window(2, 2, 3, 3);
  con::textattr(0x30);
  // Puts the cursor on the window's last cell, screen (3, 3), so that its move home to (2, 2) can
  // be seen.
  con::gotoxy(2, 2);
  con::clrscr();
  EXPECT_EQ(con::screen().at(2, 2), (con::cell{' ', 0x30}));
  EXPECT_EQ(con::screen().at(3, 3), (con::cell{' ', 0x30}));
  EXPECT_EQ(con::screen().at(4, 3).attr, 0x07);
  EXPECT_EQ(con::cursor().x, 2);
  EXPECT_EQ(con::cursor().y, 2);
}

TEST_F(Console, SaveAndRestoreTakeTheWholeScreenWhateverTheWindow) {
  con::gotoxy(80, 25);
  con::putch('Z');
  con::window(10, 10, 20, 12);
  con::screen_image saved;
  con::save_screen(saved);
  con::textattr(0x4F);
  con::clrscr();
  con::cputs("changed");
  EXPECT_NE(con::screen(), saved);
  con::restore_screen(saved);
  EXPECT_EQ(con::screen(), saved);
  EXPECT_EQ(con::screen().at(80, 25).ch, 'Z');
}

// A plain key gives its character unsigned, so 0xE1 stays 225; an extended key gives 256 plus its
// scan code, as Up does with 256 + 72 = 328.
TEST_F(Console, KeyCodes) {
  struct Case {
    con::key_event key;
    int code;
  } cases[] = {
      {{'a', 0}, 97},  {{13, 0}, 13}, {{27, 0}, 27},  {{0xE1, 0}, 0xE1},
      {{0, con::scan::F1}, 315},  {{0, con::scan::F2}, 316},  {{0, con::scan::AltX}, 301},
      {{0, con::scan::Up}, 328},  {{0, con::scan::Down}, 336}, {{0, con::scan::Left}, 331},
      {{0, con::scan::Del}, 339},
  };
  for (const auto& c : cases) keys_.keys.push_back(c.key);
  for (const auto& c : cases) EXPECT_EQ(con::getkey(), c.code);
  EXPECT_THROW(con::getkey(), con::script_exhausted);
}

// An extended key takes two getch calls, so its scan code must be kept between them and come
// before the next key.
TEST_F(Console, GetchGivesZeroThenTheScanCode) {
  keys_.type("a").press(con::scan::Left).type("b");
  EXPECT_EQ(con::getch(), 'a');
  EXPECT_EQ(con::getch(), 0);
  EXPECT_EQ(con::getch(), 75);
  EXPECT_EQ(con::getch(), 'b');
}

TEST_F(Console, BackendSeesTheScreenAndCursorAtEachKeyWaitAndPausesAddUp) {
  keys_.type("x");
  con::set_cursor(con::cursor_shape::block);
  con::gotoxy(7, 9);
  con::putch('Q');
  con::getkey();
  ASSERT_EQ(keys_.frames.size(), 1u);
  EXPECT_EQ(keys_.frames[0].at(7, 9).ch, 'Q');
  EXPECT_EQ(keys_.cursors[0], (con::cursor_state{8, 9, con::cursor_shape::block}));
  con::delay(2000);
  con::delay(500);
  EXPECT_EQ(keys_.paused_ms, 2500);
}

}  // namespace
