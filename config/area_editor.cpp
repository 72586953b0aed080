// The area editor: the list of the 150 areas, twenty at a time, and the form with the
// ten settings of one area.
#include <cstddef>
#include <cstring>
#include <string>

#include "draw.h"
#include "velkcfg.h"

namespace velkcfg {
namespace {

// Lets the user pick an area from a scrolling list and change its settings in a form drawn over
// it. add_area has main_screen draw the list once, then turns keys into moves of pos or into a
// call of form, which saves the screen, shows the fields of kAreaFields and puts the screen back.
// Areas count from 1 on the screen and from 0 in the record, so n - 1 goes wherever the record is
// touched. Changes stay in memory until run_shell writes the file.
#define AREA_FIELD(name) offsetof(config_record, name), sizeof file.name[0], sizeof file.name[0]

// Table order is the order of editing, and rows count inside the form's window. Stride equals
// width because the elements of one setting lie side by side in the record.
const field_spec kAreaFields[] = {
    {2, 25, "File Area Name ", field_kind::title, 34, "%-34s", AREA_FIELD(area_name)},
    {3, 25, "Path To FILES.BBS ", field_kind::directory, 34, "%-34s", AREA_FIELD(area_path)},
    {4, 25, "Name Of FILES.BBS ", field_kind::file_name, 12, "%-12s", AREA_FIELD(odd_bbs)},
    {5, 25, "Tape Volumn Number ", field_kind::number_signed, 3, "%-3i", AREA_FIELD(volumn_number)},
    {6, 25, "Tape Path To Files ", field_kind::directory, 34, "%-34s", AREA_FIELD(tape_path)},
    {7, 25, "Restore Files To Path ", field_kind::directory, 34, "%-34s", AREA_FIELD(rest_path)},
    {8, 25, "Update FILES.BBS Y/N ", field_kind::flag, 1, "%-1s", AREA_FIELD(file_bbs)},
    {9, 25, "File Name To Update ", field_kind::file_name, 12, "%-12s", AREA_FIELD(write_bbs)},
    {10, 25, "Uploads Allowed  Y/N ", field_kind::flag, 1, "%1.1s", AREA_FIELD(uploads)},
    {11, 25, "Access Security Level ", field_kind::number_unsigned, 5, "%-5u", AREA_FIELD(area_sec)},
};

#undef AREA_FIELD

constexpr int kListBg = 3, kHighlightBg = 1, kFormBg = 4;
constexpr int kLastArea = kAreaCount;
constexpr int kPageRows = 20;

// One entry of the list: number and title, 40 cells from column 2.
void draw_entry(int n, int row, bool highlighted) {
  int bg = highlighted ? kHighlightBg : kListBg;
  con::gotoxy(2, row);
  con::textattr(on(14, bg));
  con::cprintf(" %-3i.", n);
  con::textattr(on(15, bg));
  std::string title(file.area_name[n - 1], strnlen(file.area_name[n - 1], sizeof file.area_name[0]));
  con::cprintf(" %-34s", title.c_str());
}

void list_window() { con::window(8, 2, 52, 24); }

// The twenty entries of the page ending with area last, last on the bottom row highlighted.
void draw_page_ending(int last) {
  // With last at 21, rows 2 to 20 show areas 2 to 20 and row 21 shows area 21. A last below 20
  // would ask for areas before the first, so callers pass 20 or more.
  for (int row = 2; row <= kPageRows; ++row) draw_entry(last - kPageRows + row - 1, row, false);
  draw_entry(last, kPageRows + 1, true);
}

// No scroll position is kept: areas up to 20 sit on row pos + 1 and later ones on the bottom row,
// so pos alone tells what is on the screen. From 21 the page ending with 20 is drawn, which agrees
// with the first rule at row 21.
void move_up(int16_t& pos) {
  if (pos <= kPageRows) {
    draw_entry(pos, pos + 1, false);
    if (pos > 1) --pos;
    draw_entry(pos, pos + 1, true);
    return;
  }
  draw_page_ending(pos - 1);
  --pos;
}

void move_down(int16_t& pos) {
  if (pos == kLastArea) return;
  if (pos < kPageRows) {
    draw_entry(pos, pos + 1, false);
    ++pos;
    draw_entry(pos, pos + 1, true);
    return;
  }
  draw_page_ending(pos + 1);
  ++pos;
}

void edit_area(int n) {
  con::set_cursor(con::cursor_shape::block);
  for (const auto& f : kAreaFields) field_input(f, n - 1, kFormBg);
}

void form(int n) {
  save_scr2();
  con::window(10, 8, 71, 21);
  con::textattr(on(0, kFormBg));
  con::clrscr();
  put_at(1, 1, on(0, kFormBg), "\xDA" + rep(0xC4, 43) + "\xB4");
  con::textattr(on(15, kFormBg));
  con::cprintf(" AREA %-3i ", n);
  con::textattr(on(0, kFormBg));
  con::cputs(("\xC3" + rep(0xC4, 3) + "\xBF").c_str());
  show_fields(kAreaFields, static_cast<int>(std::size(kAreaFields)), n - 1, 3, kFormBg);
  area_box();

  for (;;) {
    // The low byte folds 256 + scan code onto the plain codes, so Del arrives as 339 and is tested
    // as 83.
    auto which = static_cast<uint8_t>(getkey() & 0xFF);
    if (which == 13) {
      edit_area(n);
      break;
    }
    if (which == 27) break;
    if (which == 83) {  // Del, and S
      set_area_defaults(file, n - 1);
      break;
    }
  }
  restore_scr2();
}

}  // namespace

void main_screen() {
  list_window();
  const int frame = on(0, kListBg);
  con::textattr(frame);
  con::clrscr();
  put_at(1, 1, frame, "\xDA" + rep(0xC4, 26) + "\xB4 File Areas \xC3\xC4\xBF");
  put_at(44, 1, on(1, 7), "\xB0\xB0");
  put_at(1, 23, on(1, 7), "\xB0\xB0");
  for (int n = 1; n <= kPageRows; ++n) {
    put_at(1, n + 1, frame, "\xB3");
    put_at(43, n + 1, frame, "\xB3");
    draw_entry(n, n + 1, n == 1);
  }
  put_at(1, 22, frame, "\xC0" + rep(0xC4, 33) + "\xB4 Esc \xC3\xC4\xD9");
  for (int y = 2; y <= 22; ++y) put_at(44, y, on(8, 0), "\xB0\xB0");
  put_at(3, 23, on(8, 0), rep(0xB0, 43));
}

void area_box() {
  const int frame = on(0, kFormBg);
  for (int y = 2; y <= 12; ++y) {
    put_at(1, y, frame, "\xB3");
    put_at(60, y, frame, "\xB3");
  }
  // The pieces follow on from the cursor and must add up to the frame's 60 columns: 5 + 5 + 32 +
  // 14 + 4.
  put_at(1, 13, frame, "\xC0" + rep(0xC4, 3) + "\xB4");
  con::textattr(on(7, kFormBg));
  con::cputs(" ESC ");
  con::textattr(frame);
  con::cputs(("\xC3" + rep(0xC4, 11) + "\xB4" + " DEL " + "\xC3" + rep(0xC4, 12) + "\xB4").c_str());
  con::textattr(on(7, kFormBg));
  con::cputs(" ENTER = Edit ");
  con::textattr(frame);
  con::cputs(("\xC3" + rep(0xC4, 2) + "\xD9").c_str());

  put_at(61, 1, on(1, 7), "\xB0\xB0");
  put_at(1, 14, on(3, 7), "\xDB\xDB");
  for (int y = 2; y <= 13; ++y) put_at(61, y, on(8, 0), "\xB0\xB0");
  put_at(3, 14, on(8, 0), rep(' ', 38) + "\xB3" + rep(0xB0, 21));
}

void add_area() {
  main_screen();
  int16_t pos = 1;
  for (;;) {
    con::set_cursor(con::cursor_shape::hidden);
    list_window();
    // form puts back the screen image saved before the edit, so this redraw is what shows a
    // changed title. Areas 20 and 21 both land on row 21.
    draw_entry(pos, pos <= kPageRows ? pos + 1 : kPageRows + 1, true);
    auto num = static_cast<uint8_t>(getkey() & 0xFF);
    switch (num) {
      case 13: form(pos); break;
      case 72: move_up(pos); break;   // Up, and H
      case 80: move_down(pos); break; // Down, and P
      case 27:
        con::window(1, 1, 80, 25);
        return;
      default: break;
    }
  }
}

}  // namespace velkcfg
