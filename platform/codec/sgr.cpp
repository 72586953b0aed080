/*
 * Turns a change of PC attribute byte into terminal codes. The ANSI side builds a full sequence
 * from reset and, where nothing must be switched off, an incremental one, then picks between them
 * by length.
 */
#include "codec/sgr.h"

#include <vector>

namespace codec {

namespace {

// PC colour order (blue before red) to ANSI colour numbers.
constexpr char kAnsiDigit[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

std::string join(const std::vector<std::string>& params) {
  if (params.empty()) return {};
  std::string s = "\x1b[";
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i > 0) s += ';';
    s += params[i];
  }
  s += 'm';
  return s;
}

std::string colour(char kind, int pc) { return std::string{kind, kAnsiDigit[pc & 7]}; }

std::string from_reset(int to) {
  std::vector<std::string> p{"0"};
  if (to & 0x08) p.push_back("1");
  if (to & 0x80) p.push_back("5");
  // Reset is taken to leave grey on black, so foreground 7 and background 0 add nothing.
  if ((to & 0x07) != 7) p.push_back(colour('3', to));
  if (((to >> 4) & 0x07) != 0) p.push_back(colour('4', to >> 4));
  return join(p);
}

}  // namespace

std::string ansi_attribute(int from, int to) {
  // Masked to 0 to 255, it can never equal kUnknownAttribute, so an unknown state gets a sequence.
  to &= 0xFF;
  if (from == to) return {};
  std::string reset = from_reset(to);
  if (from == kUnknownAttribute) return reset;
  bool needs_off = ((from & 0x08) && !(to & 0x08)) || ((from & 0x80) && !(to & 0x80));
  if (needs_off) return reset;
  std::vector<std::string> p;
  if ((to & 0x08) && !(from & 0x08)) p.push_back("1");
  if ((to & 0x80) && !(from & 0x80)) p.push_back("5");
  if ((to & 0x07) != (from & 0x07)) p.push_back(colour('3', to));
  if ((to & 0x70) != (from & 0x70)) p.push_back(colour('4', to >> 4));
  std::string step = join(p);
  // From 0x12 to 0x07 the step is 37;40 but the reset just 0, so the reset wins.
  return step.size() <= reset.size() ? step : reset;
}

std::string avatar_attribute(int from, int to) {
  to &= 0xFF;
  if (from == to) return {};
  std::string s = "\x16\x01";
  s += static_cast<char>(to & 0x7F);
  if (to & 0x80) s += "\x16\x02";
  return s;
}

}  // namespace codec
