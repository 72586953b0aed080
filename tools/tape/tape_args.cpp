/*
 * Turns the words of a RESTORE command into restore_args or throws a usage error naming the fault.
 * parse_args takes source and destination by position, cuts each later word at its slashes and
 * hands the pieces to apply_switch. Of several /V= switches the last one counts, and at least one
 * is required.
 */
#include "tape_args.h"

#include "tape_error.h"

#include <charconv>
#include <string_view>

namespace tape {

namespace {

// Only word is folded, so upper must be given in capitals. Just a to z change, whatever the
// locale.
bool same_upper(std::string_view word, std::string_view upper) {
  if (word.size() != upper.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

[[noreturn]] void usage(const std::string& why) { throw error(status::usage, why); }

std::int16_t parse_volume(std::string_view digits, std::string_view whole) {
  int value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Out of range passes this test, so 99999999999 gets the range message below, while "3x" stops
  // short of the end and is refused here.
  if (digits.empty() || (ec != std::errc() && ec != std::errc::result_out_of_range) ||
      end != digits.data() + digits.size())
    usage("\"" + std::string(whole) + "\" needs a volume number, e.g. /V=3");
  if (ec == std::errc::result_out_of_range || value < INT16_MIN || value > INT16_MAX)
    usage("volume number in \"" + std::string(whole) + "\" is outside -32768 to 32767");
  return static_cast<std::int16_t>(value);
}

// One switch without its "/": O, P, -S or V=n.
void apply_switch(std::string_view sw, restore_args& args, bool& have_volume) {
  if (same_upper(sw, "O")) {
    args.overwrite = true;
  } else if (same_upper(sw, "P") || same_upper(sw, "-S")) {
    // Accepted because the door always sends them; they change nothing here.
  } else if (sw.size() >= 2 && same_upper(sw.substr(0, 2), "V=")) {
    args.volume = parse_volume(sw.substr(2), "/" + std::string(sw));
    have_volume = true;
  } else {
    usage("unknown switch \"/" + std::string(sw) + "\" (known: /O /P /-S /V=n)");
  }
}

}  // namespace

restore_args parse_args(const std::vector<std::string>& words) {
  if (words.empty()) usage("no command given");
  if (!same_upper(words[0], "RESTORE")) usage("unknown command \"" + words[0] + "\" (only RESTORE is known)");
  if (words.size() < 2) usage("RESTORE needs SOURCE, DEST and /V=n");
  if (words.size() < 3) usage("RESTORE needs DEST after SOURCE");

  restore_args args;
  args.source = words[1];
  args.dest = words[2];
  // Kept apart from args.volume, whose default 0 is also what /V=0 gives.
  bool have_volume = false;
  for (std::size_t i = 3; i < words.size(); ++i) {
    std::string_view word = words[i];
    if (word.empty() || word[0] != '/') usage("unexpected word \"" + words[i] + "\" after DEST");
    // "/O/P/-S/V=3" holds four switches; an empty one ("//", a lone "/") is a typing slip.
    std::size_t start = 1;
    // For "/O/V=3" the slash at 2 ends the switch O; then no slash is found, so V=3 runs to the
    // end and the loop stops.
    while (true) {
      std::size_t slash = word.find('/', start);
      std::string_view sw = word.substr(start, slash == std::string_view::npos ? slash : slash - start);
      if (sw.empty()) usage("empty switch in \"" + words[i] + "\"");
      apply_switch(sw, args, have_volume);
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
  }
  if (!have_volume) usage("no volume given: add /V=n");
  return args;
}

}  // namespace tape
