// Tape drives: the lock that keeps two restores off one drive, the changer's load (mtx) and
// the tape's position (mt). mt and mtx are run without a shell, found on PATH.
#pragma once

#include "volume_table.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tape {

using command = std::vector<std::string>;

// The slot whose tape is in the changer's drive according to `mtx status` output: 0 when the
// drive is empty, -1 when the output does not list that drive.
int loaded_slot(std::string_view mtx_status, int drive);

// The commands that bring the volume's slot into its drive, given the slot loaded now:
// nothing when it is there; a load into an empty drive; else the other tape is ejected
// (mt offline, which many drives need before the changer can take it) and put back into its
// slot first, since mtx refuses to load a full drive.
std::vector<command> changer_commands(const volume& v, int loaded);

// Rewind, then skip forward to the archive's file number on the tape.
std::vector<command> position_commands(const volume& v);

// The lock file for a device: in $VELK_TAPE_LOCK_DIR, else /run/lock when writable, else
// /tmp; named after the device's real path.
std::string lock_path(const std::string& device);

// Holds the device's lock from construction to destruction. When another restore holds it,
// says so on `say` and waits.
class device_lock {
 public:
  device_lock(const std::string& device, std::FILE* say);
  ~device_lock();
  device_lock(const device_lock&) = delete;
  device_lock& operator=(const device_lock&) = delete;

 private:
  int fd_ = -1;
};

// Checks the drive (and changer) exist, loads the slot and positions the tape; `where` is
// "TABLE:LINE" for messages. Throws error(status::device).
void prepare_drive(const volume& v, const std::string& where, std::FILE* say);

}  // namespace tape
