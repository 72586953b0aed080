// The od_ operations the door calls for its screens, keys, pauses, status line and the
// sysop's lines: each does its work through the layer that owns it, and where that layer
// reports that the call ends, ends it here, at the boundary (od_init and od_spawn are in
// files of their own, od_exit is the end itself).
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "doorkit/opendoor.h"
#include "od_end.h"
#include "od_input.h"

using namespace odkit;

void od_printf(const char* format, ...) {
  char small[1024];
  std::string big;
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  const char* text = small;
  if (n >= static_cast<int>(sizeof small)) {
    big.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, again);
    text = big.data();
  }
  va_end(again);
  if (n <= 0) return;
  at_boundary([&] { emit_with_codes(std::string_view(text, static_cast<std::size_t>(n))); });
}

void od_disp_str(const char* text) {
  if (text != nullptr) at_boundary([&] { emit(text); });
}

void od_set_attrib(int attribute) {
  at_boundary([&] { send_attribute(attribute); });
}

void od_clr_scr() {
  at_boundary([] {
    clear_screen();
    if (status_line_shown()) draw_status();
  });
}

void od_set_cursor(int row, int column) {
  at_boundary([&] { move_cursor(std::min(row, door_last_row()), column); });
}

char od_get_key(bool wait) {
  return at_boundary([&] { return get_key(wait); });
}

void od_clear_keybuffer() { at_boundary(clear_keys); }

void od_input_str(char* buffer, int max, unsigned char lowest, unsigned char highest) {
  if (buffer != nullptr) at_boundary([&] { input_line(buffer, max, lowest, highest); });
}

void od_sleep(unsigned milliseconds) {
  at_boundary([&] { pause_ms(milliseconds); });
}

void od_set_statusline(int setting) {
  at_boundary([&] { set_status_line(setting); });
}

void od_sysop_message(const char* text) {
  at_boundary([&] { sysop_line(text, program_invocation_short_name); });
}

const char* od_drop_file_path() { return kit_drop().found.path.c_str(); }
