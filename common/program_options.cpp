/*
 * Handles the arguments that programs share and reports the outcome in an option_answer, so the
 * program itself decides whether to leave, refuse the word or go on.
 */
#include "program_options.h"

#include <cstdio>

const char* velk_version() { return VELK_VERSION; }

std::string version_line(std::string_view program) {
  return std::string(program) + " (VELK TAPE) " + velk_version() + "\n";
}

option_answer answer_help_or_version(const std::vector<std::string_view>& words, std::string_view program,
                                     std::string_view help) {
  option_answer a;
  for (std::string_view word : words) {
    if (!word.starts_with("--")) continue;
    if (word == "--help") {
      std::fwrite(help.data(), 1, help.size(), stdout);
      a.answered = true;
    } else if (word == "--version") {
      std::fputs(version_line(program).c_str(), stdout);
      a.answered = true;
    } else {
      // A view of the caller's characters, not a copy, so it must not outlive them.
      a.unknown = word;
    }
    // Later words are not looked at: "--bad --help" sets unknown to "--bad" and prints no help.
    break;
  }
  return a;
}

option_answer answer_help_or_version(int argc, char** argv, std::string_view program, std::string_view help) {
  std::vector<std::string_view> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  return answer_help_or_version(words, program, help);
}
