/*
 * Answers --help and --version from the first word that begins with "--" and reports another such
 * word as unknown; later words are not looked at.
 */
#include "program_options.h"

#include <cstdio>

option_answer answer_help_or_version(const std::vector<std::string_view>& words, std::string_view program,
                                     std::string_view help) {
  option_answer a;
  for (std::string_view word : words) {
    if (!word.starts_with("--")) continue;
    if (word == "--help") {
      std::fwrite(help.data(), 1, help.size(), stdout);
      a.answered = true;
    } else if (word == "--version") {
      std::printf("%.*s (VELK TAPE) %s\n", static_cast<int>(program.size()), program.data(), VELK_VERSION);
      a.answered = true;
    } else {
      a.unknown = word;
    }
    break;
  }
  return a;
}

option_answer answer_help_or_version(int argc, char** argv, std::string_view program, std::string_view help) {
  std::vector<std::string_view> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  // words goes away on return, but unknown views the text in argv, so it stays valid.
  return answer_help_or_version(words, program, help);
}
