// How the door reads a line of a FILES.BBS-format listing. One set of rules for every
// reader (browser, queueing by name, the upload duplicate check, the searches); the
// readers differ only in the two points of `reading`.
#pragma once

#include <string>
#include <string_view>

#include "dos_text.h"

// Listing lines are read with a buffer of this size, so a longer line comes in pieces.
inline constexpr int kListingLineBuffer = 512;
// The listing text kept with a file: the first this-many characters of its line.
inline constexpr std::size_t kListingTextWidth = 79;

struct reading {
  bool del_starts_file;    // a line starting with 0x7F is a file line (the browser only)
  bool needs_description;  // a file line without a description is skipped
};
inline constexpr reading kBrowserReading{true, true};
inline constexpr reading kNameReading{false, false};

enum class line_kind { comment, file, skipped };

struct listing_line {
  line_kind kind = line_kind::comment;
  std::string name;          // first word, upper case
  std::string description;   // second word, one blank, the remainder up to a "~"
  std::string listing_text;  // first 79 characters of the line as read
};

// Reads one line, its line end already removed.
listing_line read_listing_line(std::string_view line, reading rules);

// Reads the next piece of a listing (at most 511 characters) into buffer, with the
// newline removed; false at the end of the file.
bool next_listing_line(dos::text_reader& reader, char (&buffer)[kListingLineBuffer]);
