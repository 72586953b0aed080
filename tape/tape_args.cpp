/*
 * Turns the words of a command line into a command_line, or throws an error with status::usage
 * saying what is wrong. parse_args settles help and version first, then finds the command in
 * kCommands, whose entry carries the parser to run and the verb that decides which switches are
 * accepted. Most parsers pass words beginning with "/" to apply_switch_word, which cuts them into
 * single switches, and apply_switch stores each value in args. Checks that need the whole line,
 * such as a missing volume, come after its words have been read. help_text holds the usage texts
 * for the same commands.
 */
#include "tape_args.h"

#include "tape_error.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#ifndef VELK_TAPE_SYSCONF_TABLE
// Must stay a string literal when a build overrides it: help_text joins it to the literals around
// it at compile time.
#define VELK_TAPE_SYSCONF_TABLE "/usr/local/etc/velk/volumes"
#endif

namespace tape {

namespace {

// Only `word` is folded, so `upper` must be given in capitals; a small letter in it would match
// nothing. The folding covers ASCII letters alone and does not depend on the locale.
bool same_upper(std::string_view word, std::string_view upper) {
  if (word.size() != upper.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

// Being noreturn, it lets the code after a failed check assume the check passed, and lets
// command_named end without a return.
[[noreturn]] void usage(const std::string& why) { throw error(status::usage, why); }

using words_t = std::vector<std::string>;

// `switches` is only text for error messages. What is accepted is decided in apply_switch,
// apply_archive_switch and the parsers, so a new switch has to be added in both places. An empty
// string makes the message say that the command takes none.
struct command_entry {
  const char* name;
  verb what;
  const char* switches;  // known switches for messages
  // Reads the words after the command's name into args.
  void (*parse)(const words_t& words, const command_entry& c, command_line& args);
};

// The dashed forms must match exactly, while HELP may be in either case.
bool is_help(std::string_view w) { return w == "--help" || w == "-h" || w == "/?" || same_upper(w, "HELP"); }

// Volume numbers may be negative. `whole` is the switch as typed, for the messages only.
std::int16_t parse_volume(std::string_view digits, std::string_view whole) {
  int value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || (ec != std::errc() && ec != std::errc::result_out_of_range) ||
      end != digits.data() + digits.size())
    usage("\"" + std::string(whole) + "\" needs a volume number, e.g. /V=3");
  // from_chars leaves value untouched on overflow, so ec has to be tested as well as the range.
  // 40000 fits an int and is stopped here, before the cast could change it; 99999999999 does not
  // fit and gets the same message through ec.
  if (ec == std::errc::result_out_of_range || value < INT16_MIN || value > INT16_MAX)
    usage("volume number in \"" + std::string(whole) + "\" is outside -32768 to 32767");
  return static_cast<std::int16_t>(value);
}

// "4M", "512K", "1048576": from 64 KiB to 1 GiB.
std::int64_t parse_span(std::string_view text, std::string_view whole) {
  // "512K" gives unit 1024 and n 512, so 524288. The upper limit is divided by the unit before n
  // is compared with it, so the multiplication that follows cannot overflow. "32K" comes to 32768
  // and is refused as too small; a bare "K" is empty once its suffix is cut, and is refused too.
  std::int64_t unit = 1;
  if (!text.empty() && (text.back() == 'K' || text.back() == 'k')) unit = 1024;
  if (!text.empty() && (text.back() == 'M' || text.back() == 'm')) unit = 1024 * 1024;
  if (unit != 1) text.remove_suffix(1);
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n <= 0 || n > (std::int64_t{1} << 30) / unit ||
      n * unit < 65536)
    usage("\"" + std::string(whole) + "\" needs a size from 64K to 1024M, e.g. /SPAN=4M");
  return n * unit;
}

// Both limits are inclusive. A number too large for an int sets ec and gets the same message as
// one out of range.
int parse_count(std::string_view text, std::string_view whole, int least, int most) {
  int n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < least || n > most)
    usage("\"" + std::string(whole) + "\" needs a number from " + std::to_string(least) + " to " + std::to_string(most));
  return n;
}

// "500M", "2G", "64K", "1000000": bytes.
std::int64_t parse_bytes(std::string_view text, std::string_view whole) {
  // Unlike parse_span this takes G as well and has no minimum beyond one byte; the ceiling is 2 to
  // the power 50. For "2G" the unit is 1073741824, n may be at most 1048576, and the result is
  // 2147483648.
  std::int64_t unit = 1;
  if (!text.empty() && (text.back() == 'K' || text.back() == 'k')) unit = 1024;
  if (!text.empty() && (text.back() == 'M' || text.back() == 'm')) unit = std::int64_t{1} << 20;
  if (!text.empty() && (text.back() == 'G' || text.back() == 'g')) unit = std::int64_t{1} << 30;
  if (unit != 1) text.remove_suffix(1);
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n <= 0 || n > (std::int64_t{1} << 50) / unit)
    usage("\"" + std::string(whole) + "\" needs a size, e.g. /FREE=500M or /FREE=2G");
  return n * unit;
}

// ARCHIVE's switches; false when the switch is none of them.
bool apply_archive_switch(std::string_view sw, command_line& args) {
  // Rebuilt with its "/" so that messages show the switch as the user typed it.
  std::string whole = "/" + std::string(sw);
  if (sw.size() >= 2 && same_upper(sw.substr(0, 2), "A=")) args.area = parse_count(sw.substr(2), whole, 1, 150);
  else if (sw.size() >= 5 && same_upper(sw.substr(0, 5), "DAYS=")) args.days = parse_count(sw.substr(5), whole, 0, 100000);
  else if (sw.size() >= 5 && same_upper(sw.substr(0, 5), "FREE=")) args.free_bytes = parse_bytes(sw.substr(5), whole);
  else if (sw.size() >= 5 && same_upper(sw.substr(0, 5), "LIST=")) args.list_file = std::string(sw.substr(5));
  else if (sw.size() >= 3 && same_upper(sw.substr(0, 3), "TO=")) args.to = std::string(sw.substr(3));
  else if (same_upper(sw, "DRY")) args.dry_run = true;
  else if (same_upper(sw, "RESUME")) args.resume = true;
  else if (same_upper(sw, "Q")) args.quiet = true;
  else return false;
  // parse_archive takes an empty list_file or to as "not given", so an empty value must be refused
  // here or the user would be told that the switch is missing. The numeric switches need no such
  // test: their parsers refuse empty text.
  if ((sw.size() >= 5 && same_upper(sw.substr(0, 5), "LIST=") && args.list_file.empty()) ||
      (sw.size() >= 3 && same_upper(sw.substr(0, 3), "TO=") && args.to.empty()))
    usage("\"" + whole + "\" has no value after the \"=\"");
  return true;
}

// One switch without its "/".
void apply_switch(std::string_view sw, const command_entry& c, command_line& args, bool& have_volume) {
  // Each branch below tests the verb along with the switch, so a switch that belongs to another
  // command falls through to the unknown-switch message. ARCHIVE has its own set and returns
  // before them.
  bool known = true;
  if (c.what == verb::archive) {
    if (!apply_archive_switch(sw, args))
      usage("unknown switch \"/" + std::string(sw) + "\" for ARCHIVE (known: " + c.switches + ")");
    return;
  }
  if (same_upper(sw, "O") && c.what == verb::restore) {
    args.overwrite = true;
  } else if ((same_upper(sw, "P") || same_upper(sw, "-S")) && c.what == verb::restore) {
    // Accepted because the door always sends them; they change nothing here.
  } else if (sw.size() >= 2 && same_upper(sw.substr(0, 2), "V=") && c.what != verb::where) {
    // For RESTORE and LIST a "*" goes on to parse_volume, which refuses it as no number.
    if (sw.substr(2) == "*" && (c.what == verb::index || c.what == verb::verify)) {
      args.all_volumes = true;
    } else {
      args.volume = parse_volume(sw.substr(2), "/" + std::string(sw));
      // The last /V= wins: after "/V=* /V=3" only volume 3 is meant.
      args.all_volumes = false;
    }
    // A separate flag is needed because every 16-bit value is a valid volume number, leaving none
    // to stand for "not given".
    have_volume = true;
  } else if (same_upper(sw, "Q") && (c.what == verb::index || c.what == verb::verify)) {
    args.quiet = true;
  } else if (sw.size() >= 5 && same_upper(sw.substr(0, 5), "SPAN=") && c.what == verb::index) {
    args.span = parse_span(sw.substr(5), "/" + std::string(sw));
  } else {
    known = false;
  }
  if (!known)
    usage("unknown switch \"/" + std::string(sw) + "\" for " + c.name +
          (*c.switches ? std::string(" (known: ") + c.switches + ")" : std::string(" (it takes none)")));
}

// A word of switches: "/O/P/-S/V=3" holds four; an empty one ("//", a lone "/") is a slip.
// A value that is a path (/TO=, /LIST=) runs to the end of the word.
void apply_switch_word(const std::string& word, const command_entry& c, command_line& args, bool& have_volume) {
  // The word must begin with "/", which the callers check; 1 steps over it. In "/O/P/-S/V=3" the
  // next slashes are at 2, 4 and 7, so the switches come out as O, P, -S and V=3.
  std::size_t start = 1;
  while (true) {
    // start may equal the word's length, after a lone or trailing "/". substr allows that and
    // gives an empty view, which is refused below.
    std::string_view rest = std::string_view(word).substr(start);
    // This has to come before the search for the next slash, or "/DRY/TO=archive=/srv/x.tar" would
    // be cut inside its path. Switches that stand before the path in the same word are still split
    // off.
    if ((rest.size() >= 3 && same_upper(rest.substr(0, 3), "TO=")) || (rest.size() >= 5 && same_upper(rest.substr(0, 5), "LIST="))) {
      apply_switch(rest, c, args, have_volume);
      break;
    }
    std::size_t slash = word.find('/', start);
    // With no further slash, npos serves as the length and takes the rest of the word.
    std::string_view sw = std::string_view(word).substr(start, slash == std::string::npos ? slash : slash - start);
    if (sw.empty()) usage("empty switch in \"" + word + "\"");
    apply_switch(sw, c, args, have_volume);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
}

// The switch words from words[from] on; a word that is no switch is refused, `after`
// saying what it follows. Whether a volume was given.
bool switch_words(const words_t& words, std::size_t from, const command_entry& c, command_line& args,
                  const char* after = "") {
  bool have_volume = false;
  for (std::size_t i = from; i < words.size(); ++i) {
    // The test for an empty word comes first, as [0] would give no usable character. `after` is
    // added to the end of the message, as in "unexpected word "X" after DEST".
    if (words[i].empty() || words[i][0] != '/') usage("unexpected word \"" + words[i] + "\"" + after);
    apply_switch_word(words[i], c, args, have_volume);
  }
  return have_volume;
}

// Called once the switches have been read, so a bad switch is reported ahead of a missing volume.
// /V=* is suggested only to the commands that accept it.
void need_volume(bool have_volume, const command_entry& c) {
  if (!have_volume)
    usage(std::string("no volume given: add /V=n") + (c.what == verb::index || c.what == verb::verify ? " or /V=*" : ""));
}

// RESTORE SOURCE DEST /switches: the door's line.
void parse_restore(const words_t& words, const command_entry& c, command_line& args) {
  // SOURCE and DEST are taken by position without a look at their first character, since an
  // absolute path starts with "/" just as a switch does. So in "RESTORE A /V=3" the "/V=3" is
  // taken as DEST, and the complaint is that no volume was given.
  if (words.size() < 2) usage("RESTORE needs SOURCE, DEST and /V=n");
  args.source = words[1];
  if (words.size() < 3) usage("RESTORE needs DEST after SOURCE");
  args.dest = words[2];
  need_volume(switch_words(words, 3, c, args, " after DEST"), c);
}

// INDEX, VERIFY, LIST: switches only; INDEX also --confirm, in either spelling.
void parse_volume_command(const words_t& words, const command_entry& c, command_line& args) {
  // Keeps the command's name in front so that the switches still start at index 1.
  words_t rest{words.front()};
  for (std::size_t i = 1; i < words.size(); ++i) {
    // Taken out here because switch_words refuses a word without a "/" and apply_switch does not
    // know CONFIRM. It therefore has to be a word of its own: "/Q/CONFIRM" is refused.
    if (c.what == verb::index && (words[i] == "--confirm" || same_upper(words[i], "/CONFIRM"))) args.confirm = true;
    else rest.push_back(words[i]);
  }
  need_volume(switch_words(rest, 1, c, args), c);
}

// WHERE NAME: the name before anything else, and no switch of its own.
void parse_where(const words_t& words, const command_entry& c, command_line& args) {
  if (words.size() < 2) usage("WHERE needs the file's name, e.g. TAPE WHERE GAME.ZIP");
  if (!words[1].empty() && words[1][0] == '/')
    usage("WHERE needs the file's name before any switch, e.g. TAPE WHERE GAME.ZIP");
  args.name = words[1];
  // WHERE has no switches, so this call only refuses what is left over: a switch as unknown,
  // another word as unexpected. No volume is needed, so the result is dropped.
  switch_words(words, 2, c, args, " after the name");
}

// ARCHIVE: switches and names in any order; one choice of files, the area and the new part
// (or /RESUME alone).
void parse_archive(const words_t& words, const command_entry& c, command_line& args) {
  // Only there to satisfy apply_switch_word; ARCHIVE's switches do not set it.
  bool have = false;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (!words[i].empty() && words[i][0] == '/') apply_switch_word(words[i], c, args, have);
    else args.names.push_back(words[i]);
  }
  // Counts the ways of choosing files, not the files: any number of names is one choice, while
  // "/DAYS=30 A.ZIP" makes two and is refused. /DAYS=0 is a real choice, so "not given" has to be
  // a negative value.
  int choices = (args.days >= 0) + (args.free_bytes >= 0) + !args.list_file.empty() + !args.names.empty();
  if (args.resume) {
    if (choices > 0 || !args.to.empty() || args.area != 0)
      usage("ARCHIVE /RESUME finishes or undoes an interrupted run and takes nothing else: run it alone");
    return;
  }
  // 0 can stand for "not given" because /A= takes 1 to 150.
  if (args.area == 0) usage("ARCHIVE needs the area: add /A=n, its number in velkcfg");
  if (choices != 1) usage("ARCHIVE needs one choice of files: /DAYS=n, /FREE=size, /LIST=file or the names themselves");
  if (args.to.empty()) usage("ARCHIVE needs the new part: add /TO=archive=FILE or /TO=\"device=DRIVE file=N ...\"");
}

// REQUESTS [--list].
void parse_requests(const words_t& words, const command_entry&, command_line& args) {
  // Words are compared whole and do not pass through the switch splitter.
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "--list" || same_upper(words[i], "/LIST")) args.list_requests = true;
    else usage("unexpected word \"" + words[i] + "\" for REQUESTS (it takes --list or nothing)");
  }
}

// Names must be in capitals, as same_upper folds only the typed word. A command added here also
// needs its name in command_named's message and its text in help_text.
const command_entry kCommands[] = {
    {"RESTORE", verb::restore, "/O /P /-S /V=n", parse_restore},
    {"INDEX", verb::index, "/V=n /V=* /SPAN=size --confirm /Q", parse_volume_command},
    {"VERIFY", verb::verify, "/V=n /V=* /Q", parse_volume_command},
    {"LIST", verb::list, "/V=n", parse_volume_command},
    {"WHERE", verb::where, "", parse_where},
    {"ARCHIVE", verb::archive, "/A=n /DAYS=n /FREE=size /LIST=file /TO=fields /DRY /RESUME /Q", parse_archive},
    {"REQUESTS", verb::requests, "--list", parse_requests},
};

// The whole name must match, in either case; abbreviations are not accepted.
const command_entry& command_named(const std::string& word) {
  for (const auto& e : kCommands)
    if (same_upper(word, e.name)) return e;
  usage("unknown command \"" + word + "\" (known: RESTORE, INDEX, VERIFY, LIST, WHERE, ARCHIVE, REQUESTS)");
}

}  // namespace

command_line parse_args(const std::vector<std::string>& words) {
  command_line args;
  if (words.empty()) usage("no command given");
  // Tested before the command lookup, which would refuse a help or version word as an unknown
  // command.
  if (is_help(words[0])) {
    args.what = verb::help;
    return args;
  }
  if (words[0] == "--version" || words[0] == "-V") {
    args.what = verb::version;
    return args;
  }
  const command_entry& c = command_named(words[0]);
  // A help word after the command asks for help on it, but for RESTORE's SOURCE and DEST
  // when switches follow them: those are the files, whatever they are called (the door's line
  // names a file HELP so where the area's tape folder is left empty).
  std::size_t files = c.what == verb::restore && words.size() > 3 ? 2 : 0;
  // "RESTORE HELP OUT /V=3" has four words, so the search starts at "/V=3" and HELP is a file;
  // "RESTORE HELP" has two, so the search starts at HELP and help is shown. Skipping two words
  // only when there are more than three also keeps the start within the vector.
  if (std::any_of(words.begin() + 1 + static_cast<std::ptrdiff_t>(files), words.end(),
                  [](const std::string& w) { return is_help(w); })) {
    args.what = verb::help;
    // Returns without running the command's parser, so "ARCHIVE /?" is not refused for lacking an
    // area.
    args.help_on = c.what;
    return args;
  }
  args.what = c.what;
  c.parse(words, c, args);
  return args;
}

// Each text serves both alone and as a part of the full help. Nothing ties the texts to the
// parsers, so a switch or limit changed above has to be changed here by hand.
std::string help_text(verb about) {
  const char* restore =
      "TAPE RESTORE SOURCE DEST /O/P/-S/V=n\n"
      "  Writes the member SOURCE of volume n to DEST, the way the door asks for it.\n"
      "  /O replaces an existing DEST; /P and /-S are accepted and change nothing.\n"
      "  With a catalogue entry that still matches the volume it goes straight to the member;\n"
      "  either way the data is checked before DEST is put in place.\n";
  const char* index =
      "TAPE INDEX /V=n | /V=* [/SPAN=size] [--confirm] [/Q]\n"
      "  Reads volume n (or every volume of the table) once and records in the catalogue what\n"
      "  identifies it and where each member lies, with a checksum of its data.\n"
      "  /SPAN= sets the decoded bytes between the access points of a gzip volume (default 4M).\n"
      "  --confirm trusts a volume that was moved or copied again once its bytes are found to be\n"
      "  those indexed (read at disk speed, not decoded); any other volume is indexed.\n"
      "  While it reads, one line tells how far it is (a plain line every 5 % when not on a\n"
      "  terminal); /Q shows only the results and the errors.\n";
  const char* verify =
      "TAPE VERIFY /V=n | /V=* [/Q]\n"
      "  Reads the whole volume and checks every member against the catalogue and the\n"
      "  format's own checks; one line for each damaged, missing or unexpected member.\n";
  const char* list =
      "TAPE LIST /V=n\n"
      "  Prints the volume's files as FILES.BBS lines (name, size, date), from the catalogue\n"
      "  when its entry still matches, else by reading the volume.\n";
  const char* where =
      "TAPE WHERE NAME\n"
      "  Tells which catalogued volumes hold NAME (a file name, or a path on the volume).\n";
  const char* archive =
      "TAPE ARCHIVE /A=n (/DAYS=n | /FREE=size | /LIST=file | NAME...) /TO=fields [/DRY] [/Q]\n"
      "  Moves files of area n's restore folder (its number in velkcfg) to a new part of the\n"
      "  area's volume: those that came to the disk more than n days ago, the largest until size\n"
      "  is freed, those listed in file, or those named. /TO= gives the part as a volume table\n"
      "  line would:\n"
      "  /TO=archive=/srv/tape/v3-2.tar.gz (.tar, .tar.gz or .tar.zst), or\n"
      "  /TO=\"device=/dev/nst0 file=2 changer=/dev/sg1 slot=5\". The part is written, catalogued\n"
      "  and read back whole; only then is it added to the volume table, each file's line put\n"
      "  in the tape listing and taken out of the disk listing, and the file removed.\n"
      "  A file the volume holds already (by the catalogue's checksum) is let go, not written\n"
      "  again. Only DOS names (8.3) a caller can ask for move; the others stay, and are named.\n"
      "  /DRY checks what the run checks, says what would be done and does nothing; /Q shows\n"
      "  no progress.\n"
      "TAPE ARCHIVE /RESUME\n"
      "  Finishes or undoes a run that was interrupted (any ARCHIVE does so first).\n";
  const char* requests =
      "TAPE REQUESTS [--list]\n"
      "  Restores every file callers asked for outside the restore hours (run it from cron when\n"
      "  the hours begin, in the door's working folder), lists each in the disk listing and logs\n"
      "  it as the door would; the callers are told at their next call. --list says what waits.\n"
      "  A file's own trouble (not on the volume, damaged) fails its request (status 12); the\n"
      "  batch's (settings, permissions, room, a drive) leaves requests waiting (status 13);\n"
      "  a second batch at once ends with status 14.\n";
  // A value that names no command, such as verb::help itself, falls out of the switch to the full
  // text.
  switch (about) {
    case verb::restore: return restore;
    case verb::index: return index;
    case verb::verify: return verify;
    case verb::list: return list;
    case verb::where: return where;
    case verb::archive: return archive;
    case verb::requests: return requests;
    default: break;
  }
  // The first piece is made a std::string because two plain char pointers cannot be joined with +.
  return std::string("TAPE restores files from tape volumes for the VELK TAPE door, and keeps a catalogue of them.\n\n") +
         restore + "\n" + index + "\n" + verify + "\n" + list + "\n" + where + "\n" + archive + "\n" + requests +
         "\nThe volume table: $VELK_TAPE_VOLUMES, else " VELK_TAPE_SYSCONF_TABLE ", else volumes beside TAPE\n"
         "(velk-tape-volumes(5)).\n"
         "Exit status 0 when done; see velk-tape(1) for the others (12 and 13 for REQUESTS, 14 for a batch\n"
         "already running).\n";
}

}  // namespace tape
