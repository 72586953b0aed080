#include "tape_status.h"

#include <iterator>

namespace {

// Indexed by status. The last three come from the sysop's batches only: a restore the door
// runs never ends with them, but they are TAPE's, and said as such.
const char* const kGloss[] = {
    nullptr,
    "an unexpected failure",
    "it refused the command line; check the area's tape path and restore path",
    "the volume table is missing, unreadable or malformed",
    "the volume table does not list this volume; check the area's volume number",
    "the volume's archive file, drive or changer could not be used or read",
    "the file is not on the volume; check the area's tape path and volume number, and the volume's root= in the "
    "volume table",
    "the file exists and was not replaced",
    "the file could not be written; check that the area's restore path exists and may be written",
    "the file on the volume is a link, folder or device, not a plain file",
    "TAPE VERIFY found members damaged, missing or unexpected",
    "the catalogue cannot be opened, read or written",
    "TAPE REQUESTS: some requests failed",
    "TAPE REQUESTS: requests were left waiting for the next batch",
    "another TAPE batch was running",
};

}  // namespace

const char* tape_status_gloss(int status) {
  if (status <= 0 || status >= static_cast<int>(std::size(kGloss))) return nullptr;
  return kGloss[status];
}
