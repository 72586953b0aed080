// The utility's fields: numbers, the five kinds and proper_name on any text; then any keys
// typed into the door settings or an area's form, after which every field still ends
// inside its width, and an edited directory ends with a backslash and has no small letter.
#include <cstring>

#include "fuzz_input.h"
#include "script_backend.h"
#include "velkcfg.h"

namespace {

using velkcfg::field_kind;

// The range from tab to carriage return also takes in line feed, vertical tab and form feed.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool has_small_letter(std::string_view s) { return s.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string_view::npos; }

// A decimal number's low 16 bits, as a 16-bit field keeps it.
std::uint16_t low_bits(const char* p) {
  while (is_space(*p)) ++p;
  bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  unsigned v = 0;
  // Reducing at each digit keeps v below 65536, so the product cannot overflow however long the
  // number is, and the low 16 bits come out the same: "65537" gives 1.
  for (; *p >= '0' && *p <= '9'; ++p) v = (v * 10 + static_cast<unsigned>(*p - '0')) % 65536;
  // The negative is taken modulo 65536: "-1" gives 65535, and the outer remainder turns "-0" back
  // into 0 instead of 65536.
  return static_cast<std::uint16_t>(negative ? (65536 - v) % 65536 : v);
}

void check_kinds(const std::string& typed) {
  FUZZ_CHECK(velkcfg::parse_number(typed.c_str()) == low_bits(typed.c_str()));
  std::string dir = velkcfg::apply_kind(field_kind::directory, typed);
  FUZZ_CHECK(!dir.empty() && dir.back() == '\\' && !has_small_letter(dir));
  // One character is added only when the text does not already end in a backslash: "C:\" stays at
  // 3, "C:\A" grows from 4 to 5, and empty text becomes a lone backslash.
  FUZZ_CHECK(dir.size() == typed.size() + (typed.empty() || typed.back() != '\\' ? 1 : 0));
  std::string name = velkcfg::apply_kind(field_kind::file_name, typed);
  // The name may come out at most one character shorter than it was typed.
  FUZZ_CHECK(!has_small_letter(name) && name.size() + 1 >= typed.size());
  FUZZ_CHECK(!has_small_letter(velkcfg::apply_kind(field_kind::flag, typed)));
  std::string title = velkcfg::apply_kind(field_kind::title, typed);
  std::size_t end = typed.find('\0');  // proper_name stops at a NUL, as at a C string's end
  for (std::size_t k = 0; k < typed.size(); ++k) {
    char c = typed[k];
    // A capital is due at the start and after a space, but not after a tab or other blank: "new
    // area" becomes "New Area". Without a NUL, end is npos and the whole text qualifies; past a
    // NUL each character must be unchanged.
    bool capital = k < end && (k == 0 || typed[k - 1] == ' ');
    FUZZ_CHECK(title[k] == (capital ? fuzz::ascii_upper(c) : c));
  }
}

// The text of a field that was typed into: kept inside its width, in its kind's form.
void check_field(const char* at, std::size_t width, field_kind kind, int most, const char* before) {
  // The bounded search comes first because the strcmp below relies on a NUL inside the field.
  const void* nul = std::memchr(at, '\0', width);
  FUZZ_CHECK(nul != nullptr);
  std::string_view text(at, static_cast<const char*>(nul) - at);
  // A field that still reads as it did before the keys is not held to its kind's form, so a
  // default value need not fit it.
  if (std::strcmp(at, before) == 0) return;
  switch (kind) {
    case field_kind::directory:
      FUZZ_CHECK(!text.empty() && text.back() == '\\' && !has_small_letter(text));
      // The limit counts typed characters, and the added backslash may come on top: 34 typed
      // characters can leave 35 in the field.
      FUZZ_CHECK(static_cast<int>(text.size()) <= most + 1);
      break;
    case field_kind::file_name:
    case field_kind::flag:
      FUZZ_CHECK(!has_small_letter(text) && static_cast<int>(text.size()) <= most);
      break;
    default:
      FUZZ_CHECK(static_cast<int>(text.size()) <= most);
      break;
  }
}

// N is deduced from the member's own type, so the width checked follows the record's declaration
// and is not repeated by the caller.
template <std::size_t N>
void check_area(const config_record& now, const config_record& was, int a, const char (config_record::*field)[kAreaCount][N],
                field_kind kind, int most) {
  check_field((now.*field)[a], N, kind, most, (was.*field)[a]);
}
template <std::size_t N>
void check_door(const config_record& now, const config_record& was, const char (config_record::*field)[N],
                field_kind kind, int most) {
  check_field(now.*field, N, kind, most, was.*field);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::input in(data, size);
  std::uint8_t mode = in.byte();
  check_kinds(std::string(in.piece(40)));

  con::script_backend keys;
  con::attach(&keys);
  con::window(1, 1, 80, 25);
  // The settings are a global that outlives a run, so they are reset here to keep one input's
  // edits from reaching the next.
  set_defaults(velkcfg::file);
  int area = in.byte() % kAreaCount;
  bool door_settings = mode & 1;
  if (!door_settings) {
    for (int n = 0; n < area; ++n) keys.press(con::scan::Down);
    keys.key(13);  // the area's form
  }
  keys.key(13);  // edit every field
  while (!in.empty()) {
    std::uint8_t b = in.byte();
    // A zero byte marks an extended key and the byte after it is that key's scan code; other bytes
    // are plain keys.
    if (b == 0) keys.press(in.byte());
    else keys.key(b);
  }
  // The copy is taken after the defaults are set and before any key is read, so a difference found
  // later comes from the form.
  const config_record before = velkcfg::file;
  // Keys that never close the form end in script_exhausted. That is a normal way out, and the
  // fields are checked in whatever state the edit had reached.
  try {
    if (door_settings) velkcfg::door_cfg();
    else velkcfg::add_area();
  } catch (const con::script_exhausted&) {
  }
  // The backend is a local object, so the console must let go of its pointer before this function
  // returns.
  con::attach(nullptr);

  const config_record& now = velkcfg::file;
  // All areas are checked, not just the one opened, so a write that strays into another area's
  // fields is held to the same rules.
  for (int a = 0; a < kAreaCount; ++a) {
    check_area(now, before, a, &config_record::area_name, field_kind::title, 34);
    check_area(now, before, a, &config_record::area_path, field_kind::directory, 34);
    check_area(now, before, a, &config_record::odd_bbs, field_kind::file_name, 12);
    check_area(now, before, a, &config_record::tape_path, field_kind::directory, 34);
    check_area(now, before, a, &config_record::rest_path, field_kind::directory, 34);
    check_area(now, before, a, &config_record::file_bbs, field_kind::flag, 1);
    check_area(now, before, a, &config_record::write_bbs, field_kind::file_name, 12);
    check_area(now, before, a, &config_record::uploads, field_kind::flag, 1);
  }
  check_door(now, before, &config_record::tape_dir, field_kind::directory, 36);
  check_door(now, before, &config_record::use_dsz, field_kind::flag, 1);
  check_door(now, before, &config_record::write_log, field_kind::flag, 1);
  check_door(now, before, &config_record::log_path, field_kind::directory, 36);
  check_door(now, before, &config_record::log_name, field_kind::file_name, 12);
  check_door(now, before, &config_record::RestTime, field_kind::flag, 1);
  return 0;
}
