/*
 * Turns the number TAPE ended with into words for the sysop by searching a fixed table for the
 * matching status.
 */
#include "tape_status.h"

namespace {

// Rows are matched by status and not by position, so their order is free; of two rows with one
// status, the later would never be found.
struct gloss_row {
  tape_status status;
  const char* words;
};

// Each status with its words. The last three come from the sysop's batches only: a restore
// the door runs never ends with them, but they are TAPE's, and said as such.
constexpr gloss_row kGloss[] = {
    {tape_status::unexpected, "an unexpected failure"},
    {tape_status::usage, "it refused the command line; check the area's tape path and restore path"},
    {tape_status::volume_table, "the volume table is missing, unreadable or malformed"},
    {tape_status::unknown_volume, "the volume table does not list this volume; check the area's volume number"},
    {tape_status::device, "the volume's archive file, drive or changer could not be used or read"},
    {tape_status::not_found,
     "the file is not on the volume; check the area's tape path and volume number, and the volume's root= in the "
     "volume table"},
    {tape_status::dest_exists, "the file exists and was not replaced"},
    {tape_status::write_error, "the file could not be written; check that the area's restore path exists and may be written"},
    {tape_status::not_regular, "the file on the volume is a link, folder or device, not a plain file"},
    {tape_status::verify_failed, "TAPE VERIFY found members damaged, missing or unexpected"},
    {tape_status::catalogue, "the catalogue cannot be opened, read or written"},
    {tape_status::some_failed, "TAPE REQUESTS: some requests failed"},
    {tape_status::left_pending, "TAPE REQUESTS: requests were left waiting for the next batch"},
    {tape_status::busy, "another TAPE batch was running"},
};

}  // namespace

// The row's status is turned to int for the comparison, so any number may be passed: 5 gives the
// device row's words. The result points to a string literal and is not to be freed.
const char* tape_status_gloss(int status) {
  for (const gloss_row& row : kGloss)
    if (static_cast<int>(row.status) == status) return row.words;
  // Reached for 0, as restored has no row, and for numbers outside the enum such as 99; callers
  // must test for null.
  return nullptr;
}
