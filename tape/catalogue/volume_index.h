// A volume read whole into its catalogue entry: what INDEX does for the sysop, ARCHIVE for
// a part it has written, and a restore that had to read a volume in order leaves behind.
#pragma once

#include "catalogue.h"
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

}  // namespace tape
