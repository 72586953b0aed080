// A plain file name for one caller and one DOS path: what both hold, hashed (FNV-1a, 64
// bits, the path in upper case since DOS names match in any case), so any caller's name
// gives a name every file system takes, and two nodes of one caller find the same file.
// Restore requests and kept upload parts are filed under it.
#pragma once

#include <string>
#include <string_view>

// Sixteen lower-case hex digits.
std::string caller_key(std::string_view caller, std::string_view dos_path);

// True for a name caller_key gives.
bool is_caller_key(std::string_view name);
