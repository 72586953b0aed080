#include "caller_key.h"

#include <cstdint>
#include <cstdio>

std::string caller_key(std::string_view caller, std::string_view dos_path) {
  std::uint64_t h = 14695981039346656037ull;
  auto add = [&h](char c) { h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull; };
  for (char c : caller) add(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  add('\n');
  for (char c : dos_path) add(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  char text[20];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

bool is_caller_key(std::string_view name) {
  if (name.size() != 16) return false;
  for (char c : name)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string caller_tag(std::string_view caller, std::string_view dos_path) {
  std::string tag;
  auto add = [&tag](std::string_view text) {
    for (char c : text) {
      unsigned char b = static_cast<unsigned char>(c);
      if (b < 0x20 || b == 0x7F || b == '%') {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", b);
        tag += hex;
      } else {
        tag += b >= 'a' && b <= 'z' ? static_cast<char>(b - 'a' + 'A') : c;
      }
    }
  };
  add(caller);
  tag += '\t';
  add(dos_path);
  return tag;
}
