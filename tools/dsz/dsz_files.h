// Paths and files: the DOS paths of the command line on the host, what may be sent, and
// the plain DOS names that received files get.
#pragma once

#include <string>
#include <string_view>

namespace dsz {

// Why a host path cannot be sent, or empty when it names a readable regular file.
std::string send_problem(const std::string& host);

// True when a receive path means a folder: it ends in a separator or names a folder.
bool names_folder(std::string_view path, const std::string& host);

// The name a sender offered, made a plain DOS name: its last component only, upper case,
// at most eight characters and an extension of three, characters DOS would refuse turned
// into "_". Empty when nothing usable is left (".", "..", only dots or separators).
std::string plain_dos_name(std::string_view offered);

// A folder as the command line wrote it joined with a name, with one separator between.
std::string join_path(std::string_view folder, std::string_view name);

// The folder part of a path as written ("C:\FILES\" of "C:\FILES\GAME.ZIP"), or "" for none.
std::string folder_of(std::string_view path);

}  // namespace dsz
