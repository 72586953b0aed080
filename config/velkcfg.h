// velkcfg, the sysop's full-screen editor for DORIZAVU.DAT: the utility's shared state
// and the operations its screens share. Drawing goes through the console layer, so the
// same code runs on the terminal and, in tests, on a key script.
#pragma once

#include <cstdint>
#include <string>

#include "config_record.h"
#include "console.h"
#include "proper_name.h"

namespace velkcfg {

// --- state shared by the screens ---
extern config_record file;      // the record being edited; written back at ALT-X
extern con::screen_image buff;  // the main screen while an editor runs
extern con::screen_image buff2; // the area list while an area's form is open
extern int16_t i;               // the last key code getkey read

// --- the shell (shell.cpp) ---
int getkey();  // key code: character, or 256 + scan code; also kept in i
void save_scr();
void restore_scr();
void save_scr2();
void restore_scr2();
void fill();    // top bar, backdrop, bottom bar
void menu();    // the main screen
void thanks();  // the closing box and its pause

// Loads DORIZAVU.DAT, creating it with the defaults when it is missing, and refuses a file
// that could not be saved at ALT-X (read-only, a folder that lets no file be written...).
// Draws nothing.
velk_result load(const std::string& path = velk_file_path());
// The session after loading: main screen, key loop until ALT-X, the write, the closing
// box, and the console left cleared. Gives the write's result.
velk_result run_shell(const std::string& path = velk_file_path());

// --- line and field input (field_input.cpp) ---
enum class field_kind { title, directory, file_name, flag, number_signed, number_unsigned };

// One editable field: where it sits in its editor, its label, where its value lies in
// the record (per-area fields: the element of area index 0, elements `stride` apart).
struct field_spec {
  int row;
  int column;  // value column
  const char* label;
  field_kind kind;
  int m;  // most characters typed
  const char* format;
  std::size_t offset;
  std::size_t stride;
  std::size_t width;  // bytes of one element
};

// Capitalises the first letter and every letter after a blank, in place (common/).
using ::proper_name;
// Reads at most m characters without echo of its own; gives the count typed.
int line_input(char* text, int m);
// Decimal number with leading white space and a sign, kept to its low 16 bits.
uint16_t parse_number(const char* text);
// Turns a typed text into the field's stored form, as the field's kind asks.
std::string apply_kind(field_kind kind, std::string text);
// Shows a field's current value in its display format at the cursor.
void show_value(const field_spec& f, int area);
// Edits one field in place on its row: shade area, line input, store, redisplay.
void field_input(const field_spec& f, int area, int background);
// Shows label and value of each field, labels in 15 and values in 14 on the background.
void show_fields(const field_spec* fields, int count, int area, int label_column, int background);

// --- the editors ---
void door_cfg();    // door-wide settings (door_settings.cpp)
void r_area_box();
void add_area();    // area list and form (area_editor.cpp)
void main_screen();
void area_box();

}  // namespace velkcfg
