// TAPE's exit statuses and the one error type its parts throw; main prints the message and
// exits with the status, so each failure has one line and one documented code.
#pragma once

#include <stdexcept>
#include <string>

namespace tape {

enum class status : int {
  restored = 0,          // DEST was written
  usage = 2,             // bad command line
  volume_table = 3,      // no table, or a table that cannot be read or parsed
  unknown_volume = 4,    // the table names no such volume
  device = 5,            // the archive file or drive cannot be used or read (mt, mtx, damaged data)
  not_found = 6,         // no member of the volume matches SOURCE
  dest_exists = 7,       // DEST exists and /O was not given
  write_error = 8,       // DEST's folder missing, or the temporary file or rename failed
  not_regular = 9,       // the member is a symbolic link, folder or device
  verify_failed = 10,    // VERIFY found members damaged, missing or not in the catalogue
  catalogue = 11,        // the catalogue cannot be opened, read or written
};

class error : public std::runtime_error {
 public:
  error(status code, const std::string& message) : std::runtime_error(message), code_(code) {}
  status code() const { return code_; }

 private:
  status code_;
};

}  // namespace tape
