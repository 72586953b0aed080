// DOS names, pure: what ends a path's folder part, what a bare name is, what a DOS name may
// hold, and names compared as DOS compares them. No file is looked at.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dos {

// A separator of a DOS path: the backslash, or the slash, which DOS takes as well.
bool is_separator(char c);

// The path starts with a drive: a letter and a colon ("C:", "c:\FILES").
bool has_drive(std::string_view path);

// The path is a drive alone ("C:"), which names the drive's current folder.
bool is_drive_alone(std::string_view path);

// The word names a place of its own, a folder or a drive, rather than a name for the
// command interpreter to look up: it holds a separator or starts with a drive.
bool names_a_place(std::string_view word);

// Where the file name of a path starts: after its last separator or a drive's colon (0 when
// it has neither). What comes before is its folder part, that separator or colon kept.
std::size_t name_start(std::string_view path);

// A name that stays in the folder it is joined to: not empty, not "." or "..", and with no
// separator or colon in it, so it names neither another folder nor a drive.
bool is_bare_name(std::string_view name);

// Compares two DOS names without regard to case.
bool same_name(std::string_view a, std::string_view b);

// A character DOS takes in a file name: a letter, a digit or one of ! # $ % & ' ( ) - @ ^ _
// ` { } ~. Blanks, wild cards, separators, the characters the command interpreter acts on
// (< > |) and " + , ; = [ ] are refused, as are control and non-ASCII bytes.
bool name_char(char c);

// Why a file name is no DOS name a caller can ask for (up to eight characters, a dot and up
// to three more, each one name_char takes): "it is longer than 8.3", "it holds a blank"...;
// empty when it is one.
std::string dos_name_fault(std::string_view name);

}  // namespace dos
