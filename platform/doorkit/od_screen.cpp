// The local screen's model, so the door's screen can be drawn again after a child has used
// the terminal or the terminal was resized. libvterm reads what the kit sends; the only
// file that includes it.
#include <string>
#include <vterm.h>

#include "codec/cp437.h"
#include "codec/sgr.h"
#include "od_screen.h"

namespace odkit {

namespace {

// Keeps a terminal in memory that takes the bytes flush_output sends to a local terminal, and
// turns its cells back into codes that paint them. The functions share one emulator: until
// screen_model_start has made it, feeding and resizing do nothing and a redraw is empty. Size
// changes are applied before a redraw, which paints as many rows as the model then has.
VTerm* g_vt = nullptr;
// ANSI counts red as 1 and blue as 4, PC attributes the reverse: index 9, bright red, becomes 4 |
// 8 = 12.
constexpr int kPcFromAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int pc_colour(const VTermColor& c, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return foreground ? 7 : 0;
  if (VTERM_COLOR_IS_INDEXED(&c)) return kPcFromAnsi[c.indexed.idx & 7] | (c.indexed.idx >= 8 ? 8 : 0);
  return foreground ? 7 : 0;
}

}  // namespace

void screen_model_start(int rows, int columns) {
  if (g_vt != nullptr) return;
  g_vt = vterm_new(rows, columns);
  // Always UTF-8, since screen_model_feed converts code page 437 first.
  vterm_set_utf8(g_vt, 1);
  vterm_screen_reset(vterm_obtain_screen(g_vt), 1);
}

void screen_model_resize(int rows, int columns) {
  if (g_vt != nullptr) vterm_set_size(g_vt, rows, columns);
}

void screen_model_feed(std::string_view sent, bool utf8) {
  if (g_vt == nullptr) return;
  if (utf8) {
    vterm_input_write(g_vt, sent.data(), sent.size());
  } else {
    std::string u = codec::cp437_to_utf8(sent);
    vterm_input_write(g_vt, u.data(), u.size());
  }
}

std::string screen_model_redraw(bool utf8, int& shown) {
  std::string out;
  if (g_vt == nullptr) return out;
  int rows = 0, columns = 0;
  vterm_get_size(g_vt, &rows, &columns);
  VTermScreen* screen = vterm_obtain_screen(g_vt);
  shown = codec::kUnknownAttribute;
  // Lifts the scroll region so that every row can be reached; draw_status sets it again
  // afterwards.
  out += "\x1b[r";
  for (int r = 0; r < rows; ++r) {
    // Set before the erase, which may fill the row with the current background.
    out += codec::ansi_attribute(shown, 0x07);
    shown = 0x07;
    out += "\x1b[" + std::to_string(r + 1) + ";1H\x1b[2K";
    // Up to the last cell that shows something.
    int last = -1;
    for (int c = 0; c < columns; ++c) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
      bool blank = cell.chars[0] == 0 || cell.chars[0] == ' ';
      // A space on a coloured background still shows, so it counts.
      if (!blank || !VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)) last = c;
    }
    if (r == rows - 1 && last == columns - 1) --last;  // the last cell would scroll
    for (int c = 0; c <= last; ++c) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
      int fg = pc_colour(cell.fg, true) | (cell.attrs.bold ? 8 : 0);
      int bg = pc_colour(cell.bg, false);
      // Bold ANSI yellow on blue gives 14 | 1 << 4 = 0x1E; bit 7 is blink, so a background keeps
      // three bits.
      int attribute = (fg & 0x0F) | ((bg & 7) << 4) | (cell.attrs.blink ? 0x80 : 0);
      out += codec::ansi_attribute(shown, attribute);
      shown = attribute;
      uint32_t ch = cell.chars[0] == 0 ? ' ' : cell.chars[0];
      if (utf8) codec::append_utf8(out, ch);
      else {
        int b = codec::unicode_to_cp437(ch);
        out += static_cast<char>(b < 0 ? '?' : b);
      }
    }
  }
  // Painting moved the cursor; it goes back where the door left it, counted from 1.
  VTermPos cursor{};
  vterm_state_get_cursorpos(vterm_obtain_state(g_vt), &cursor);
  out += "\x1b[" + std::to_string(cursor.row + 1) + ";" + std::to_string(cursor.col + 1) + "H";
  return out;
}

bool screen_model_at_line_start() {
  if (g_vt == nullptr) return true;
  VTermPos cursor{};
  vterm_state_get_cursorpos(vterm_obtain_state(g_vt), &cursor);
  return cursor.col == 0;
}

}  // namespace odkit
