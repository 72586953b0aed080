// The local screen's model, so the door's screen can be drawn again after a child has used
// the terminal or the terminal was resized: libvterm reads what the kit sends. And which of
// the terminal's screens shows, the door's or the terminal's own, for the layers above to
// ask. Over nothing of the kit's.
#pragma once

#include <string>
#include <string_view>

namespace odkit {

struct screen_state {
  int rows = 25;                  // the local terminal's size, as the kit last learnt it
  int columns = 80;
  bool door_screen_shown = false; // the local terminal shows the door's own screen buffer
  bool paused = false;            // codes that switch the terminal's buffers stay out of the model
};

inline screen_state& kit_screen() {
  static screen_state screen;
  return screen;
}

void screen_model_start(int rows, int columns);
void screen_model_resize(int rows, int columns);
void screen_model_feed(std::string_view sent, bool utf8);
// The bytes that draw it; shown becomes the attribute the terminal shows after them.
std::string screen_model_redraw(bool utf8, int& shown);
bool screen_model_at_line_start();           // its cursor is in the first column

}  // namespace odkit
