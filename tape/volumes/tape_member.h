// Finding SOURCE among a volume's members the way DOS names files: no drive, no root folder,
// either separator, any case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tape {

// The member path SOURCE names on a volume whose members are relative to the DOS folder
// root: drive and root dropped, components joined with "/". Throws error(status::usage)
// for a SOURCE with ".." or one that names no file.
std::string wanted_member(std::string_view source, std::string_view root);

// The key a member's stored name is matched by: its components without "." or empty ones,
// in capitals, joined with "/" ("./files/Game.zip" gives "FILES/GAME.ZIP"); empty for a name
// with "..", which nothing matches.
std::string fold_member_name(std::string_view name);

// Whether a member's stored name (with "./" or "/" in front, either separator, any case)
// is the wanted path.
bool member_matches(std::string_view member_name, std::string_view wanted);

// For a SOURCE not on a volume whose members are relative to root, when the volume holds
// member_name of the same last name: which root= would find it, in words for the message
// ("the volume holds ./GAME.ZIP, which root=C:\FILES\ONTAPE\ finds"), or that none does.
std::string root_hint(std::string_view root, std::string_view wanted, std::string_view member_name);

// The last component of a member path, folded as fold_member_name folds it.
std::string folded_last_name(std::string_view path);

}  // namespace tape
