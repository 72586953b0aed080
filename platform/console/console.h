// The PC text console the utility draws on: an 80x25 buffer of cells (character byte in
// code page 437 and attribute byte, as in PC video memory), a current text window with
// window-relative positions, a current attribute, a cursor with one of three shapes,
// and keys as the PC BIOS gives them. Output never scrolls: writing into the last cell
// of the window leaves the window as it is.
//
// There is one console per process, as there is one screen. A backend shows the buffer
// and supplies keys: the terminal (curses_backend.h) or a script (script_backend.h).
#pragma once

#include <array>
#include <cstdint>

namespace con {

inline constexpr int kColumns = 80;
inline constexpr int kRows = 25;

struct cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;  // low nibble text colour, high nibble background
  bool operator==(const cell&) const = default;
};

// A whole screen, row by row; also the form of save and restore.
struct screen_image {
  std::array<cell, kColumns * kRows> cells{};
  // Absolute position, column and row counted from 1.
  cell& at(int x, int y) { return cells[(y - 1) * kColumns + (x - 1)]; }
  const cell& at(int x, int y) const { return cells[(y - 1) * kColumns + (x - 1)]; }
  bool operator==(const screen_image&) const = default;
};

enum class cursor_shape { hidden, underline, block };

struct cursor_state {
  int x = 1, y = 1;  // absolute
  cursor_shape shape = cursor_shape::underline;
  bool operator==(const cursor_state&) const = default;
};

// One key as the BIOS reports it: an ordinary key has its character code in ch; an
// extended key (function, cursor, Alt keys) has ch 0 and its scan code in scan.
struct key_event {
  std::uint8_t ch = 0;
  std::uint8_t scan = 0;
};

// Scan codes of the extended keys the programs and the backends know.
namespace scan {
inline constexpr std::uint8_t F1 = 59, F2 = 60, F3 = 61, F4 = 62, F5 = 63, F6 = 64, F7 = 65,
                              F8 = 66, F9 = 67, F10 = 68, F11 = 133, F12 = 134;
inline constexpr std::uint8_t Home = 71, Up = 72, PgUp = 73, Left = 75, Right = 77, End = 79,
                              Down = 80, PgDn = 81, Ins = 82, Del = 83;
inline constexpr std::uint8_t AltX = 45;
}  // namespace scan

class backend {
 public:
  virtual ~backend() = default;
  // Shows the screen and the cursor; called before every key wait and pause.
  virtual void show(const screen_image& screen, const cursor_state& cursor) = 0;
  // Waits for one key.
  virtual key_event read_key() = 0;
  // Waits ms milliseconds.
  virtual void pause(int ms) = 0;
};

// Binds the console to a backend (or to none) and resets it: the screen blank in light
// grey on black, the whole screen as window, attribute 7, cursor at 1,1, underline shape.
void attach(backend* b);

// The text window, absolute columns and rows counted from 1. An impossible window is
// ignored. Setting a window moves the cursor to its top-left cell.
void window(int left, int top, int right, int bottom);
void textcolor(int colour);      // 0 to 15
void textbackground(int colour); // 0 to 7
void textattr(int attr);
int attribute();

// Cursor, relative to the window; a position outside the window is ignored.
void gotoxy(int x, int y);
int wherex();
int wherey();
void set_cursor(cursor_shape shape);
cursor_state cursor();

// Clears the window in the current attribute and moves the cursor to its top-left cell.
void clrscr();
// Writes one character's glyph at the cursor and advances; never scrolls.
void put_glyph(std::uint8_t ch);
// Writes one character: CR, LF, backspace and bell act as on the console, any other byte
// is shown as its glyph.
void putch(std::uint8_t ch);
void cputs(const char* text);
// C printf formatting, written with putch.
void cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

const screen_image& screen();
void save_screen(screen_image& into);
void restore_screen(const screen_image& from);

// Key codes: an ordinary key gives its character code, an extended key 256 plus its scan code.
int getkey();
// The C library form: an extended key arrives as 0, and its scan code on the next call.
int getch();

// Shows the screen, then waits ms milliseconds.
void delay(int ms);
// Hands the current screen to the backend without waiting.
void refresh();

}  // namespace con
