// TAPE's command line of any words: one of its commands with what that command requires,
// read from the words as they stand, or a usage error that says why; and the line the door
// composes ("RESTORE SOURCE DEST /O/P/-S/V=n", split at blanks) is that restore for any
// volume number and any paths without blanks, whatever the files are called.
#include <algorithm>
#include <optional>
#include <string_view>

#include "dos_command.h"
#include "fuzz_input.h"
#include "tape_args.h"
#include "tape_error.h"

namespace {

using tape::verb;

std::string word_of(std::string_view bytes) {
  std::string w;
  for (char c : bytes)
    if (c != ' ' && c != '\t') w += c;
  return w.empty() ? "X" : w;
}

bool is_help(std::string_view w) { return w == "--help" || w == "-h" || w == "/?" || fuzz::ascii_upper(w) == "HELP"; }

// The command words[0] names, by the fuzzer's own list; nullopt for none.
std::optional<verb> command_of(std::string_view word) {
  struct named {
    const char* name;
    verb what;
  };
  static const named kNames[] = {{"RESTORE", verb::restore}, {"INDEX", verb::index},   {"VERIFY", verb::verify},
                                 {"LIST", verb::list},       {"WHERE", verb::where},   {"ARCHIVE", verb::archive},
                                 {"REQUESTS", verb::requests}};
  for (const named& n : kNames)
    if (fuzz::ascii_upper(word) == n.name) return n.what;
  return std::nullopt;
}

// Whether a word from `from` on is a switch word holding "/NAME" (NAME in capitals, a
// prefix of the switch: "V=" finds "/v=3" in "/O/P/-S/v=3").
bool has_switch(const std::vector<std::string>& words, std::size_t from, std::string_view name) {
  for (std::size_t i = from; i < words.size(); ++i)
    if (!words[i].empty() && words[i][0] == '/' && fuzz::ascii_upper(words[i]).find("/" + std::string(name)) != std::string::npos)
      return true;
  return false;
}

bool all_switch_words(const std::vector<std::string>& words, std::size_t from, bool confirm_too) {
  for (std::size_t i = from; i < words.size(); ++i) {
    if (confirm_too && words[i] == "--confirm") continue;
    if (words[i].empty() || words[i][0] != '/') return false;
  }
  return true;
}

// What an accepted command line must hold for the command it was read as.
void check_accepted(const std::vector<std::string>& words, const tape::command_line& a) {
  FUZZ_CHECK(!words.empty());
  std::optional<verb> named = command_of(words[0]);
  switch (a.what) {
    case verb::help:
      if (a.help_on == verb::help) {
        FUZZ_CHECK(is_help(words[0]));
      } else {
        FUZZ_CHECK(named == a.help_on);
        FUZZ_CHECK(std::any_of(words.begin() + 1, words.end(), [](const std::string& w) { return is_help(w); }));
      }
      return;
    case verb::version:
      FUZZ_CHECK(words[0] == "--version" || words[0] == "-V");
      return;
    default:
      break;
  }
  FUZZ_CHECK(named == a.what);
  FUZZ_CHECK(std::none_of(words.begin() + (a.what == verb::restore ? 3 : 1), words.end(),
                          [](const std::string& w) { return is_help(w); }));
  switch (a.what) {
    case verb::restore:
      FUZZ_CHECK(words.size() >= 4 && a.source == words[1] && a.dest == words[2]);
      FUZZ_CHECK(all_switch_words(words, 3, false) && has_switch(words, 3, "V="));
      FUZZ_CHECK(!a.overwrite || has_switch(words, 3, "O"));
      break;
    case verb::index:
    case verb::verify:
      FUZZ_CHECK(all_switch_words(words, 1, a.what == verb::index) && has_switch(words, 1, "V="));
      FUZZ_CHECK(!a.all_volumes || has_switch(words, 1, "V=*"));
      FUZZ_CHECK(!a.confirm || a.what == verb::index);
      break;
    case verb::list:
      FUZZ_CHECK(all_switch_words(words, 1, false) && has_switch(words, 1, "V=") && !a.all_volumes);
      break;
    case verb::where:
      FUZZ_CHECK(words.size() == 2 && a.name == words[1] && !a.name.empty() && a.name[0] != '/');
      break;
    case verb::archive: {
      std::vector<std::string> names;
      for (std::size_t i = 1; i < words.size(); ++i)
        if (words[i].empty() || words[i][0] != '/') names.push_back(words[i]);
      FUZZ_CHECK(a.names == names);
      int choices = (a.days >= 0) + (a.free_bytes >= 0) + !a.list_file.empty() + !a.names.empty();
      if (a.resume) {
        FUZZ_CHECK(choices == 0 && a.to.empty() && a.area == 0);
      } else {
        FUZZ_CHECK(a.area >= 1 && a.area <= 150 && choices == 1 && !a.to.empty());
        FUZZ_CHECK(has_switch(words, 1, "A=") && has_switch(words, 1, "TO="));
      }
      break;
    }
    case verb::requests:
      for (std::size_t i = 1; i < words.size(); ++i) FUZZ_CHECK(words[i] == "--list" || fuzz::ascii_upper(words[i]) == "/LIST");
      FUZZ_CHECK(a.list_requests == (words.size() > 1));
      break;
    default:
      fuzz::failed(__FILE__, __LINE__, "a command TAPE does not have");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::input in(data, size);
  std::uint8_t mode = in.byte();
  if (mode & 1) {
    std::vector<std::string> words = dos::split_words(in.rest());
    try {
      check_accepted(words, tape::parse_args(words));
    } catch (const tape::error& e) {
      FUZZ_CHECK(e.code() == tape::status::usage && *e.what() != '\0');
    }
    return 0;
  }
  auto volume = static_cast<std::int16_t>(in.u16());
  std::string source = word_of(in.piece(50)), dest = word_of(in.piece(50));
  std::string line = "C:\\TAPE\\TAPE RESTORE " + source + " " + dest + " /O/P/-S/V=" + std::to_string(volume);
  std::vector<std::string> words = dos::split_words(line);
  words.erase(words.begin());
  tape::restore_args a = tape::parse_args(words);
  FUZZ_CHECK(a.what == verb::restore && a.source == source && a.dest == dest && a.overwrite && a.volume == volume);
  return 0;
}
