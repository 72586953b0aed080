/*
 * Changes the letters a to z to upper case in place, at word starts or throughout, in
 * NUL-terminated text and independent of the locale.
 */
#include "proper_name.h"

#include <cstddef>

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

void proper_name(char* text) {
  if (text[0] == '\0') return;
  text[0] = upper(text[0]);
  for (std::size_t k = 1; text[k] != '\0'; ++k)
    if (text[k - 1] == ' ') text[k] = upper(text[k]);
}

void upper_case(char* text) {
  for (; *text != '\0'; ++text) *text = upper(*text);
}
