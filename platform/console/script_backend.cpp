/*
 * Queues scripted keys and hands them out first in, first out, while show only remembers the
 * latest screen and cursor until read_key records them.
 */
#include "script_backend.h"

namespace con {

script_backend& script_backend::type(std::string_view text) {
  for (char c : text) keys.push_back({static_cast<std::uint8_t>(c), 0});
  return *this;
}

script_backend& script_backend::key(std::uint8_t ch) {
  keys.push_back({ch, 0});
  return *this;
}

script_backend& script_backend::press(std::uint8_t scan_code) {
  keys.push_back({0, scan_code});
  return *this;
}

void script_backend::show(const screen_image& screen, const cursor_state& cursor) {
  last_ = screen;
  last_cursor_ = cursor;
  ++shows;
}

key_event script_backend::read_key() {
  // Recorded before the empty check, so the screen at which the script ran out is kept too.
  frames.push_back(last_);
  cursors.push_back(last_cursor_);
  if (keys.empty()) throw script_exhausted();
  key_event k = keys.front();
  keys.pop_front();
  return k;
}

}  // namespace con
