/*
 * Turns the words of a command line into a request, or into the first usage error. Four stages run
 * in a fixed order (options, command, flags, paths) and share one index into the words, each
 * starting where the one before stopped. Each returns an error text, with empty meaning success.
 * The tables decide which words and letters exist; settings that are accepted but have no effect
 * here are checked all the same and, where their row gives a reason, noted in the request's
 * ignored list.
 */
#include "dsz_grammar.h"

#include <cctype>
#include <charconv>

namespace dsz {

const char* const kUsage =
    "dsz [con] [port N] [speed S] [handshake X|ha X] [d] [restrict] [portx B,I] [pB<n>] [z pl<n>] "
    "sz|sb|sx|rz|rb|rx [-flags] PATH...";

namespace {

// The casts matter: tolower is undefined for a negative char, which a byte above 0x7F can be.
bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The word must be longer than the prefix, so "pB" or "pl" with nothing after it does not match,
// and callers may cut the prefix off and find at least one character left.
bool starts_with_word(std::string_view word, std::string_view prefix) {
  return word.size() > prefix.size() && same_word(word.substr(0, prefix.size()), prefix);
}

// The whole text has to be the number: "12x", a leading space or plus sign, and a value too large
// for T are all refused. In base 16 a "0x" prefix is refused too, as from_chars stops at the x.
template <typename T>
bool number(std::string_view text, T& value, int base = 10) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && end == text.data() + text.size();
}

// What follows an option word.
enum class value_kind { none, number, handshake, portx, joined_number, zmodem_parameter };

// The kind settles both whether the next word is taken as the value and how that value is checked.
struct option_row {
  const char* word;
  value_kind kind;
  const char* ignored_why;  // nullptr: it does something here, or is what every door line says
};

constexpr option_row kOptions[] = {
    {"con", value_kind::none, "the caller's line comes from the door kit, not the console"},
    {"port", value_kind::number, nullptr},  // the door's every line names one: nothing to say
    {"speed", value_kind::number, nullptr},
    {"handshake", value_kind::handshake, "flow control belongs to the caller's line"},
    {"ha", value_kind::handshake, "flow control belongs to the caller's line"},
    {"d", value_kind::none, "a hang-up is seen on the caller's line itself"},
    {"restrict", value_kind::none, "received files are always kept in the folder given"},
    {"portx", value_kind::portx, "there is no serial port to address"},
    {"pB", value_kind::joined_number, "there is no DOS buffer to size"},
    {"z", value_kind::zmodem_parameter, nullptr},
};

constexpr const char* kHandshakes[] = {"off", "on", "both", "cts", "slow"};

// A minimum of 0 lets rz and rb go without a path. rx has to have one, because XMODEM carries no
// file name.
struct command_row {
  const char* word;
  direction dir;
  protocol proto;
  std::size_t min_paths;
  std::size_t max_paths;
};

constexpr std::size_t kMany = 1000;

constexpr command_row kCommands[] = {
    {"sz", direction::sent, protocol::zmodem, 1, kMany},     {"sb", direction::sent, protocol::ymodem, 1, kMany},
    {"sx", direction::sent, protocol::xmodem, 1, 1},         {"rz", direction::received, protocol::zmodem, 0, 1},
    {"rb", direction::received, protocol::ymodem, 0, 1},     {"rx", direction::received, protocol::xmodem, 1, 1},
};

// Flags after the command: which commands take them and what they do here.
enum class flag_effect { none, one_k };

// A letter may have several rows as long as their command lists do not overlap: 'k' has an effect
// for sx but is only noted for sb.
struct flag_row {
  char letter;
  const char* commands;     // the commands that accept it, as "sz sb"
  flag_effect effect;
  const char* ignored_why;  // nullptr: nothing to say
};

constexpr flag_row kFlags[] = {
    {'b', "sz sb sx rz rb rx", flag_effect::none, nullptr},  // binary is how every file goes
    {'a', "sz sb sx rz rb rx", flag_effect::none, "files always go in binary, unchanged"},
    {'k', "sx", flag_effect::one_k, nullptr},
    {'k', "sb", flag_effect::none, "YMODEM sends 1024-byte blocks already"},
    {'r', "sz rz", flag_effect::none, "every file goes from its beginning"},
    {'y', "sz sb rz rb rx", flag_effect::none, "a received file never replaces one that is there"},
    {'+', "sz rz", flag_effect::none, "a received file is never appended to one that is there"},
};

// Each entry in the list is two letters and a space, hence the step of 3: "sz sb" is read at 0 and
// 3. A command of another length would break this. The match is case-sensitive, which works
// because read_command stores the table's own spelling.
bool takes_flag(const flag_row& row, std::string_view command) {
  std::string_view list = row.commands;
  for (std::size_t pos = 0; pos < list.size(); pos += 3)
    if (list.substr(pos, 2) == command) return true;
  return false;
}

std::string quoted(std::string_view word) { return "\"" + std::string(word) + "\""; }

const command_row* command_named(std::string_view word) {
  for (const auto& c : kCommands)
    if (same_word(word, c.word)) return &c;
  return nullptr;
}

// A joined option is matched by its beginning, the others as whole words, so "portx" does not
// match the row for "port".
const option_row* option_named(std::string_view word) {
  const option_row* option = nullptr;
  for (const auto& o : kOptions) {
    bool joined = o.kind == value_kind::joined_number;
    if (joined ? starts_with_word(word, o.word) : same_word(word, o.word)) option = &o;
  }
  return option;
}

// What an option's value sets in the request; the usage error, or empty.
std::string take_option(const option_row& option, std::string_view word, std::string_view value, request& r) {
  switch (option.kind) {
    case value_kind::none:
      return {};
    case value_kind::number: {
      uint32_t n = 0;
      // Zero is refused along with text that is no number or does not fit in 32 bits.
      if (!number(value, n) || n == 0) return quoted(word) + " needs a number from 1 up, not " + quoted(value);
      // The word is still as the user typed it, so "PORT" has to be matched without regard to
      // case.
      if (same_word(word, "port")) {
        if (n > 255) return "\"port\" " + quoted(value) + " is not a port number (1 to 255)";
        r.port = static_cast<int>(n);
      } else {
        r.speed = n;
      }
      return {};
    }
    case value_kind::handshake: {
      bool known = false;
      // The value is only checked against the list; nothing is stored.
      for (const char* h : kHandshakes) known = known || same_word(value, h);
      if (!known) return quoted(word) + " takes off, on, both, cts or slow, not " + quoted(value);
      return {};
    }
    // "3F8,4" reads as address 0x3F8 and interrupt 4. Both are parsed only to refuse malformed
    // text, and "3F8,4,5" fails because "4,5" is not one number.
    case value_kind::portx: {
      std::size_t comma = value.find(',');
      unsigned base = 0, irq = 0;
      if (comma == std::string_view::npos || !number(value.substr(0, comma), base, 16) ||
          !number(value.substr(comma + 1), irq))
        return "\"portx\" takes an address and an interrupt as B,I, not " + quoted(value);
      return {};
    }
    case value_kind::joined_number: {
      unsigned n = 0;
      // The 2 is the length of "pB": "pB4096" leaves "4096".
      if (!number(word.substr(2), n)) return quoted(word) + " needs a number right after pB";
      return {};
    }
    case value_kind::zmodem_parameter: {
      unsigned n = 0;
      // The prefix test comes first so that substr(2) is reached only with a value longer than two
      // characters. "pl512" gives 512, while "pl16" is below the range.
      if (!starts_with_word(value, "pl") || !number(value.substr(2), n) || n < 32 || n > 1024)
        return "\"z\" takes pl<n> with n from 32 to 1024, not " + quoted(value);
      r.packet_length = static_cast<int>(n);
      return {};
    }
  }
  return {};
}

// The options before the command, from words[i] on, up to the command, which i is left at;
// the usage error, or empty.
std::string read_options(const std::vector<std::string_view>& words, std::size_t& i, request& r) {
  // An option's value is consumed inside the loop, so it is not tested as a command: in "port sz"
  // the "sz" is taken as the port's value and refused as a number.
  while (i < words.size() && command_named(words[i]) == nullptr) {
    std::string_view word = words[i];
    const option_row* option = option_named(word);
    if (option == nullptr) return quoted(word) + " is not a dsz option or command";
    ++i;
    std::string_view value;
    // A joined number is already part of the word, so taking the next word here would swallow an
    // option or the command.
    if (option->kind != value_kind::none && option->kind != value_kind::joined_number) {
      if (i == words.size()) return quoted(word) + " needs a value after it";
      value = words[i++];
    }
    if (std::string error = take_option(*option, word, value, r); !error.empty()) return error;
    std::string said = std::string(word) + (value.empty() ? "" : " " + std::string(value));
    // Reached only after the value has passed its check, so a bad value for an ignored option is
    // still a usage error.
    if (option->ignored_why != nullptr) r.ignored.push_back(said + ": " + option->ignored_why);
  }
  return {};
}

// The command at words[i], which i is left after; the usage error, or empty.
std::string read_command(const std::vector<std::string_view>& words, std::size_t& i, request& r,
                         const command_row*& command) {
  // read_options stops without an error only at a command or at the end, so a null here means the
  // words ran out.
  command = i < words.size() ? command_named(words[i]) : nullptr;
  if (command == nullptr) return "no transfer command (sz, sb, sx, rz, rb or rx) was given";
  r.command = command->word;
  r.dir = command->dir;
  r.proto = command->proto;
  ++i;
  return {};
}

// The flags right after the command, from words[i] on, each letter looked up; the usage
// error, or empty.
std::string read_flags(const std::vector<std::string_view>& words, std::size_t& i, request& r) {
  // A lone "-" ends the flags and counts as a path, and so does any word after the first path,
  // even one that begins with a dash.
  while (i < words.size() && words[i].size() > 1 && words[i][0] == '-') {
    std::string_view word = words[i++];
    // Letters may share one dash, as in "sx -kb", and each is looked up separately. Case counts:
    // "-K" is refused.
    for (char letter : word.substr(1)) {
      const flag_row* flag = nullptr;
      for (const auto& f : kFlags)
        if (f.letter == letter && takes_flag(f, r.command)) flag = &f;
      if (flag == nullptr)
        return quoted(word) + ": " + quoted(std::string_view(&letter, 1)) + " is not a flag of " + r.command;
      if (flag->effect == flag_effect::one_k) r.one_k = true;
      if (flag->ignored_why != nullptr) r.ignored.push_back(r.command + " -" + letter + ": " + flag->ignored_why);
    }
  }
  return {};
}

// The paths, the rest of the words, as many as the command takes; the usage error, or empty.
std::string take_paths(const std::vector<std::string_view>& words, std::size_t i, const command_row& command,
                       request& r) {
  for (; i < words.size(); ++i) r.paths.emplace_back(words[i]);
  if (r.paths.size() < command.min_paths)
    return r.command + (command.max_paths == 1 ? " needs the path of the file" : " needs at least one file to send");
  // The index of the maximum is the first path too many: for "sx A B" it is 1, and the message
  // names "B".
  if (r.paths.size() > command.max_paths)
    return r.command + " takes " + (command.max_paths == 1 ? "one path" : "at most one path") + ", not " +
           quoted(r.paths[command.max_paths]);
  return {};
}

}  // namespace

// Options up to the command, the command, its flags, then its paths; the first usage error
// ends it.
parsed parse_command_line(const std::vector<std::string_view>& words) {
  request r;
  std::size_t i = 0;
  const command_row* command = nullptr;
  std::string error = read_options(words, i, r);
  if (error.empty()) error = read_command(words, i, r, command);
  if (error.empty()) error = read_flags(words, i, r);
  // The dereference relies on the order of the stages: read_command returns an error whenever it
  // leaves the pointer null, and then this step is skipped.
  if (error.empty()) error = take_paths(words, i, *command, r);
  parsed out;
  out.ok = error.empty();
  // On an error the partly filled request is dropped, along with its ignored notes, and only the
  // error text is handed back.
  if (out.ok) out.req = std::move(r);
  else out.error = std::move(error);
  return out;
}

}  // namespace dsz
