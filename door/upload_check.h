// The check of an upload before it is listed: an archive (zip, 7-Zip, RAR, LZH, tar and
// compressed tar, as libarchive reads them, known by their content) is read through once,
// every member's data with its format's check (CRC), and a damaged one is named (a member in
// a method libarchive cannot decode passes unchecked, and is named for the sysop); other
// files (ARJ, which libarchive does not read, among them) pass as they are. The
// same read finds the description a file carries by convention, FILE_ID.DIZ (or DESC.SDI),
// and its text is made fit for a listing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct upload_check {
  bool archive = false;     // libarchive knows it as one of the kinds
  std::string damage;       // what is wrong with it, empty when it is whole or no archive
  std::string description;  // FILE_ID.DIZ's (or DESC.SDI's) bytes as stored, when asked for
  std::string description_name;  // which of the two held it, upper case as the convention names it
  // Members in a compression method libarchive cannot decode (zip's shrink and implode, as
  // PKZIP 1.x wrote them): passed unchecked, as an encrypted one is.
  std::vector<std::string> unchecked;
};

// Reads the file at host_path; want_description: also keep the description file's text.
upload_check check_upload(const std::string& host_path, bool want_description);

// A description file's text as listing lines: lines at LF (a CR dropped), ended by Ctrl-Z,
// tabs as blanks, ANSI (CSI) sequences and other control bytes dropped (code page 437's
// other bytes stay), trailing blanks cut, empty lines dropped, at most kDescriptionLines of
// kDescriptionColumns.
inline constexpr std::size_t kDescriptionLines = 10;
inline constexpr std::size_t kDescriptionColumns = 45;
std::vector<std::string> description_lines(std::string_view text);
