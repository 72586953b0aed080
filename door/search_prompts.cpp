// What the two searches share: the first screen, which asks for the text and whether to
// search for it, and the last, with what was found.
#include "door.h"
#include "doorkit/opendoor.h"
#include "proper_name.h"

namespace {

constexpr char kEnter = '\r';

}  // namespace

bool answer_yes() {
  for (;;) {
    char k = od_get_key(true);
    if (k == 'Y' || k == 'y' || k == kEnter) return true;
    if (k == 'N' || k == 'n') return false;
  }
}

bool ask_search_text(const search_prompt& prompt, char (&text)[80]) {
  od_clr_scr();
  if (prompt.keys_cleared) od_clear_keybuffer();
  for (const std::string& line : prompt.heading) od_printf("%s", line.c_str());
  od_set_attrib(0x0E);
  od_input_str(text, prompt.longest, ' ', 0x7F);
  upper_case(text);
  od_printf(prompt.question, text);
  return answer_yes();
}

void search_result(const char* not_found, const char* text) {
  if (found == 0) {
    od_printf(not_found, text);
    od_printf("@\x0E Any Key To Continue [@\x0C\xFE@\x0E]");
  } else {
    od_printf("@\x0C\n\r\n\r %d@\x0E Files Found Matching@\x0F %s", static_cast<int>(found), text);
    od_printf("@\x0F\n\r Any Key To Continue [@\x0C\xFE@\x0F]");
  }
  od_get_key(true);
}
