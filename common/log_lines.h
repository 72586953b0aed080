// The activity log's lines, the door's for each call and TAPE REQUESTS' for the files it
// restores for callers: the time and date texts and every line's layout, so both write
// the same log byte for byte. Names are the callers' and the listings': their control bytes
// are written out (\x1B, \x09), so reading the log never acts on the sysop's terminal;
// every other byte stays as it is. Each entry is appended whole with dos::append_text.
#pragma once

#include <string>
#include <string_view>

// " 9:05:07": the local time as the log's lines carry it, the hour without a leading zero.
std::string log_time_text();
// "SUN 05 JUL 26": the local date of a session's header, in English whatever the locale.
std::string log_date_text();

// "\n----------  DATE VELK-TAPE 2.00\n", and "... VELK-TAPE 2.00 TAPE REQUESTS\n" with `by`:
// the line that opens a session's entries, a blank line before it.
std::string log_session_header(std::string_view date, std::string_view by = {});
// "> TIME  WHAT\n": an entry of its own words (a caller entering, the credit at the end).
std::string log_entry(std::string_view time, std::string_view what);
// "> TIME  NAME ENTERED VELK TAPE DRIVE DOOR\n", "... EXITED ...": a caller's call.
std::string log_caller_entry(std::string_view time, std::string_view caller, std::string_view done);
// "> TIME  FILE NAME RESTORED\n", "... DOWNLOADED", "... UPLOADED": a file of a call.
std::string log_file_entry(std::string_view time, std::string_view name, std::string_view done);
// "> REQUESTED  FILE NAME RESTORED FOR CALLER\n": a file TAPE REQUESTS restored for a caller.
std::string log_request_entry(std::string_view name, std::string_view caller);
