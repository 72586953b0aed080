// Output to the caller: buffered, code page 437 or UTF-8, telnet-escaped where the line
// speaks telnet, with the attribute codes the caller's terminal understands; given to the
// line, with the limits watched while it waits there.
#include <cstdio>

#include "doorkit/opendoor.h"
#include "od_codes.h"
#include "od_output.h"

namespace odkit {

namespace {

constexpr std::size_t kFlushAt = 8192;

void flush_when_full() {
  if (kit_output().out.size() >= kFlushAt) flush_output();
}

// Sends what the line holds. A caller who reads nothing keeps it waiting: between sends
// the limits are looked at, so such a call still ends on time.
void push_to_line() {
  const call_phase& call = kit_call();
  for (;;) {
    bool ending = call.state == call_state::ending;
    line_sent sent = line_push(ending ? ms_left(call.ending_by) : limit_wait_ms(1000));
    if (sent == line_sent::all) return;
    if (ending) {
      line_give_up();  // the call ends anyway; what could not go out is given up
      return;
    }
    if (sent == line_sent::lost) throw call_ends{kOdExitCarrierLost};
    // A limit that fell due while the caller read nothing ends it with its words.
    if (int reached = limit_reached()) throw call_ends{reached};
    if (sent == line_sent::refused) throw call_ends{kOdExitCarrierLost};
  }
}

}  // namespace

void emit(std::string_view text) {
  append_text(kit_output().out, text, kit_output().utf8);
  flush_when_full();
}

void emit_code(std::string_view code) {
  kit_output().out += code;
  flush_when_full();
}

void emit_with_codes(std::string_view text) {
  output_state& k = kit_output();
  append_with_codes(k.out, text, od_control.terminal, k.utf8, k.attribute, k.shown_attribute);
  flush_when_full();
}

void send_attribute(int attribute) {
  output_state& k = kit_output();
  append_attribute(k.out, od_control.terminal, k.attribute, k.shown_attribute, attribute);
  flush_when_full();
}

void clear_screen() {
  output_state& k = kit_output();
  switch (od_control.terminal) {
    case od_terminal::plain: emit_code("\f"); return;
    case od_terminal::avatar:
      emit_code("\f");  // AVATAR's clear also sets attribute 3
      k.shown_attribute = 0x03;
      send_attribute(k.attribute);
      return;
    default: emit_code("\x1b[2J\x1b[H"); return;
  }
}

void move_cursor(int row, int column) {
  if (row < 1) row = 1;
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

void flush_output() {
  output_state& k = kit_output();
  const line_state& line = kit_line();
  if (k.out.empty() && !line_has_waiting()) return;
  if (line.carrier_lost || line.out_fd < 0) {
    discard_output();
    return;
  }
  if (line.telnet && k.out.find('\xff') != std::string::npos) {
    // The door's screens go out binary whatever the caller agreed: only 0xFF is doubled.
    // A CR NUL would show nothing new, and the first screen leaves before any answer.
    std::string escaped;
    escaped.reserve(k.out.size() + 16);
    codec::telnet_escaper().take(k.out, true, escaped);
    k.out.swap(escaped);
  }
  if (line.local && !kit_screen().paused) screen_model_feed(k.out, k.utf8);
  line_queue(k.out);
  k.out.clear();
  push_to_line();
}

void send_now(const std::string& bytes) {
  if (kit_line().carrier_lost || bytes.empty()) return;
  flush_output();  // what the door wrote goes first
  line_queue(bytes);
  push_to_line();
}

void discard_output() {
  kit_output().out.clear();
  line_give_up();
}

}  // namespace odkit
