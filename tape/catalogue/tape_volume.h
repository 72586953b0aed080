// What the commands share about the volume they read: its name in messages, its place in
// the catalogue, what identifies an archive file, and where the table's catalogue lies.
#pragma once

#include "catalogue.h"
#include "config_record.h"
#include "volume_table.h"

#include <cstdio>
#include <memory>
#include <string>

namespace tape {

class file_source;

// "volume 3 (/srv/tape/v3.tar)", "volume 11 (/dev/nst0 file 2, slot 4 of /dev/sg1)",
// "part 2 of volume 3 (/srv/tape/v3-2.tar.gz)".
std::string volume_name(const volume& v);

// The key of the volume's catalogue entry: the archive file's path, or the drive, file
// number and changer slot; a line changed in any of these is another volume.
std::string volume_place(const volume& v);

// An archive file's size, times, inode and device and the hashes of its first and last
// 64 KiB (not its content hash, which takes reading it whole).
volume_identity archive_identity(const file_source& file, int fd, const std::string& place);
// Whether the archive file of volume v is still the one its entry cv describes (match_of
// gives same): only then does the entry's checksum speak for the file's members without a
// read of the volume. False for a tape, and when the file cannot be opened. `where` is
// "TABLE:LINE".
bool archive_as_indexed(const volume& v, const std::string& where, const catalogued_volume& cv);
// Waits until the file system's clock has passed the file's change time (a few ms at
// most): a change made after its identity is taken then gets a later change time, even one
// made in the same tick as the change before it. A clock more than 50 ms behind it (set
// back, or files of another machine's clock) is not waited for.
void wait_past_change_time(int fd);

// XXH3-128 of every byte of an archive file, read at memory speed: what INDEX --confirm
// compares to trust a moved or copied volume again without decoding it.
std::string content_hash_of(const file_source& file);

// The catalogue of a table: catalogue= in the table, else catalogue.db beside it.
std::string catalogue_path(const volume_table& table);
// The catalogue of the table and its folder (SQLite's journal, and ARCHIVE's, go there),
// which INDEX and ARCHIVE write; else throws error(status::catalogue) naming the file,
// whose it is, its mode and who TAPE runs as.
void check_catalogue_writable(const volume_table& table);

// DORIZAVU.DAT from the working folder, as the door reads it, for a command of the sysop's
// that works on the door's areas (`command` names it in the message when it is missing).
config_record door_config(const char* command);

// Opens the catalogue read-only for a command that can do without it: nullptr when there is
// none or it cannot be read, said on `say` with what happens instead. busy_ms as for
// catalogue::open.
std::unique_ptr<catalogue> open_catalogue_for_reading(const std::string& path, std::FILE* say, const std::string& instead,
                                                      int busy_ms = -1);
// How long a restore waits for a catalogue another TAPE is writing, before it reads the
// volume without it: a caller is waiting.
inline constexpr int kRestoreBusyMs = 250;

}  // namespace tape
