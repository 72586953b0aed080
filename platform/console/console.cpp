/*
 * Keeps the screen buffer, window, cursor and attribute in one process-wide state, which the
 * output calls change in memory only. The backend gets the result when present() runs: before a
 * key wait, in delay and in refresh. Positions are stored absolute and converted to
 * window-relative ones in gotoxy, wherex and wherey. A backend must be attached before keys are
 * read, and attaching discards what was drawn before.
 */
#include "console.h"

#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace con {
namespace {

struct console_state {
  backend* out = nullptr;
  screen_image buf;
  int left = 1, top = 1, right = kColumns, bottom = kRows;  // window, absolute
  int x = 1, y = 1;                                         // cursor, absolute
  std::uint8_t attr = 0x07;
  cursor_shape shape = cursor_shape::underline;
  int pending_scan = -1;  // the second half of an extended key for getch
};

console_state& S() {
  static console_state s;
  return s;
}

void present() {
  auto& s = S();
  if (s.out) s.out->show(s.buf, cursor());
}

key_event next_key() {
  auto& s = S();
  if (!s.out) throw std::logic_error("console: no backend to read keys from");
  present();
  return s.out->read_key();
}

// Moves the cursor one cell on; past the last column it goes to the next row, and
// past the last row it stays on that row, since the window never scrolls.
void advance() {
  auto& s = S();
  if (++s.x > s.right) {
    s.x = s.left;
    if (s.y < s.bottom) ++s.y;
  }
}

}  // namespace

void attach(backend* b) {
  // A fresh state also drops a scan code still pending for getch.
  S() = console_state{};
  S().out = b;
}

void window(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > kColumns || bottom > kRows || left > right || top > bottom) return;
  auto& s = S();
  s.left = left;
  s.top = top;
  s.right = right;
  s.bottom = bottom;
  s.x = left;
  s.y = top;
}

void textcolor(int colour) { S().attr = static_cast<std::uint8_t>((S().attr & 0xF0) | (colour & 0x0F)); }
void textbackground(int colour) {
  S().attr = static_cast<std::uint8_t>((S().attr & 0x0F) | ((colour & 0x07) << 4));
}
void textattr(int attr) { S().attr = static_cast<std::uint8_t>(attr); }
int attribute() { return S().attr; }

void gotoxy(int x, int y) {
  auto& s = S();
  // With a window from column 10 to 20, x 3 becomes 10 + 3 - 1 = 12, while x 12 gives 21 and is
  // ignored.
  int ax = s.left + x - 1, ay = s.top + y - 1;
  if (x < 1 || y < 1 || ax > s.right || ay > s.bottom) return;
  s.x = ax;
  s.y = ay;
}

int wherex() { return S().x - S().left + 1; }
int wherey() { return S().y - S().top + 1; }
void set_cursor(cursor_shape shape) { S().shape = shape; }
cursor_state cursor() { return {S().x, S().y, S().shape}; }

void clrscr() {
  auto& s = S();
  for (int y = s.top; y <= s.bottom; ++y)
    for (int x = s.left; x <= s.right; ++x) s.buf.at(x, y) = {' ', s.attr};
  s.x = s.left;
  s.y = s.top;
}

void put_glyph(std::uint8_t ch) {
  auto& s = S();
  s.buf.at(s.x, s.y) = {ch, s.attr};
  advance();
}

void putch(std::uint8_t ch) {
  auto& s = S();
  switch (ch) {
    case '\r': s.x = s.left; break;
    // A line feed keeps the column, so reaching the left edge of the next row takes a CR as well.
    case '\n': if (s.y < s.bottom) ++s.y; break;
    case '\b': if (s.x > s.left) --s.x; break;
    case '\a': break;
    default: put_glyph(ch);
  }
}

void cputs(const char* text) {
  for (; *text; ++text) putch(static_cast<std::uint8_t>(*text));
}

void cprintf(const char* format, ...) {
  va_list ap, copy;
  va_start(ap, format);
  // The first vsnprintf uses up ap, so the second pass for long text needs its own copy.
  va_copy(copy, ap);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, format, ap);
  va_end(ap);
  if (n < 0) {
    va_end(copy);
    return;
  }
  // n leaves out the terminating NUL: 255 characters still fit in small, 256 take the heap buffer.
  if (static_cast<std::size_t>(n) < sizeof small) {
    va_end(copy);
    cputs(small);
    return;
  }
  std::vector<char> big(static_cast<std::size_t>(n) + 1);
  std::vsnprintf(big.data(), big.size(), format, copy);
  va_end(copy);
  cputs(big.data());
}

const screen_image& screen() { return S().buf; }
void save_screen(screen_image& into) { into = S().buf; }
// Cells alone come back; cursor, window and attribute stay as they are.
void restore_screen(const screen_image& from) { S().buf = from; }

int getkey() {
  key_event k = next_key();
  // Up, scan code 72, gives 328, clear of character codes, which end at 255.
  return k.ch ? k.ch : 256 + k.scan;
}

int getch() {
  auto& s = S();
  // The second half goes out without reading a key. getkey ignores it, so a getkey call in between
  // leaves it for the next getch.
  if (s.pending_scan >= 0) {
    int scan = s.pending_scan;
    s.pending_scan = -1;
    return scan;
  }
  key_event k = next_key();
  if (k.ch) return k.ch;
  s.pending_scan = k.scan;
  return 0;
}

void delay(int ms) {
  present();
  if (S().out) S().out->pause(ms);
}

void refresh() { present(); }

}  // namespace con
