// The sysop's commands that read a volume whole: INDEX records it in the catalogue, VERIFY
// checks it against what was recorded.
#pragma once

#include "catalogue.h"
#include "tape_args.h"
#include "volume_table.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tape {

// A member a new part must hold, as it was written.
struct expected_member {
  std::string name;
  std::int64_t size = 0;
  std::string checksum;
};

// Reads part v whole and replaces its catalogue entry; `where` names its table line. With
// `expected`, the part must hold exactly those members with that data, in that order, or
// nothing is recorded: error(status::device) naming the first that differs.
void index_part(const volume& v, const std::string& where, catalogue& db, std::int64_t span,
                const std::vector<expected_member>* expected = nullptr);

// INDEX /V=n or /V=*. Throws error for a single volume; for /V=* says each failure and
// throws the last one's status at the end.
void index_volumes(const command_line& args, const std::string& program);

// VERIFY /V=n or /V=*: one line per damaged, missing or unexpected member; throws
// error(status::verify_failed) when there was any.
void verify_volumes(const command_line& args, const std::string& program);

}  // namespace tape
