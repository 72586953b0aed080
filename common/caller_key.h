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

// What a key stands for, whole and on one line: the caller's name and the DOS path, in the
// case the key folds them to, each byte below a blank, DEL and '%' as %HH, a tab between.
// It is kept beside what is filed under a key, so that a file is taken only for the caller
// and path it was filed for, never for another whose key happens to be the same.
std::string caller_tag(std::string_view caller, std::string_view dos_path);

// Text on one line of a record: each byte below a blank, DEL and '%' as %HH.
std::string percent_escaped(std::string_view text);

// How the door hands dsz the keep of an upload: its folder (named by caller_key) and the
// caller_tag of the caller and file it is for.
inline constexpr const char* kUploadKeepVariable = "VELK_UPLOAD_KEEP";
inline constexpr const char* kUploadKeepForVariable = "VELK_UPLOAD_KEEP_FOR";
