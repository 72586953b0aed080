// The catalogue: one SQLite database for a volume table, that knows per volume what
// identifies it and per member where it lies and a checksum of its data, so a restore can
// go straight to a member and check what it wrote. TAPE INDEX writes it; every other command
// only reads it. A volume's entry is replaced whole, in one transaction, so a reader sees
// the old entry or the new one, never a mixture.
#pragma once

#include "stream_decoder.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace tape {

// What says a volume is still the one indexed.
struct volume_identity {
  std::string place;            // the table's archive path, or "DEVICE file=N changer=C slot=S"
  std::int64_t size = -1;       // an archive file's size, mtime in ns since 1970; -1 for a tape
  std::int64_t mtime_ns = -1;
  std::string head_hash;        // XXH3-128 (16 bytes) of an archive file's first 64 KiB, or of a tape's first block
  std::string tail_hash;        // of an archive file's last 64 KiB; empty for a tape
  bool operator==(const volume_identity&) const = default;
};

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

enum class member_kind { file, hardlink, symlink, folder, device, fifo, other };
const char* member_kind_name(member_kind k);   // "file", "hardlink", ...
member_kind member_kind_named(std::string_view name);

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
};

// A volume's entry being written: members and points go in as the volume is read, and
// commit replaces the volume's old entry with them in one transaction. Until then the
// catalogue is not locked: points wait in a temporary file (SQLite's temporary folder:
// SQLITE_TMPDIR, TMPDIR, else /var/tmp), members in memory. Destroyed without commit, it
// leaves the old entry as it was. It lives no longer than its catalogue.
class catalogue_writer {
 public:
  virtual ~catalogue_writer() = default;
  virtual void add_point(const access_point& p) = 0;
  virtual void add_member(const catalogued_member& m) = 0;
  // Members already added, to fill in what is known only later (a hard link's data).
  virtual std::vector<catalogued_member>& members() = 0;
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
  static std::unique_ptr<catalogue> open(const std::string& path, bool writable);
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

 private:
  catalogue(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  sqlite3* db_;
  std::string path_;
};

}  // namespace tape
