#include "listing_edit.h"

#include "dos_file.h"
#include "listing_rules.h"
#include "tape_error.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tape {

namespace {

// The lines of a listing: what comes before a Ctrl-Z, which ends a DOS text file.
std::string_view lines_of(std::string_view text) { return text.substr(0, text.find('\x1A')); }

// Each line of a text with its line end, the last one perhaps without.
template <typename Each>
void for_lines(std::string_view text, Each each) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    end = end == std::string_view::npos ? text.size() : end + 1;
    each(text.substr(pos, end - pos));
    pos = end;
  }
}

// A line as the readers see it: without LF and the CR before it.
std::string_view bare(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

std::string read_listing(const std::string& path, const char* setting) {
  dos::whole_file listing = dos::read_file(path);
  if (listing.error == ENOENT) return {};
  if (!listing.regular)
    throw error(status::write_error, "the listing " + path + " (" + setting + ") is not a file: fix " + setting);
  if (listing.error != 0)
    throw error(status::write_error, "the listing " + path + " (" + setting + ") cannot be read: " + std::strerror(listing.error));
  return listing.bytes;
}

std::optional<std::string> file_line(std::string_view listing, std::string_view name) {
  std::optional<std::string> found;
  const std::string wanted = read_listing_line(name, kNameReading).upper_name();
  for_lines(lines_of(listing), [&](std::string_view line) {
    if (found) return;
    listing_line l = read_listing_line(bare(line), kNameReading);
    if (l.kind == line_kind::file && l.upper_name() == wanted) found = std::string(bare(line));
  });
  return found;
}

std::string without_file_lines(std::string_view listing, const std::set<std::string>& names) {
  std::string kept;
  kept.reserve(listing.size());
  std::string_view lines = lines_of(listing);
  for_lines(lines, [&](std::string_view line) {
    listing_line l = read_listing_line(bare(line), kNameReading);
    if (l.kind == line_kind::file && names.count(l.upper_name()) > 0) return;
    kept.append(line);
  });
  kept.append(listing.substr(lines.size()));  // a Ctrl-Z and whatever follows it
  return kept;
}

}  // namespace tape
