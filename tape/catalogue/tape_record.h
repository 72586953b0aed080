// A volume catalogues itself the first time it is read. A restore that had to read an
// archive file in order (no entry, a stale or unconfirmed one, a row that could not prove
// itself) leaves the volume's entry behind for the next restore: once DEST is in place, a
// detached child reads the volume whole as INDEX does and commits its entry, while the
// restore itself ends at once, so the caller never waits for it. The child holds an flock
// on the catalogue file until it is done (what a test or a script waits on), runs at a low
// priority and for at most kRecordSeconds, and is skipped when this user cannot write the
// catalogue or another TAPE is recording in it already. A drive is never read again after
// its restore: that would hold the drive the next caller waits for.
#pragma once

#include "volume_table.h"

#include <string>

namespace tape {

inline constexpr unsigned kRecordSeconds = 1800;

// Starts recording part v of the table (`where` is "TABLE:LINE") in the catalogue file,
// saying so, or why not, on standard output. Returns at once.
void record_in_background(const volume& v, const std::string& where, const std::string& catalogue_file);

}  // namespace tape
