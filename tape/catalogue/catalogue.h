// The catalogue: one SQLite database for a volume table, that knows per volume what
// identifies it and per member where it lies and a checksum of its data, so a restore can
// go straight to a member and check what it wrote. TAPE INDEX writes it; every other command
// only reads it. A volume's entry is replaced whole, in one transaction, so a reader sees
// the old entry or the new one, never a mixture.
#pragma once

#include "stream_decoder.h"
#include "volume_entry.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace tape {

// What says a volume is still the one indexed. Size, time and ends can all be set back by
// a sysop's tools (a rewrite in place, then touch or os.utime); the change time, inode and
// device cannot, so an archive file whose ends match but whose change time differs was
// moved, copied, chmodded or rewritten: its entry is unconfirmed until it is read again or
// its whole bytes are found to be the ones indexed (TAPE INDEX --confirm).
struct volume_identity {
  std::string place;            // the table's archive path, or "DEVICE file=N changer=C slot=S"
  std::int64_t size = -1;       // an archive file's size, mtime in ns since 1970; -1 for a tape
  std::int64_t mtime_ns = -1;
  std::string head_hash;        // XXH3-128 (16 bytes) of an archive file's first 64 KiB, or of a tape's first block
  std::string tail_hash;        // of an archive file's last 64 KiB; empty for a tape
  std::int64_t ctime_ns = -1;   // an archive file's change time, in ns since 1970; -1 for a tape
  std::int64_t inode = -1;      // an archive file's inode and device; -1 for a tape
  std::int64_t device = -1;
  std::string content_hash;     // of an archive file's every byte, taken by INDEX; empty for a tape
  bool operator==(const volume_identity&) const = default;
};

// How a volume as it is now stands to its entry.
enum class identity_match {
  same,     // every field alike: the entry is the volume's
  moved,    // size, time and ends alike, but not the change time, inode or device: unconfirmed
  changed,  // size, time or ends differ: the entry is another volume's
};
// Compares all but the content hash, which only INDEX and --confirm take.
identity_match match_of(const volume_identity& indexed, const volume_identity& now);
// The same bytes by size and ends alone, whatever the times (a copy that did not keep them).
bool same_ends(const volume_identity& indexed, const volume_identity& now);

struct catalogued_volume {
  std::int64_t id = 0;          // the database's, set by find_volume
  std::int16_t number = 0;      // /V=n
  volume_identity identity;
  compression stream = compression::none;  // how the volume's bytes are compressed as a whole
  std::string format;           // libarchive's name of the archive format, e.g. "POSIX pax interchange format"
  std::int64_t block_size = 0;  // a tape's block size as read; 0 for an archive file
  std::int64_t start_block = -1;  // a tape: the logical block where the volume's tape file begins
  std::int64_t indexed_at = 0;  // when, seconds since 1970
  std::string indexed_by;       // how, e.g. "TAPE 2.00 INDEX, access points every 4 MiB"
  std::int64_t members = 0;     // counted by find_volume and volumes()
  std::int64_t bytes = 0;       // the decoded stream's length
};

struct catalogued_member {
  std::int64_t seq = 0;         // its place on the volume, from 0
  std::string name;             // as stored
  std::string folded;           // the key SOURCE is matched by (see fold_member_name)
  std::int64_t size = 0;
  std::optional<std::int64_t> mtime;  // seconds since 1970, when stored
  std::int64_t mtime_nsec = 0;
  member_kind kind = member_kind::file;
  std::string link;             // a link's target; for a hard link, the member whose data it shares
  std::int64_t header_offset = -1;  // in the decoded stream: where its header (the data holder's, for a hard link) begins
  std::int64_t data_offset = -1;    // where its data lies as one run of the decoded stream, else -1 (read in order)
  compression data_codec = compression::none;  // none: the bytes at data_offset are the data; deflate: a zip member's
  std::string checksum;         // XXH3-128 (16 bytes) of its data; empty for what has none (links to nothing, folders)
  std::string header_check;     // header_check_of the bytes from header_offset to data_offset; empty when not taken
  bool malformed = false;       // a row whose size or offsets are not whole numbers
};

// Whether a row's size and checksum may stand for its data (a copy on disk compared with it):
// a whole-number size and a checksum of the right length.
inline bool checksum_usable(const catalogued_member& m) { return !m.malformed && m.size >= 0 && m.checksum.size() == 16; }

// What proves that the header at a catalogued offset is this member's: XXH3-128 of the
// folded name of the member holding the data, a NUL, and the header's bytes as they lie
// from header_offset to data_offset (a tar or cpio header with any pax or long-name
// blocks, a zip local header). A row copied from another member, or an offset moved by a
// block, does not give it.
std::string header_check_of(std::string_view holder_folded, std::string_view header_bytes);
// The longest header a direct read checks; a longer one (a pax header with large
// attributes) is read in order.
inline constexpr std::int64_t kMaxCheckedHeader = std::int64_t{1} << 20;
// Why a member's row cannot send a restore straight to its data (nullptr when it can): a
// checksum, header check or offset missing or malformed.
const char* unusable_because(const catalogued_member& m);

// What INDEX knows of a member beyond its row: how hard links find the data they share.
struct member_links {
  std::int64_t dev = 0, ino = 0;
  unsigned nlink = 0;
};

// A volume's entry being written: members and points go in as the volume is read, and
// commit replaces the volume's old entry with them in one transaction. Until then the
// catalogue is not locked: members and points wait in a temporary file (SQLite's temporary
// folder: SQLITE_TMPDIR, TMPDIR, else /var/tmp), so memory stays flat however many members
// a volume holds. At commit a hard link gets the size, checksum and place of the member
// whose data it shares (tar keeps it with the first name, cpio's newc with the last).
// Destroyed without commit, it leaves the old entry as it was. It lives no longer than its
// catalogue.
class catalogue_writer {
 public:
  virtual ~catalogue_writer() = default;
  virtual void add_point(const access_point& p) = 0;
  virtual void add_member(const catalogued_member& m, const member_links& links = {}) = 0;
  // The volume as known at the end (bytes, indexed_at); commit writes these fields, and
  // replaces the entry of this number and place.
  virtual void set_volume(const catalogued_volume& v) = 0;
  virtual void commit() = 0;
};

class catalogue {
 public:
  // Opens the database at path: read-only (a missing file is no catalogue: nullptr), or
  // writable (created with its tables when missing). Throws error(status::catalogue)
  // naming the file for one that cannot be opened or is not a catalogue.
  // A reader waits up to busy_ms for a commit in progress (-1: 5 s; a restore, whose caller
  // waits, gives 250). The file must be a regular file: a FIFO or device in its place (or
  // its journal's) is refused without waiting on it. An older catalogue is brought up to
  // date by a writable open; read-only, it is refused until then.
  static std::unique_ptr<catalogue> open(const std::string& path, bool writable, int busy_ms = -1);
  ~catalogue();
  catalogue(const catalogue&) = delete;
  catalogue& operator=(const catalogue&) = delete;

  const std::string& path() const { return path_; }

  // The entry of volume number at place, if there is one.
  std::optional<catalogued_volume> find_volume(std::int16_t number, const std::string& place);
  // Every entry, by number then place.
  std::vector<catalogued_volume> volumes();
  // The first member, by seq, whose folded name is `folded`.
  std::optional<catalogued_member> find_member(std::int64_t volume_id, const std::string& folded);
  // All members in seq order.
  std::vector<catalogued_member> members(std::int64_t volume_id);
  // The last access point at or before the decoded offset.
  std::optional<access_point> point_before(std::int64_t volume_id, std::int64_t offset);
  // The access points of a volume, and the bytes their windows take.
  std::int64_t point_count(std::int64_t volume_id);
  std::int64_t window_bytes(std::int64_t volume_id);
  // Members of any volume whose folded name is `folded` or ends in "/" + `folded`, by
  // volume number, place and seq.
  struct place_of_member {
    catalogued_volume volume;
    catalogued_member member;
  };
  std::vector<place_of_member> where(const std::string& folded);

  // Starts replacing the entry of v.number at v.identity.place (writable only).
  std::unique_ptr<catalogue_writer> replace(const catalogued_volume& v);
  // Gives the entry `volume_id` the identity its volume has now, found to hold the bytes
  // indexed (INDEX --confirm; writable only).
  void confirm(std::int64_t volume_id, const volume_identity& now);

  // The access points of a volume in order of offset, one at a time.
  class point_cursor {
   public:
    virtual ~point_cursor() = default;
    virtual bool next(access_point& p) = 0;
  };
  std::unique_ptr<point_cursor> points(std::int64_t volume_id);

 private:
  catalogue(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  sqlite3* db_;
  std::string path_;
};

}  // namespace tape
