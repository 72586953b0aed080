// Tape drives: the lock that keeps two restores off one drive, the changer's load (mtx) and
// the tape's position (mt). mt and mtx are run without a shell, found on PATH.
#pragma once

#include "volume_table.h"

#include <cstdint>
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

// Where the drives' locks go: $VELK_TAPE_LOCK_DIR as the sysop set it, else TAPE's own
// folder velk-tape in /run/lock (in /tmp where /run/lock is not writable). Every node takes
// the same lock for a drive: nodes run as one user, or share VELK_TAPE_LOCK_DIR.
struct lock_folder {
  std::string path;
  bool own = false;  // TAPE's own folder, not VELK_TAPE_LOCK_DIR
};
lock_folder find_lock_folder();

// The lock folder opened, once it is safe: a folder that not every user may write (anyone
// who can could plant a FIFO or a link as a lock file, or hold a lock for ever). TAPE's own
// folder is made mode 0700 when missing, and must be no symbolic link and belong to this
// user or root. A descriptor; throws error(status::device) naming VELK_TAPE_LOCK_DIR.
int open_lock_folder(const lock_folder& folder);

// The lock file for a device, named after the device's real path.
std::string lock_path(const std::string& device);

// Holds the device's lock from construction to destruction. When another restore holds it,
// says so on `say` and waits. The lock file must be a regular file, reached through no
// symbolic link.
class device_lock {
 public:
  device_lock(const std::string& device, std::FILE* say);
  ~device_lock();
  device_lock(const device_lock&) = delete;
  device_lock& operator=(const device_lock&) = delete;
  // Whether another restore held the drive first, so this one waited.
  bool waited() const { return waited_; }

 private:
  int fd_ = -1;
  bool waited_ = false;
};

// Checks the drive (and changer) exist, loads the slot and positions the tape with
// `positions` (position_commands, or one mt seek to a catalogued block); `where` is
// "TABLE:LINE" for messages. Throws error(status::device).
void prepare_drive(const volume& v, const std::string& where, std::FILE* say, const std::vector<command>& positions);

// The logical block the drive stands at, as "mt tell" says ("At block 1234."); -1, said on
// `say`, when it gives none (a drive or stand-in that cannot tell).
std::int64_t tape_block(const volume& v, const std::string& where, std::FILE* say);

// The block number in mt tell's output, or -1.
std::int64_t told_block(std::string_view mt_tell);

}  // namespace tape
