// How a line of a FILES.BBS-format listing is read. One set of rules and one walk over a
// listing for every reader: the door's (browser, queueing by name, the upload duplicate
// check, the searches) and TAPE ARCHIVE's, which moves lines between listings by them. The
// readers differ only in the two points of `reading` and in the text, if any, that the
// lines they want must hold.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dos_blocks.h"
#include "dos_dir.h"

// The listing text kept with a file: the first this-many characters of its line.
inline constexpr std::size_t kListingTextWidth = 79;

struct reading {
  bool del_starts_file;    // a line starting with 0x7F is a file line (the browser only)
  bool needs_description;  // a file line without a description is skipped
};
inline constexpr reading kBrowserReading{true, true};
inline constexpr reading kNameReading{false, false};
inline constexpr reading kKeywordReading{false, true};

enum class line_kind { comment, file, skipped };

// A line split by the rules. The parts are views into the line as read, so they hold only
// until the next line is read; the upper-case name and the description are made on demand.
struct listing_line {
  line_kind kind = line_kind::comment;
  std::string_view text;    // the line as read, its line end removed
  std::string_view name;    // the first word as written
  std::string_view second;  // the second word
  std::string_view rest;    // after the blank ending the second word, leading "~"s dropped, up to a "~"

  std::string upper_name() const;         // the file name: the first word in upper case
  std::string description() const;        // the second word, one blank, the rest
  std::string_view listing_text() const { return text.substr(0, kListingTextWidth); }
};

// Reads one line, its line end already removed.
listing_line read_listing_line(std::string_view line, reading rules);

// The next line of an open listing, read by the rules; false at the end. With a search,
// lines that do not hold its text are passed over without being split.
bool next_listing_line(dos::block_reader& reader, reading rules, listing_line& line);
bool next_listing_line(dos::block_reader& reader, const dos::text_search& holding, reading rules,
                       listing_line& line);

// Whether a file line of the listing at path has this file name, ignoring case. The whole
// listing is read, as the upload's duplicate check reads every line; a listing that cannot
// be opened holds no name (and open_error, when given, gets its errno; else 0).
bool listing_names_file(std::string_view path, std::string_view name, int* open_error = nullptr);

// The restore directory as the listing readers ask it whether a file is on disk: rest_path
// and a name are joined directly, as every reader of rest_path joins them, so a rest_path
// without its closing backslash names files in its parent folder that begin with its last
// part. The folder is scanned once, however many files are asked for.
class restore_dir {
 public:
  explicit restore_dir(std::string_view rest_path);
  bool contains(std::string_view name) const;
  std::optional<std::uint64_t> find(std::string_view name) const;  // its size
  // The folder is as the scan found it (dos::dir_index::unchanged): the index answers as a
  // new one would.
  bool unchanged() const { return index_.unchanged(); }

 private:
  restore_dir(std::string_view rest_path, std::size_t lead);  // lead: where its file name starts
  dos::dir_index index_;
  std::string lead_;  // the part of rest_path after its last separator
};
