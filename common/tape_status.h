// TAPE's exit statuses, the contract between TAPE and the door: what TAPE ends with (each in
// velk-tape(1) EXIT STATUS), and what the door tells the sysop when a restore ends so.
#pragma once

enum class tape_status : int {
  restored = 0,          // DEST was written; a sysop's command did what it was asked
  unexpected = 1,        // an unexpected failure (out of memory)
  usage = 2,             // bad command line, or a sysop's command refused at its start
  volume_table = 3,      // no table, or a table that cannot be read or parsed
  unknown_volume = 4,    // the table names no such volume
  device = 5,            // the archive file or drive cannot be used or read (mt, mtx, damaged data)
  not_found = 6,         // no member of the volume matches SOURCE
  dest_exists = 7,       // DEST exists and /O was not given
  write_error = 8,       // DEST's folder missing, or the temporary file or rename failed
  not_regular = 9,       // the member is a symbolic link, folder or device
  verify_failed = 10,    // VERIFY found members damaged, missing or not in the catalogue
  catalogue = 11,        // the catalogue cannot be opened, read or written
  some_failed = 12,      // REQUESTS: some requests failed, for their file's own trouble (each said)
  left_pending = 13,     // REQUESTS: requests left waiting, for the batch's own trouble (each said)
  busy = 14,             // REQUESTS, ARCHIVE: another batch is running: nothing was done
};

// The door's words for a restore that ended with status (velk-tape(1)), with what the sysop
// should check; null for 0 and for a status TAPE does not give.
const char* tape_status_gloss(int status);
