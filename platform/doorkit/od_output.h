// Output to the caller: buffered, code page 437 or UTF-8, telnet-escaped where the line
// speaks telnet, with the attribute codes the caller's terminal understands (od_codes.h);
// given to the line, with the limits watched while it waits there, and fed to the local
// screen's model. Over the line, the limits and the model.
#pragma once

#include <string>
#include <string_view>

#include "codec/sgr.h"
#include "od_limits.h"
#include "od_line.h"
#include "od_screen.h"

namespace odkit {

struct output_state {
  std::string out;             // door output not yet given to the line
  int shown_attribute = codec::kUnknownAttribute;  // what the terminal shows
  int attribute = 0x07;        // what the door asked for last
  bool utf8 = false;           // code page 437 goes out as UTF-8
};

inline output_state& kit_output() {
  static output_state output;
  return output;
}

// emit takes code page 437 text; emit_code takes terminal codes (ASCII); emit_with_codes
// takes door text whose "@" codes set the attribute.
void emit(std::string_view text);
void emit_code(std::string_view code);
void emit_with_codes(std::string_view text);
void send_attribute(int attribute);  // the codes that show attribute now
void clear_screen();
void move_cursor(int row, int column);  // 1-based; nothing on a plain-text caller
// Gives the output to the line and waits until it has gone, watching the limits meanwhile;
// throws call_ends when the caller is gone or a limit falls due (while the call ends, what
// cannot go out in time is given up).
void flush_output();
// The output so far, then bytes straight onto the line, past the escaping: the kit's own
// telnet commands.
void send_now(const std::string& bytes);
void discard_output();         // the caller is gone: nothing more goes out

}  // namespace odkit
