/*
 * Turns restore requests into small text files and back, with a folder as the queue. write_request
 * adds a file, read_requests parses the folder into records that remember their path, and
 * save_request rewrites a record at that path, so a change of state goes read, alter, save.
 * request_text and parse_request are two halves of one format and must change together: a key
 * written but not parsed is lost at the next save. No lock is taken here; the link in
 * write_request decides between two writers of one name, while save_request replaces what is
 * there.
 */
#include "restore_request.h"

#include "caller_key.h"

#include "dos_path.h"
#include "host_file.h"
#include "host_folder.h"
#include "host_leftovers.h"
#include "host_write.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kMagic = "VELK-RESTORE-REQUEST 2";
// Version 1 put a blank in place of each control byte.
constexpr const char* kMagicOne = "VELK-RESTORE-REQUEST 1";

// A file name for the caller and the file.
std::string file_name_for(const restore_request& r) { return caller_key(r.caller, r.dest) + ".REQ"; }

// A value on one line: its line ends and other control bytes would end the record early.
std::string one_line(const std::string& value) { return percent_escaped(value); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Undoes the %HH escapes in one pass: "%25" is 2 * 16 + 5 = 37, the "%" itself. A decoded
// character is not looked at again, so "%2541" gives "%41". A "%" without two hex digits after it,
// as in "100%", is kept as it stands.
std::string value_of(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A temporary of write_request: ".new-NAME.REQ-", its pid and six letters.
bool is_new_request_stem(std::string_view stem) { return stem.starts_with(".new-") && stem.ends_with(".REQ-"); }

}  // namespace

std::string requests_folder(const std::string& log_path) {
  // A variable that is set but empty counts as unset. A folder of "/" alone keeps its slash below.
  if (const char* set = std::getenv("VELK_RESTORE_REQUESTS_DIR"); set != nullptr && *set != '\0') {
    std::string folder = set;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
  }
  // The name is joined without a separator, so log_path must already end in one.
  std::string folder = dos::host_path(log_path + "REQUESTS");
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string request_text(const restore_request& r) {
  // The current version is written whatever was read, so saving a version 1 request turns it into
  // an escaped version 2 file.
  std::string t = std::string(kMagic) + "\n";
  auto put = [&](const char* key, const std::string& value) { t += std::string(key) + "=" + one_line(value) + "\n"; };
  put("caller", r.caller);
  put("node", std::to_string(r.node));
  put("area", std::to_string(r.area));
  put("name", r.name);
  put("source", r.source);
  put("dest", r.dest);
  put("volume", std::to_string(r.volume));
  put("listing", r.add_to_listing ? "Y" : "N");
  put("disk_listing", r.disk_listing);
  put("listing_text", r.listing_text);
  put("requested_at", r.requested_at);
  put("state", r.state);
  put("reason", r.reason);
  // Left out while unset; parsing then leaves log_at at its default of -1.
  if (r.log_at >= 0) put("log_at", std::to_string(r.log_at));
  return t;
}

std::optional<restore_request> parse_request(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || (line != kMagic && line != kMagicOne)) return std::nullopt;
  // Version 1 values are taken as they stand: "%41" there is three plain characters, and decoding
  // would turn it into "A".
  const bool escaped = line == kMagic;
  restore_request r;
  while (std::getline(in, line)) {
    // The first "=" ends the key, so a value may hold more of them. Lines without one, and keys
    // not known below, are skipped.
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = escaped ? value_of(line.substr(eq + 1)) : line.substr(eq + 1);
    if (key == "caller") r.caller = value;
    else if (key == "node") r.node = std::atoi(value.c_str());
    else if (key == "area") r.area = std::atoi(value.c_str());
    else if (key == "name") r.name = value;
    else if (key == "source") r.source = value;
    else if (key == "dest") r.dest = value;
    else if (key == "volume") r.volume = static_cast<std::int16_t>(std::atoi(value.c_str()));
    else if (key == "listing") r.add_to_listing = value == "Y";
    else if (key == "disk_listing") r.disk_listing = value;
    else if (key == "listing_text") r.listing_text = value;
    else if (key == "requested_at") r.requested_at = value;
    else if (key == "state") r.state = value;
    else if (key == "reason") r.reason = value;
    else if (key == "log_at") r.log_at = std::atoll(value.c_str());
  }
  // Other fields keep their defaults when their key is missing, but a record without these three
  // is rejected, and read_requests then passes over its file.
  if (r.caller.empty() || r.source.empty() || r.dest.empty()) return std::nullopt;
  return r;
}

bool write_request(const std::string& folder, const restore_request& r, bool& already, std::string& why) {
  already = false;
  if (::mkdir(folder.c_str(), 0775) != 0 && errno != EEXIST) {
    why = "cannot create the requests folder " + folder + ": " + std::strerror(errno);
    return false;
  }
  // Written whole under a name of its own, then linked to the request's name: the link
  // fails when the request is there already, and a reader never sees half a request.
  sweep_request_leftovers(folder);
  // The name depends on caller and dest alone, so a request that differs only in node or volume
  // meets the earlier one's file.
  std::string target = folder + "/" + file_name_for(r);
  std::string temporary = folder + "/" + host::temporary_name(".new-" + file_name_for(r) + "-");
  host::save_report saved = host::replace_file(temporary, request_text(r), 0664);
  if (!saved.ok()) {
    why = saved.reason + ": " + saved.advice;
    return false;
  }
  int rc = ::link(temporary.c_str(), target.c_str());
  // Kept before the unlink, which may overwrite errno.
  int e = errno;
  ::unlink(temporary.c_str());
  if (rc == 0) return true;
  if (e == EEXIST) {
    // This counts as success: the earlier request stays untouched, its state included, so callers
    // must look at already to tell the two outcomes apart.
    already = true;
    return true;
  }
  why = "cannot write the request " + target + ": " + std::strerror(e);
  return false;
}

std::vector<restore_request> read_requests(const std::string& folder) {
  std::vector<std::string> names;
  host::folder_reader d(folder);
  while (const dirent* e = d.next()) {
    std::string n = e->d_name;
    // The length is tested first because size() - 4 would wrap on a shorter name and compare would
    // throw. The dot test keeps out hidden names, such as the ".new-" temporaries.
    if (n.size() > 4 && n[0] != '.' && n.compare(n.size() - 4, 4, ".REQ") == 0) names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  std::vector<restore_request> requests;
  for (const auto& n : names) {
    // Not through a link: only what the door wrote there is a request.
    auto r = parse_request(host::read_file(folder + "/" + n, true).bytes);
    if (!r) continue;
    // save_request writes to this path, so a record that did not come from here has to be given
    // one before it is saved.
    r->file = folder + "/" + n;
    requests.push_back(*r);
  }
  return requests;
}

void sweep_request_leftovers(const std::string& folder) {
  host::sweep_leftovers(folder, is_new_request_stem, host::temporary_kind::file);
  host::sweep_leftovers(folder, host::is_replace_stem, host::temporary_kind::file);
}

bool save_request(const restore_request& r, std::string& why) {
  host::save_report saved = host::replace_file(r.file, request_text(r), 0664);
  if (saved.ok()) return true;
  why = saved.reason + ": " + saved.advice;
  return false;
}
