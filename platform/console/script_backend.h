// A console backend without a terminal, for tests: keys come from a script, every screen
// shown at a key wait is kept, and pauses only add up their time.
#pragma once

#include <deque>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "console.h"

namespace con {

// Thrown by read_key when the script has no keys left.
struct script_exhausted : std::runtime_error {
  script_exhausted() : std::runtime_error("key script exhausted") {}
};

class script_backend : public backend {
 public:
  // Ordinary keys, one per byte; "\r" is Enter.
  script_backend& type(std::string_view text);
  script_backend& key(std::uint8_t ch);
  // An extended key by scan code.
  script_backend& press(std::uint8_t scan_code);

  void show(const screen_image& screen, const cursor_state& cursor) override;
  key_event read_key() override;
  void pause(int ms) override { paused_ms += ms; }

  std::deque<key_event> keys;
  std::vector<screen_image> frames;   // the screen at each key wait, oldest first
  std::vector<cursor_state> cursors;  // the cursor at each key wait
  long paused_ms = 0;
  int shows = 0;

 private:
  screen_image last_;
  cursor_state last_cursor_;
};

}  // namespace con
