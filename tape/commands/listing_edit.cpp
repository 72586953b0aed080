#include "listing_edit.h"

#include "host_file.h"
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
  host::whole_file listing = host::read_file(path);
  if (listing.error == ENOENT) return {};
  if (!listing.regular)
    throw error(status::write_error, "the listing " + path + " (" + setting + ") is not a file: fix " + setting);
  if (listing.error != 0)
    throw error(status::write_error, "the listing " + path + " (" + setting + ") cannot be read: " + std::strerror(listing.error));
  return listing.bytes;
}

namespace {

// A line that carries on the description of the file line before it.
bool continues(std::string_view bare_line) {
  return !bare_line.empty() && (bare_line[0] == ' ' || bare_line[0] == '\t') &&
         bare_line.find_first_not_of(" \t") != std::string_view::npos;
}

}  // namespace

std::optional<std::string> file_line(std::string_view listing, std::string_view name) {
  std::optional<std::string> found;
  bool taking = false;
  const std::string wanted = read_listing_line(name, kNameReading).upper_name();
  for_lines(lines_of(listing), [&](std::string_view line) {
    if (found && !taking) return;
    if (taking) {
      if (continues(bare(line))) *found += "\n" + std::string(bare(line));
      else taking = false;
      return;
    }
    listing_line l = read_listing_line(bare(line), kNameReading);
    if (l.kind == line_kind::file && l.upper_name() == wanted) {
      found = std::string(bare(line));
      taking = true;
    }
  });
  return found;
}

std::string without_file_lines(std::string_view listing, const std::set<std::string>& names) {
  std::string kept;
  kept.reserve(listing.size());
  std::string_view lines = lines_of(listing);
  bool dropping = false;
  for_lines(lines, [&](std::string_view line) {
    if (dropping && continues(bare(line))) return;
    listing_line l = read_listing_line(bare(line), kNameReading);
    dropping = l.kind == line_kind::file && names.count(l.upper_name()) > 0;
    if (!dropping) kept.append(line);
  });
  kept.append(listing.substr(lines.size()));  // a Ctrl-Z and whatever follows it
  return kept;
}

}  // namespace tape
