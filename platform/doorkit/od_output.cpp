// Output to the caller: buffered, code page 437 or UTF-8, telnet-escaped where the line
// speaks telnet, with the attribute codes the caller's terminal understands.
#include <cstdarg>
#include <cstdio>

#include "od_codes.h"
#include "od_kit.h"
#include "opendoor.h"

namespace odkit {

namespace {

constexpr std::size_t kFlushAt = 8192;

}  // namespace

void emit(std::string_view text) {
  kit_state& k = kit();
  append_text(k.out, text, k.utf8);
  if (k.out.size() >= kFlushAt) flush_output();
}

void emit_code(std::string_view code) {
  kit().out += code;
  if (kit().out.size() >= kFlushAt) flush_output();
}

void flush_output() {
  kit_state& k = kit();
  if (k.out.empty()) return;
  if (k.carrier_lost || k.out_fd < 0) {
    k.out.clear();
    return;
  }
  std::string escaped;
  const std::string* data = &k.out;
  if (k.telnet && k.out.find('\xff') != std::string::npos) {
    // The door's screens go out binary whatever the caller agreed: only 0xFF is doubled.
    // A CR NUL would show nothing new, and the first screen leaves before any answer.
    escaped.reserve(k.out.size() + 16);
    codec::telnet_escaper().take(k.out, true, escaped);
    data = &escaped;
  }
  if (k.local && !k.model_paused) screen_model_feed(*data, k.utf8);
  bool ok = send_to_line(*data);
  k.out.clear();
  if (!ok) output_stopped();
}

void send_attribute(int attribute) {
  kit_state& k = kit();
  append_attribute(k.out, od_control.terminal, k.attribute, k.shown_attribute, attribute);
  if (k.out.size() >= kFlushAt) flush_output();
}

}  // namespace odkit

using namespace odkit;

void od_disp_str(const char* text) {
  if (text != nullptr) emit(text);
}

void od_set_attrib(int attribute) { send_attribute(attribute); }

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
  kit_state& k = kit();
  append_with_codes(k.out, std::string_view(text, static_cast<std::size_t>(n)), od_control.terminal, k.utf8,
                    k.attribute, k.shown_attribute);
  if (k.out.size() >= kFlushAt) flush_output();
}

void od_clr_scr() {
  kit_state& k = kit();
  switch (od_control.terminal) {
    case od_terminal::plain: emit_code("\f"); return;
    case od_terminal::avatar:
      emit_code("\f");  // AVATAR's clear also sets attribute 3
      k.shown_attribute = 0x03;
      send_attribute(k.attribute);
      break;
    default: emit_code("\x1b[2J\x1b[H"); break;
  }
  if (k.local && k.status_setting == 1) draw_status();
}

void od_set_cursor(int row, int column) {
  kit_state& k = kit();
  if (row < 1) row = 1;
  // The local status line's rows are not the door's.
  if (k.local && k.status_setting == 1 && row > k.screen_rows - 2) row = k.screen_rows - 2;
  if (column < 1) column = 1;
  char code[32];
  switch (od_control.terminal) {
    case od_terminal::plain: return;
    case od_terminal::avatar:
      std::snprintf(code, sizeof code, "\x16\x08%c%c", static_cast<char>(row & 0xFF), static_cast<char>(column & 0xFF));
      emit_code(std::string_view(code, 4));
      return;
    default:
      std::snprintf(code, sizeof code, "\x1b[%d;%dH", row, column);
      emit_code(code);
      return;
  }
}
