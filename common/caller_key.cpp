/*
 * Gives a caller and DOS path a short hashed key and a full readable tag. Both fold a to z alone
 * to upper case, so names differing only in that share both. The tag tells apart pairs whose keys
 * collide.
 */
#include "caller_key.h"

#include <cstdint>
#include <cstdio>

std::string caller_key(std::string_view caller, std::string_view dos_path) {
  std::uint64_t h = 14695981039346656037ull;
  auto add = [&h](char c) { h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull; };
  for (char c : caller) add(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  // The break is hashed too, so "AB" with "C" and "A" with "BC" feed different bytes.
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

std::string percent_escaped(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '%') {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

std::string caller_tag(std::string_view caller, std::string_view dos_path) {
  std::string tag;
  // The escapes' hex digits are upper case already.
  auto add = [&tag](std::string_view text) {
    for (char c : percent_escaped(text)) tag += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  };
  add(caller);
  // Escaping turns a tab inside either part into %09, so the one raw tab marks the boundary.
  tag += '\t';
  add(dos_path);
  return tag;
}
