// The activity log's layouts, which the door and TAPE REQUESTS both write into one log: each
// line as a row, byte for byte, names' control bytes written out and every other byte kept.
#include <gtest/gtest.h>

#include <string>

#include "log_lines.h"

TEST(LogLines, EachLayoutByteForByte) {
  const struct {
    const char* what;
    std::string line, want;
  } rows[] = {
      {"a call's header", log_session_header("MON 05 JUL 93"), "\n----------  MON 05 JUL 93 VELK-TAPE 2.00\n"},
      {"a batch's header", log_session_header("MON 05 JUL 93", "TAPE REQUESTS"),
       "\n----------  MON 05 JUL 93 VELK-TAPE 2.00 TAPE REQUESTS\n"},
      {"entry", log_caller_entry(" 9:05:07", "JANE", "ENTERED"), ">  9:05:07  JANE ENTERED VELK TAPE DRIVE DOOR\n"},
      {"exit", log_caller_entry("23:59:59", "JANE", "EXITED"), "> 23:59:59  JANE EXITED VELK TAPE DRIVE DOOR\n"},
      {"an entry of its own words", log_entry(" 9:05:07", "thanks"), ">  9:05:07  thanks\n"},
      {"restore", log_file_entry(" 9:05:07", "GAME.ZIP", "RESTORED"), ">  9:05:07  FILE GAME.ZIP RESTORED\n"},
      {"a request", log_request_entry("GAME.ZIP", "JOHN"), "> REQUESTED  FILE GAME.ZIP RESTORED FOR JOHN\n"},
      {"control bytes written out", log_caller_entry(" 9:05:07", "EVIL\x1B[2J\tNAME", "ENTERED"),
       ">  9:05:07  EVIL\\x1B[2J\\x09NAME ENTERED VELK TAPE DRIVE DOOR\n"},
      {"a file's control bytes", log_request_entry("A\x07.ZIP", "TAB\tCALLER"),
       "> REQUESTED  FILE A\\x07.ZIP RESTORED FOR TAB\\x09CALLER\n"},
      {"code page 437 kept", log_file_entry(" 9:05:07", "\x8E\xC9.ZIP", "UPLOADED"), ">  9:05:07  FILE \x8E\xC9.ZIP UPLOADED\n"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.line, row.want) << row.what;
}
