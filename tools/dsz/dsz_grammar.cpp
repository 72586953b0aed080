#include "dsz_grammar.h"

#include <cctype>
#include <charconv>

namespace dsz {

const char* const kUsage =
    "dsz [con] [port N] [speed S] [handshake X|ha X] [d] [restrict] [portx B,I] [pB<n>] [z pl<n>] "
    "sz|sb|sx|rz|rb|rx [-flags] PATH...";

namespace {

bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool starts_with_word(std::string_view word, std::string_view prefix) {
  return word.size() > prefix.size() && same_word(word.substr(0, prefix.size()), prefix);
}

template <typename T>
bool number(std::string_view text, T& value, int base = 10) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && end == text.data() + text.size();
}

// What follows an option word.
enum class value_kind { none, number, handshake, portx, joined_number, zmodem_parameter };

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

bool takes_flag(const flag_row& row, std::string_view command) {
  std::string_view list = row.commands;
  for (std::size_t pos = 0; pos < list.size(); pos += 3)
    if (list.substr(pos, 2) == command) return true;
  return false;
}

parsed fail(std::string text) {
  parsed p;
  p.error = std::move(text);
  return p;
}

std::string quoted(std::string_view word) { return "\"" + std::string(word) + "\""; }

}  // namespace

parsed parse_command_line(const std::vector<std::string_view>& words) {
  parsed out;
  request& r = out.req;
  std::size_t i = 0;

  // Options, up to the command.
  const command_row* command = nullptr;
  while (i < words.size() && command == nullptr) {
    std::string_view word = words[i];
    for (const auto& c : kCommands)
      if (same_word(word, c.word)) command = &c;
    if (command != nullptr) break;

    const option_row* option = nullptr;
    for (const auto& o : kOptions) {
      bool joined = o.kind == value_kind::joined_number;
      if (joined ? starts_with_word(word, o.word) : same_word(word, o.word)) option = &o;
    }
    if (option == nullptr) return fail(quoted(word) + " is not a dsz option or command");
    ++i;

    std::string_view value;
    if (option->kind != value_kind::none && option->kind != value_kind::joined_number) {
      if (i == words.size()) return fail(quoted(word) + " needs a value after it");
      value = words[i++];
    }
    std::string said = std::string(word) + (value.empty() ? "" : " " + std::string(value));
    switch (option->kind) {
      case value_kind::none:
        break;
      case value_kind::number: {
        uint32_t n = 0;
        if (!number(value, n) || n == 0) return fail(quoted(word) + " needs a number from 1 up, not " + quoted(value));
        if (same_word(word, "port")) {
          if (n > 255) return fail("\"port\" " + quoted(value) + " is not a port number (1 to 255)");
          r.port = static_cast<int>(n);
        } else {
          r.speed = n;
        }
        break;
      }
      case value_kind::handshake: {
        bool known = false;
        for (const char* h : kHandshakes) known = known || same_word(value, h);
        if (!known) return fail(quoted(word) + " takes off, on, both, cts or slow, not " + quoted(value));
        break;
      }
      case value_kind::portx: {
        std::size_t comma = value.find(',');
        unsigned base = 0, irq = 0;
        if (comma == std::string_view::npos || !number(value.substr(0, comma), base, 16) ||
            !number(value.substr(comma + 1), irq))
          return fail("\"portx\" takes an address and an interrupt as B,I, not " + quoted(value));
        break;
      }
      case value_kind::joined_number: {
        unsigned n = 0;
        if (!number(word.substr(2), n)) return fail(quoted(word) + " needs a number right after pB");
        break;
      }
      case value_kind::zmodem_parameter: {
        unsigned n = 0;
        if (!starts_with_word(value, "pl") || !number(value.substr(2), n) || n < 32 || n > 1024)
          return fail("\"z\" takes pl<n> with n from 32 to 1024, not " + quoted(value));
        r.packet_length = static_cast<int>(n);
        break;
      }
    }
    if (option->ignored_why != nullptr) r.ignored.push_back(said + ": " + option->ignored_why);
  }
  if (command == nullptr) return fail("no transfer command (sz, sb, sx, rz, rb or rx) was given");
  r.command = command->word;
  r.dir = command->dir;
  r.proto = command->proto;
  ++i;

  // Flags right after the command, each letter looked up.
  while (i < words.size() && words[i].size() > 1 && words[i][0] == '-') {
    std::string_view word = words[i++];
    for (char letter : word.substr(1)) {
      const flag_row* flag = nullptr;
      for (const auto& f : kFlags)
        if (f.letter == letter && takes_flag(f, r.command)) flag = &f;
      if (flag == nullptr)
        return fail(quoted(word) + ": " + quoted(std::string_view(&letter, 1)) + " is not a flag of " + r.command);
      if (flag->effect == flag_effect::one_k) r.one_k = true;
      if (flag->ignored_why != nullptr) r.ignored.push_back(r.command + " -" + letter + ": " + flag->ignored_why);
    }
  }

  for (; i < words.size(); ++i) r.paths.emplace_back(words[i]);
  if (r.paths.size() < command->min_paths)
    return fail(r.command + (command->max_paths == 1 ? " needs the path of the file" : " needs at least one file to send"));
  if (r.paths.size() > command->max_paths)
    return fail(r.command + " takes " + (command->max_paths == 1 ? "one path" : "at most one path") + ", not " +
                quoted(r.paths[command->max_paths]));
  out.ok = true;
  return out;
}

}  // namespace dsz
