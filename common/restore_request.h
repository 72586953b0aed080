// Restore requests: a file a caller queued outside the restore hours, kept for TAPE
// REQUESTS to restore later and for the door to tell at the caller's next call. One file a
// request in the requests folder, named after the caller and the file, so two nodes never
// write one request and a caller asking again makes no second one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct restore_request {
  std::string caller;        // the caller's name, byte for byte as the door compares it
  int node = 0;
  int area = 0;              // the area's number, from 1
  std::string name;          // the file's name, as listed
  std::string source;        // the DOS path TAPE restores: the area's tape path and the name
  std::string dest;          // the DOS path it restores to: the restore path and the name
  std::int16_t volume = 0;
  bool add_to_listing = false;  // the area appends restored files to its disk listing
  std::string disk_listing;  // that listing, a DOS path
  std::string listing_text;  // the file's line, to append there
  std::string requested_at;  // local time of the request, "YYYY-MM-DD HH:MM"
  // pending; restored (listed, not yet logged); logging (its log line being written, the
  // log then log_at bytes long); done; or failed.
  std::string state = "pending";
  std::string reason;        // why it failed, in TAPE's words
  std::int64_t log_at = -1;  // logging: the activity log's size before its line
  std::string file;          // where it is kept (set when read)
};

// The requests folder: $VELK_RESTORE_REQUESTS_DIR when set, else REQUESTS in the activity
// log's folder (a DOS or host path); the host path, without a trailing slash.
std::string requests_folder(const std::string& log_path);

// Writes a new request into the folder (created when missing). False, with why, when it
// cannot; `already` tells a request of this caller for this file is there already.
bool write_request(const std::string& folder, const restore_request& r, bool& already, std::string& why);

// Every request of the folder, in the order of their names; a file that is no request is
// passed over.
std::vector<restore_request> read_requests(const std::string& folder);

// Removes from the folder what runs killed while writing a request left there (temporary
// files of their own, see host_leftovers.h); what belongs to a live run stays.
void sweep_request_leftovers(const std::string& folder);

// Saves the request's state and reason over its file. False, with why, when it cannot.
bool save_request(const restore_request& r, std::string& why);

// The text of a request file, and back. Each value is on one line of its own, its control
// bytes and "%" written as %HH, so every byte of a caller's name comes back as it was.
std::string request_text(const restore_request& r);
std::optional<restore_request> parse_request(const std::string& text);
