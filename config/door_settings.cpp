// The door settings editor: the eight door-wide settings in one box.
#include <cstddef>
#include <iterator>

#include "draw.h"
#include "velkcfg.h"

namespace velkcfg {
namespace {

// Shows the door-wide settings in one box and edits them in a single pass. door_cfg opens the
// window, prints the fields of kDoorFields and lets r_area_box finish the frame; Enter then takes
// every field through field_input into the shared record and leaves, while Esc leaves with nothing
// changed. Each setting exists once, so the stride and the area index are 0. The screen beneath is
// saved and restored by run_shell.
#define DOOR_FIELD(name) offsetof(config_record, name), 0, sizeof file.name

// The hours are printed into the gap in their labels: the @ falls on column 24 and the four digits
// on 26 to 29, with 800 shown as 0800. A label of another length needs a new column.
const field_spec kDoorFields[] = {
    {3, 23, "Tape Directory Path ", field_kind::directory, 36, "%-36s", DOOR_FIELD(tape_dir)},
    {4, 23, "Use DSZ On Download ", field_kind::flag, 1, "%1.1s", DOOR_FIELD(use_dsz)},
    {5, 23, "Write Log File  Y/N ", field_kind::flag, 1, "%-2s", DOOR_FIELD(write_log)},
    {6, 23, "Path To Log File    ", field_kind::directory, 36, "%-36s", DOOR_FIELD(log_path)},
    {7, 23, "Name Of Log File    ", field_kind::file_name, 12, "%-12s", DOOR_FIELD(log_name)},
    {8, 26, "Limit Restore Hrs. Y/N", field_kind::flag, 1, "%1.1s", DOOR_FIELD(RestTime)},
    {9, 26, "Turn Restore On..... @      Hours", field_kind::number_signed, 4, "%04d", DOOR_FIELD(ROn)},
    {10, 26, "Turn Restore Off.....@      Hours", field_kind::number_signed, 4, "%04d", DOOR_FIELD(ROff)},
};

#undef DOOR_FIELD

constexpr int kBg = 1;

}  // namespace

void r_area_box() {
  const int frame = on(0, kBg);
  for (int y = 2; y <= 11; ++y) {
    put_at(1, y, frame, "\xB3");
    put_at(60, y, frame, "\xB3");
  }
  put_at(1, 12, frame, "\xC0" + rep(0xC4, 3) + "\xB4");
  con::textattr(on(7, kBg));
  con::cputs(" ESC ");
  con::textattr(frame);
  con::cputs(("\xC3" + rep(0xC4, 30) + "\xB4").c_str());
  con::textattr(on(7, kBg));
  con::cputs(" ENTER = Edit ");
  con::textattr(frame);
  con::cputs(("\xC3" + rep(0xC4, 2) + "\xD9").c_str());

  put_at(61, 1, on(1, 7), "\xB0\xB0");
  put_at(1, 13, on(1, 7), "\xB0\xB0");
  for (int y = 2; y <= 12; ++y) put_at(61, y, on(8, 0), "\xB0\xB0");
  put_at(3, 13, on(8, 0), rep(0xB0, 60));
}

void door_cfg() {
  con::window(7, 5, 68, 17);
  con::textattr(on(0, kBg));
  con::clrscr();
  put_at(1, 1, on(0, kBg), "\xDA" + rep(0xC4, 43) + "\xB4");
  con::textattr(on(15, kBg));
  con::cputs(" Hardware");
  con::textattr(on(0, kBg));
  con::cputs(("\xC3" + rep(0xC4, 4) + "\xBF").c_str());
  show_fields(kDoorFields, static_cast<int>(std::size(kDoorFields)), 0, 3, kBg);
  r_area_box();

  for (;;) {
    auto which = static_cast<uint8_t>(getkey() & 0xFF);
    if (which == 13) {
      con::set_cursor(con::cursor_shape::block);
      for (const auto& f : kDoorFields) field_input(f, 0, kBg);
      break;
    }
    if (which == 27) break;
  }
  // Editing turned the cursor into a block; both ways out hide it again for the main screen.
  con::set_cursor(con::cursor_shape::hidden);
  con::window(1, 1, 80, 25);
}

}  // namespace velkcfg
