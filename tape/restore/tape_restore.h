// TAPE RESTORE: one member of a volume written to DEST, checked before it is put in place.
// With a catalogue entry that still matches the volume, the restore goes straight to the
// member (a byte offset or access point of an archive file; one mt seek on a tape) and
// checks the data against the catalogue's checksum; without one it reads the volume from
// its start as the format allows, and a compressed volume on to its end, so the
// compression's own checks have passed before DEST is renamed into place.
#pragma once

#include "tape_args.h"

#include <cstdint>
#include <string>

namespace tape {

struct restored {
  std::int64_t bytes = 0;
  bool already_there = false;  // DEST already held the member, as catalogued: nothing was read
  bool record = false;         // the volume was read in order for want of a usable entry (tape_record.h)
};

// Throws error with the status of the failure.
restored restore(const command_line& args, const std::string& program);

}  // namespace tape
