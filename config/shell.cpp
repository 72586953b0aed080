// The utility's frame: loading, the main screen with its two key bars, the key loop that
// opens the two editors, and the exit that writes the file and shows the closing box.
#include "curses_backend.h"
#include "host_write.h"
#include "draw.h"
#include "velkcfg.h"

namespace velkcfg {

config_record file{};
con::screen_image buff;
con::screen_image buff2;
int16_t i = 0;

// n must not be negative: the cast would make it a huge length and the string's constructor would
// throw.
std::string rep(unsigned char ch, int n) { return std::string(static_cast<std::size_t>(n), static_cast<char>(ch)); }

void put_at(int x, int y, int attr, const std::string& text) {
  con::gotoxy(x, y);
  con::textattr(attr);
  con::cputs(text.c_str());
}

int getkey() {
  i = static_cast<int16_t>(con::getkey());
  return i;
}

void save_scr() { con::save_screen(buff); }
void restore_scr() { con::restore_screen(buff); }
void save_scr2() { con::save_screen(buff2); }
void restore_scr2() { con::restore_screen(buff2); }

void fill() {
  put_at(1, 1, on(4, 7), rep(' ', 80));
  put_at(2, 1, on(4, 7), "\xF0");
  put_at(4, 1, on(4, 7), "F1");
  put_at(25, 1, on(4, 7), "F2");
  put_at(7, 1, on(0, 7), "Hardware Config");
  put_at(28, 1, on(0, 7), "Config Tape Drive Areas");

  con::textattr(on(1, 7));
  for (int y = 2; y <= 24; ++y)
    for (int x = 1; x <= 80; ++x) {
      con::gotoxy(x, y);
      con::putch(0xB0);
    }

  put_at(1, 25, on(4, 7), rep(' ', 80));
  // Six characters and 73 blanks cover columns 1 to 79; column 80 keeps the blank from the line
  // above.
  put_at(1, 25, on(4, 7), " ALT-X" + rep(' ', 73));
  put_at(8, 25, on(0, 7), "Exit");
}

void menu() {
  con::window(1, 1, 80, 25);
  con::textattr(on(7, 0));
  con::clrscr();
  fill();

  const int box = on(8, 7);
  // Each box row is 58 characters wide, 3 + 52 + 3 here and 2 + 54 + 2 for the sides, so it fills
  // columns 9 to 66. The shadow takes columns 67 and 68, and its bottom row starts two columns in,
  // 11 to 68. A change of width has to move all of these together.
  put_at(9, 5, box, " \xC9\xCD" + rep(0xC4, 52) + "\xCD\xBB ");
  for (int y = 6; y <= 11; ++y) put_at(9, y, box, " \xB3" + rep(' ', 54) + "\xB3 ");
  put_at(9, 12, box, " \xC8\xCD" + rep(0xC4, 52) + "\xCD\xBC ");
  for (int y = 6; y <= 12; ++y) put_at(67, y, on(8, 0), "\xB0\xB0");
  put_at(11, 13, on(8, 0), rep(0xB0, 58));

  put_at(21, 6, on(0, 7), "Tape Restore Door for BBS File Areas");
  put_at(21, 8, on(8, 7), "VELK TAPE CONFIGURATION UTILITY");
  put_at(19, 11, on(8, 7), "Sets Up DORIZAVU.DAT For The VELKT200 Door");
}

void thanks() {
  con::window(1, 1, 80, 25);
  const int shadow = on(8, 0);
  // Shadow for a box of 2 + 48 + 2 = 52 columns, 11 to 62: the same width moved two columns right
  // ends at 64, where the side shadow ends too.
  put_at(13, 15, shadow, rep(0xB0, 52));
  for (int y = 9; y <= 14; ++y) put_at(63, y, shadow, "\xB0\xB0");

  const int box = on(15, 1);
  put_at(11, 8, box, "\xC9\xCD" + rep(0xC4, 48) + "\xCD\xBB");
  for (int y = 9; y <= 13; ++y) put_at(11, y, box, "\xB3" + rep(' ', 50) + "\xB3");
  put_at(11, 14, box, "\xC8\xCD" + rep(0xC4, 48) + "\xCD\xBC");
  put_at(23, 10, on(14, 1), "VELK Tape Configuration Utility");
  put_at(21, 12, on(15, 1), "Made By The VELKT200 Tape Door Team");
  con::delay(2000);
}

velk_result load(const std::string& path) {
  velk_result r = read_or_create_velk_file(file, path);
  // This fills the shared record that the editors change and run_shell writes back.
  if (!r.ok()) return r;
  // Edits that ALT-X could not save would be lost work: say so before any editing.
  host::save_report can = host::check_replace(path);
  if (!can.ok()) {
    r.status = velk_status::io_error;
    r.reason = can.reason + ", so velkcfg could not save your edits";
    r.advice = can.advice + ", then start velkcfg again";
  }
  return r;
}

namespace {

struct main_key {
  int code;
  void (*editor)();
};

// The key loop looks editors up here, so a further one needs a row, and its key a label in fill.
const main_key kMainKeys[] = {
    {256 + con::scan::F1, door_cfg},
    {256 + con::scan::F2, add_area},
};

}  // namespace

// load must have succeeded first: the record written at the end is the shared one, which would
// otherwise still be zeroed. A console must be attached as well, since drawing starts at once.
velk_result run_shell(const std::string& path) {
  con::set_signal_notice("velkcfg: ended by ", " before ALT-X; your changes were not saved, and " + path +
                                                   " is as it was.\n");
  con::set_cursor(con::cursor_shape::hidden);
  menu();
  while (getkey() != 256 + con::scan::AltX) {
    for (const auto& k : kMainKeys)
      if (k.code == i) {
        // Taken before the editor draws over the main screen, so that restore_scr can bring it
        // back without a redraw.
        save_scr();
        k.editor();
        restore_scr();
      }
  }

  velk_result written;
  {
    // The hold lasts to the end of this block, so the notice is changed to match the write's
    // result before a held signal can act. Released earlier, a signal could still report the
    // changes as unsaved after a good save.
    con::signals_held held;  // a signal ends velkcfg before the save or after it
    written = write_velk_file(file, path);
    if (written.ok()) con::set_signal_notice({}, {});
    else con::set_signal_notice("velkcfg: ended by ", "; your changes were not saved: " + written.message() + "\n");
  }
  // The closing box is shown after a failed write too; the failure reaches the caller through the
  // returned result.
  thanks();
  con::set_cursor(con::cursor_shape::underline);
  con::window(1, 1, 80, 25);
  con::textattr(on(7, 0));
  con::clrscr();
  con::refresh();
  return written;
}

}  // namespace velkcfg
