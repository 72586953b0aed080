// The line input and the field input that every field of both editors goes through, and
// the five field kinds (a title is capitalised by the proper_name both programs share).
#include <algorithm>
#include <cstring>
#include <string>

#include "draw.h"
#include "velkcfg.h"

namespace velkcfg {
namespace {

// Carries keystrokes into the record and record values onto the screen, steered by a field_spec.
// field_input collects a line with line_input, store converts it by kind and copies it into the
// shared record, and show_value then prints what was stored, so the user sees the converted form.
// text_at finds the bytes for both directions. Rows and columns count inside the current window,
// which the editors set first.
constexpr int kBackspace = 8;
constexpr int kEnter = 13;
constexpr int kLeftScan = 75;  // the Left arrow deletes like Backspace

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
char upper(char c) { return is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

void upper_all(std::string& s) {
  for (char& c : s) c = upper(c);
}

char* text_at(const field_spec& f, int area) {
  return reinterpret_cast<char*>(&file) + f.offset + static_cast<std::size_t>(area) * f.stride;
}

bool is_number(field_kind kind) {
  return kind == field_kind::number_signed || kind == field_kind::number_unsigned;
}

void store(const field_spec& f, int area, const char* typed) {
  char* at = text_at(f, area);
  if (is_number(f.kind)) {
    uint16_t v = parse_number(typed);
    std::memcpy(at, &v, sizeof v);
    return;
  }
  std::string value = apply_kind(f.kind, typed);
  // One byte is kept for the terminator: a width of 13 holds 12 characters and the rest is cut. A
  // width of 0 would wrap round in the subtraction.
  std::size_t n = std::min(value.size(), f.width - 1);
  std::memcpy(at, value.data(), n);
  at[n] = '\0';
}

}  // namespace

int line_input(char* text, int m) {
  int n = 0;
  for (;;) {
    int c = con::getch();
    if (c == 0) {
      // A zero announces an extended key, and its scan code must be read even when it is ignored;
      // left behind, the 72 of Up would be typed as H.
      if (con::getch() != kLeftScan) continue;
      c = kBackspace;
    }
    if (c == kBackspace) {
      if (n > 0) {
        --n;
        con::gotoxy(con::wherex() - 1, con::wherey());
        con::put_glyph(' ');
        con::gotoxy(con::wherex() - 1, con::wherey());
      }
      continue;
    }
    if (c == kEnter) break;
    if (n < m) {
      text[n++] = static_cast<char>(c);
      con::put_glyph(static_cast<std::uint8_t>(c));
    }
  }
  text[n] = '\0';
  return n;
}

uint16_t parse_number(const char* text) {
  const char* p = text;
  while (is_space(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint16_t v = 0;
  // Digits wrap at 16 bits and reading stops at the first other character: 70000 gives 4464, 12a
  // gives 12 and no digits give 0. A minus sign turns 1 into 65535, which a signed field shows as
  // -1.
  for (; is_digit(*p); ++p) v = static_cast<uint16_t>(v * 10 + (*p - '0'));
  return negative ? static_cast<uint16_t>(-v) : v;
}

std::string apply_kind(field_kind kind, std::string text) {
  switch (kind) {
    case field_kind::title:
      proper_name(text.data());
      break;
    case field_kind::directory:
      // Paths are joined to file names without a separator, so the backslash has to be stored with
      // them.
      if (text.empty() || text.back() != '\\') text += '\\';
      upper_all(text);
      break;
    case field_kind::file_name:
      if (!text.empty() && text.back() == '\\') text.pop_back();
      upper_all(text);
      break;
    case field_kind::flag:
      upper_all(text);
      break;
    case field_kind::number_signed:
    case field_kind::number_unsigned:
      break;
  }
  return text;
}

void show_value(const field_spec& f, int area) {
  const char* at = text_at(f, area);
  if (f.kind == field_kind::number_signed) {
    int16_t v;
    std::memcpy(&v, at, sizeof v);
    con::cprintf(f.format, static_cast<int>(v));
  } else if (f.kind == field_kind::number_unsigned) {
    uint16_t v;
    std::memcpy(&v, at, sizeof v);
    con::cprintf(f.format, static_cast<unsigned>(v));
  } else {
    // A field from a foreign file may lack its terminator; never read past the field.
    std::string text(at, strnlen(at, f.width));
    con::cprintf(f.format, text.c_str());
  }
}

void field_input(const field_spec& f, int area, int background) {
  con::gotoxy(f.column, f.row);
  con::textattr(on(14, 0));
  con::cputs(rep(0xB0, f.m).c_str());
  con::gotoxy(f.column, f.row);

  char typed[64];
  // Enter alone keeps the old value, and the redisplay below then covers the shading. The buffer
  // needs f.m + 1 bytes; the longest field in the tables takes 36.
  if (line_input(typed, f.m) > 0) store(f, area, typed);

  con::gotoxy(f.column, f.row);
  con::textattr(on(14, background));
  show_value(f, area);
}

void show_fields(const field_spec* fields, int count, int area, int label_column, int background) {
  for (int k = 0; k < count; ++k) {
    const field_spec& f = fields[k];
    put_at(label_column, f.row, on(15, background), f.label);
    con::gotoxy(f.column, f.row);
    con::textattr(on(14, background));
    show_value(f, area);
  }
}

}  // namespace velkcfg
