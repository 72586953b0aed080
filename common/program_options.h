// The options every program of the package answers alike: --help and --version.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The package's version ("2.0.0"): the one every program answers --version with, and TAPE
// writes into the catalogue entries it makes.
const char* velk_version();
// "PROGRAM (VELK TAPE) VERSION\n": what --version writes.
std::string version_line(std::string_view program);

struct option_answer {
  bool answered = false;     // --help or --version was answered on standard output
  std::string_view unknown;  // else the first other word beginning with "--", for the program to refuse
};

// Looks at the first word beginning with "--" (no drop-file path, port, DSZ word or folder a
// program takes begins so): --help writes help, --version "PROGRAM (VELK TAPE) VERSION".
option_answer answer_help_or_version(const std::vector<std::string_view>& words, std::string_view program,
                                     std::string_view help);
// The same for main's arguments after the program's name.
option_answer answer_help_or_version(int argc, char** argv, std::string_view program, std::string_view help);
