// The catalogue in SQLite. One file with a rollback journal, never WAL: a reader must work
// where it may not write (another user, a read-only folder), and WAL readers write a -shm
// file beside the database. With the journal, a reader sees a commit whole or not at all,
// and waits (kReadBusyMs) while one is being written.
//
// Schema, version 2 (PRAGMA user_version; PRAGMA application_id marks the file as ours):
//
//   volumes  id INTEGER PRIMARY KEY AUTOINCREMENT: never reused, so an id found before a
//              replace names no other entry after it
//            number, place, size, mtime_ns, head_hash, tail_hash, stream (compression_name),
//            format, block_size, start_block, indexed_at, indexed_by, members (their count,
//            so that find_volume reads one row), bytes, ctime_ns, inode, device,
//            content_hash; UNIQUE (number, place)
//   members  volume, seq, name, folded, base (folded's last component), size, mtime (NULL
//            when not stored), mtime_nsec, kind (member_kind_name), link, header_offset,
//            data_offset, data_codec (compression_name), checksum, header_check;
//            PRIMARY KEY (volume, seq) WITHOUT ROWID: small rows, read in seq order
//            members_by_base (base, volume, folded [, seq]): find_member by its last
//              component, volume and whole name; WHERE by the last component
//   points   volume, offset, raw_offset, bits, window; PRIMARY KEY (volume, offset).
//            A rowid table: a window is ~10 KB, and WITHOUT ROWID only suits small rows.
//
// Version 1 lacked ctime_ns, inode, device, content_hash and header_check: a writable open
// adds them, empty, so its entries stay unconfirmed until read again; a reader refuses it.
//
// Names and places are TEXT byte for byte as the volume stored them (SQLite passes bytes
// that are no UTF-8 through unchanged, and compares TEXT with memcmp). An empty hash,
// checksum or window is NULL. Rows go with their volume: commit deletes them itself, as
// enforcing the foreign keys would cost a look-up of the volume for every row.
//
// A replace stages its members and points in a private temporary database (in SQLite's
// temporary folder: SQLITE_TMPDIR, TMPDIR, else /var/tmp), so INDEX's memory is flat in
// the member count; commit then resolves the hard links there, deletes the old entry and
// writes the new one in one transaction. Writing the points into
// the catalogue as they come would hold its write lock while a whole tape is read, and once
// the transaction outgrew SQLite's cache, a lock that shuts every reader out until the end.
// synchronous=FULL: one commit per volume indexed costs nothing beside reading the volume,
// and a catalogue lost to a power cut means reading every volume again.
#include "catalogue.h"

#include "checksum.h"
#include "tape_error.h"
#include "tape_member.h"

#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <sqlite3.h>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tape {

namespace {

constexpr int kApplicationId = 0x56544150;  // "VTAP"
constexpr int kSchemaVersion = 2;
// A reader of the sysop's commands waits this long for a commit (a restore gives its own).
constexpr int kReadBusyMs = 5000;
// An INDEX waits longer for another's commit, which may copy a whole tape's access points.
constexpr int kWriteBusyMs = 60000;

constexpr const char* kSchema = R"(
CREATE TABLE volumes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  number INTEGER NOT NULL,
  place TEXT NOT NULL,
  size INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  head_hash BLOB,
  tail_hash BLOB,
  stream TEXT NOT NULL,
  format TEXT NOT NULL,
  block_size INTEGER NOT NULL,
  start_block INTEGER NOT NULL,
  indexed_at INTEGER NOT NULL,
  indexed_by TEXT NOT NULL,
  members INTEGER NOT NULL,
  bytes INTEGER NOT NULL,
  ctime_ns INTEGER NOT NULL DEFAULT -1,
  inode INTEGER NOT NULL DEFAULT -1,
  device INTEGER NOT NULL DEFAULT -1,
  content_hash BLOB,
  UNIQUE (number, place));
CREATE TABLE members (
  volume INTEGER NOT NULL REFERENCES volumes (id),
  seq INTEGER NOT NULL,
  name TEXT NOT NULL,
  folded TEXT NOT NULL,
  base TEXT NOT NULL,
  size INTEGER NOT NULL,
  mtime INTEGER,
  mtime_nsec INTEGER NOT NULL,
  kind TEXT NOT NULL,
  link TEXT NOT NULL,
  header_offset INTEGER NOT NULL,
  data_offset INTEGER NOT NULL,
  data_codec TEXT NOT NULL,
  checksum BLOB,
  header_check BLOB,
  PRIMARY KEY (volume, seq)) WITHOUT ROWID;
CREATE INDEX members_by_base ON members (base, volume, folded);
CREATE TABLE points (
  volume INTEGER NOT NULL REFERENCES volumes (id),
  offset INTEGER NOT NULL,
  raw_offset INTEGER NOT NULL,
  bits INTEGER NOT NULL,
  window BLOB,
  PRIMARY KEY (volume, offset));
)";

// Version 1 to 2: the columns that make an entry prove itself.
constexpr const char* kFromVersion1 =
    "ALTER TABLE volumes ADD COLUMN ctime_ns INTEGER NOT NULL DEFAULT -1;"
    "ALTER TABLE volumes ADD COLUMN inode INTEGER NOT NULL DEFAULT -1;"
    "ALTER TABLE volumes ADD COLUMN device INTEGER NOT NULL DEFAULT -1;"
    "ALTER TABLE volumes ADD COLUMN content_hash BLOB;"
    "ALTER TABLE members ADD COLUMN header_check BLOB;";

constexpr const char* kCannotOpen = "cannot be opened";
constexpr const char* kCannotRead = "cannot be read";
constexpr const char* kCannotWrite = "cannot be written";
constexpr const char* kCannotStage =
    "cannot be written (its access points are staged in a temporary file in SQLITE_TMPDIR, TMPDIR or /var/tmp)";

// What the sysop can do about a failure, by SQLite's extended code or else its primary one.
struct advice_row {
  int code;
  const char* advice;
};
constexpr advice_row kAdvice[] = {
    {SQLITE_READONLY_ROLLBACK,
     "a TAPE INDEX that stopped midway left its journal beside it: run TAPE INDEX once to roll it back"},
    {SQLITE_BUSY, "another TAPE is writing it: try again when that TAPE INDEX has finished"},
    {SQLITE_LOCKED, "another TAPE is writing it: try again when that TAPE INDEX has finished"},
    {SQLITE_READONLY, "let this user write the file and its folder, or run TAPE INDEX as the user who can"},
    {SQLITE_CANTOPEN,
     "check that the file and its folder exist and that this user may read them (and write them, for TAPE INDEX)"},
    {SQLITE_PERM,
     "check that the file and its folder exist and that this user may read them (and write them, for TAPE INDEX)"},
    {SQLITE_NOTADB, "it is damaged or no catalogue: move it away and run TAPE INDEX on each volume to write a new one"},
    {SQLITE_CORRUPT, "it is damaged: move it away and run TAPE INDEX on each volume to write a new one"},
    {SQLITE_FULL, "free space on the disk, then run TAPE INDEX again"},
    {SQLITE_IOERR, "check the disk, then try again"},
    {SQLITE_NOMEM, "free memory, then try again"},
};

const char* advice_for(int rc) {
  for (const auto& row : kAdvice)
    if (row.code == rc) return row.advice;
  for (const auto& row : kAdvice)
    if (row.code == (rc & 0xff)) return row.advice;
  return "move the file away and run TAPE INDEX on each volume to write a new one";
}

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
  throw error(status::catalogue, "catalogue " + path + " " + why);
}

// The one place a failure of SQLite becomes TAPE's error.
[[noreturn]] void fail(sqlite3* db, int rc, const std::string& path, const char* what) {
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  refuse(path, std::string(what) + ": " + message + ": " + advice_for(rc));
}

void exec(sqlite3* db, const std::string& path, const char* sql, const char* what) {
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail(db, rc, path, what);
}

// A prepared statement; every failure of it goes through fail.
class statement {
 public:
  statement(sqlite3* db, const std::string& path, const std::string& sql, const char* what)
      : db_(db), path_(path), what_(what) {
    check(sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr));
  }
  ~statement() { sqlite3_finalize(stmt_); }
  statement(const statement&) = delete;
  statement& operator=(const statement&) = delete;

  void bind(int i, std::int64_t value) { check(sqlite3_bind_int64(stmt_, i, value)); }
  void bind(int i, std::optional<std::int64_t> value) {
    check(value ? sqlite3_bind_int64(stmt_, i, *value) : sqlite3_bind_null(stmt_, i));
  }
  void bind_text(int i, std::string_view text) {
    check(
        sqlite3_bind_text(stmt_, i, text.empty() ? "" : text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
  }
  // Bytes as a BLOB; none as NULL.
  void bind_bytes(int i, std::string_view bytes) {
    check(bytes.empty() ? sqlite3_bind_null(stmt_, i)
                        : sqlite3_bind_blob(stmt_, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
  }
  void bind_value(int i, const sqlite3_value* value) { check(sqlite3_bind_value(stmt_, i, value)); }

  // True with a row to read, false when done.
  bool step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) fail(db_, rc, path_, what_);
    return false;
  }
  // Steps a statement that gives no rows, and makes it ready to be bound again.
  void run() {
    step();
    sqlite3_reset(stmt_);
  }

  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  bool is_integer(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_INTEGER; }
  std::optional<std::int64_t> optional_integer(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    return integer(column);
  }
  std::string text(int column) const {
    const unsigned char* data = sqlite3_column_text(stmt_, column);
    return data == nullptr ? std::string()
                           : std::string(reinterpret_cast<const char*>(data),
                                         static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  std::string bytes(int column) const {
    const void* data = sqlite3_column_blob(stmt_, column);
    return data == nullptr ? std::string()
                           : std::string(static_cast<const char*>(data),
                                         static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  const sqlite3_value* value(int column) const { return sqlite3_column_value(stmt_, column); }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) fail(db_, rc, path_, what_);
  }

  sqlite3* db_;
  const std::string& path_;
  const char* what_;
  sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE (the write lock at once, waiting out another writer's), rolled back
// unless committed.
class transaction {
 public:
  transaction(sqlite3* db, const std::string& path, const char* what) : db_(db), path_(path), what_(what) {
    exec(db, path, "BEGIN IMMEDIATE", what);
  }
  ~transaction() {
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  transaction(const transaction&) = delete;
  transaction& operator=(const transaction&) = delete;
  void commit() { exec(db_, path_, "COMMIT", what_); }

 private:
  sqlite3* db_;
  const std::string& path_;
  const char* what_;
};

// The one number a query gives.
std::int64_t number_of(sqlite3* db, const std::string& path, const char* sql) {
  statement s(db, path, sql, kCannotOpen);
  s.step();
  return s.integer(0);
}

// The file is ours and of our version; an empty one gets the tables when writable. A
// reader of a catalogue only reads the two values of its header.
void check_or_create(sqlite3* db, const std::string& path, bool writable) {
  // Writable: in a transaction, so that two INDEXes on a new file make its tables once.
  std::optional<transaction> t;
  if (writable) t.emplace(db, path, kCannotOpen);
  std::int64_t id = number_of(db, path, "PRAGMA application_id");
  std::int64_t version = number_of(db, path, "PRAGMA user_version");
  if (id == kApplicationId && version == kSchemaVersion) return;
  if (id == kApplicationId && version == 1) {
    if (!writable)
      refuse(path, "was written by an older TAPE (catalogue version 1): any TAPE INDEX brings it up to date "
                   "(TAPE INDEX --confirm /V=* without reading the volumes whole)");
    exec(db, path, kFromVersion1, kCannotWrite);
    exec(db, path, ("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str(), kCannotWrite);
    t->commit();
    return;
  }
  if (id == kApplicationId && version > kSchemaVersion)
    refuse(path, "was written by a newer TAPE (catalogue version " + std::to_string(version) + "; this TAPE reads " +
                     std::to_string(kSchemaVersion) +
                     "): use that TAPE, or move the file away and run TAPE INDEX on each volume to write a new one");
  if (id != 0 || version != 0 || number_of(db, path, "SELECT count(*) FROM sqlite_schema") != 0)
    refuse(path,
           "is an SQLite database but no catalogue of TAPE's: move it away, and run TAPE INDEX on each volume "
           "to write a catalogue there");
  if (!writable) refuse(path, "is empty: run TAPE INDEX on each volume to write the catalogue");
  exec(db, path, kSchema, kCannotWrite);
  exec(db, path,
       ("PRAGMA application_id = " + std::to_string(kApplicationId) +
        "; PRAGMA user_version = " + std::to_string(kSchemaVersion))
           .c_str(),
       kCannotWrite);
  t->commit();
}

// --- one column table per entity -----------------------------------------------------------
// Each column of an entity's rows once: its name, how a row's field is read from a result
// column, and how it is bound to a parameter. The SELECTs, readers, INSERTs and binds are
// made from these, in the same order.
template <typename Row>
struct column {
  const char* name;
  void (*read)(const statement& s, int c, Row& row);
  void (*bind)(statement& s, int i, const Row& row);
};

// A volume's entry. Its id is the database's (read first, never written); `members` is
// bound from the count of rows the writer added.
const column<catalogued_volume> kVolumeColumns[] = {
    {"number", [](const statement& s, int c, catalogued_volume& v) { v.number = static_cast<std::int16_t>(s.integer(c)); },
     [](statement& s, int i, const catalogued_volume& v) { s.bind(i, std::int64_t{v.number}); }},
    {"place", [](const statement& s, int c, catalogued_volume& v) { v.identity.place = s.text(c); },
     [](statement& s, int i, const catalogued_volume& v) { s.bind_text(i, v.identity.place); }},
    {"size", [](const statement& s, int c, catalogued_volume& v) { v.identity.size = s.integer(c); },
     [](statement& s, int i, const catalogued_volume& v) { s.bind(i, v.identity.size); }},
    {"mtime_ns", [](const statement& s, int c, catalogued_volume& v) { v.identity.mtime_ns = s.integer(c); },
     [](statement& s, int i, const catalogued_volume& v) { s.bind(i, v.identity.mtime_ns); }},
    {"head_hash", [](const statement& s, int c, catalogued_volume& v) { v.identity.head_hash = s.bytes(c); },
     [](statement& s, int i, const catalogued_volume& v) { s.bind_bytes(i, v.identity.head_hash); }},
    {"tail_hash", [](const statement& s, int c, catalogued_volume& v) { v.identity.tail_hash = s.bytes(c); },
     [](statement& s, int i, const catalogued_volume& v) { s.bind_bytes(i, v.identity.tail_hash); }},
    {"stream", [](const statement& s, int c, catalogued_volume& v) { v.stream = compression_named(s.text(c)); },
     [](statement& s, int i, const catalogued_volume& v) { s.bind_text(i, compression_name(v.stream)); }},
    {"format", [](const statement& s, int c, catalogued_volume& v) { v.format = s.text(c); },
     [](statement& s, int i, const catalogued_volume& v) { s.bind_text(i, v.format); }},
    {"block_size", [](const statement& s, int c, catalogued_volume& v) { v.block_size = s.integer(c); },
     [](statement& s, int i, const catalogued_volume& v) { s.bind(i, v.block_size); }},
    {"start_block", [](const statement& s, int c, catalogued_volume& v) { v.start_block = s.integer(c); },
     [](statement& s, int i, const catalogued_volume& v) { s.bind(i, v.start_block); }},
    {"indexed_at", [](const statement& s, int c, catalogued_volume& v) { v.indexed_at = s.integer(c); },
     [](statement& s, int i, const catalogued_volume& v) { s.bind(i, v.indexed_at); }},
    {"indexed_by", [](const statement& s, int c, catalogued_volume& v) { v.indexed_by = s.text(c); },
     [](statement& s, int i, const catalogued_volume& v) { s.bind_text(i, v.indexed_by); }},
    {"members", [](const statement& s, int c, catalogued_volume& v) { v.members = s.integer(c); },
     [](statement& s, int i, const catalogued_volume& v) { s.bind(i, v.members); }},
    {"bytes", [](const statement& s, int c, catalogued_volume& v) { v.bytes = s.integer(c); },
     [](statement& s, int i, const catalogued_volume& v) { s.bind(i, v.bytes); }},
    {"ctime_ns", [](const statement& s, int c, catalogued_volume& v) { v.identity.ctime_ns = s.integer(c); },
     [](statement& s, int i, const catalogued_volume& v) { s.bind(i, v.identity.ctime_ns); }},
    {"inode", [](const statement& s, int c, catalogued_volume& v) { v.identity.inode = s.integer(c); },
     [](statement& s, int i, const catalogued_volume& v) { s.bind(i, v.identity.inode); }},
    {"device", [](const statement& s, int c, catalogued_volume& v) { v.identity.device = s.integer(c); },
     [](statement& s, int i, const catalogued_volume& v) { s.bind(i, v.identity.device); }},
    {"content_hash", [](const statement& s, int c, catalogued_volume& v) { v.identity.content_hash = s.bytes(c); },
     [](statement& s, int i, const catalogued_volume& v) { s.bind_bytes(i, v.identity.content_hash); }},
};

// A member's row, as the staging database and the catalogue both keep it (the catalogue
// adds its volume and base, the staging database what hard links are resolved by). Sizes
// and offsets edited into text or NULL are no numbers to go by: the row is malformed.
const column<catalogued_member> kMemberColumns[] = {
    {"seq", [](const statement& s, int c, catalogued_member& m) { m.seq = s.integer(c); },
     [](statement& s, int i, const catalogued_member& m) { s.bind(i, m.seq); }},
    {"name", [](const statement& s, int c, catalogued_member& m) { m.name = s.text(c); },
     [](statement& s, int i, const catalogued_member& m) { s.bind_text(i, m.name); }},
    {"folded", [](const statement& s, int c, catalogued_member& m) { m.folded = s.text(c); },
     [](statement& s, int i, const catalogued_member& m) { s.bind_text(i, m.folded); }},
    {"size",
     [](const statement& s, int c, catalogued_member& m) {
       m.size = s.integer(c);
       m.malformed |= !s.is_integer(c);
     },
     [](statement& s, int i, const catalogued_member& m) { s.bind(i, m.size); }},
    {"mtime", [](const statement& s, int c, catalogued_member& m) { m.mtime = s.optional_integer(c); },
     [](statement& s, int i, const catalogued_member& m) { s.bind(i, m.mtime); }},
    {"mtime_nsec", [](const statement& s, int c, catalogued_member& m) { m.mtime_nsec = s.integer(c); },
     [](statement& s, int i, const catalogued_member& m) { s.bind(i, m.mtime_nsec); }},
    {"kind", [](const statement& s, int c, catalogued_member& m) { m.kind = member_kind_named(s.text(c)); },
     [](statement& s, int i, const catalogued_member& m) { s.bind_text(i, member_kind_name(m.kind)); }},
    {"link", [](const statement& s, int c, catalogued_member& m) { m.link = s.text(c); },
     [](statement& s, int i, const catalogued_member& m) { s.bind_text(i, m.link); }},
    {"header_offset",
     [](const statement& s, int c, catalogued_member& m) {
       m.header_offset = s.integer(c);
       m.malformed |= !s.is_integer(c);
     },
     [](statement& s, int i, const catalogued_member& m) { s.bind(i, m.header_offset); }},
    {"data_offset",
     [](const statement& s, int c, catalogued_member& m) {
       m.data_offset = s.integer(c);
       m.malformed |= !s.is_integer(c);
     },
     [](statement& s, int i, const catalogued_member& m) { s.bind(i, m.data_offset); }},
    {"data_codec", [](const statement& s, int c, catalogued_member& m) { m.data_codec = compression_named(s.text(c)); },
     [](statement& s, int i, const catalogued_member& m) { s.bind_text(i, compression_name(m.data_codec)); }},
    {"checksum", [](const statement& s, int c, catalogued_member& m) { m.checksum = s.bytes(c); },
     [](statement& s, int i, const catalogued_member& m) { s.bind_bytes(i, m.checksum); }},
    {"header_check", [](const statement& s, int c, catalogued_member& m) { m.header_check = s.bytes(c); },
     [](statement& s, int i, const catalogued_member& m) { s.bind_bytes(i, m.header_check); }},
};

// An access point, in the staging database and the catalogue alike (the catalogue adds its
// volume).
const column<access_point> kPointColumns[] = {
    {"offset", [](const statement& s, int c, access_point& p) { p.offset = s.integer(c); },
     [](statement& s, int i, const access_point& p) { s.bind(i, p.offset); }},
    {"raw_offset", [](const statement& s, int c, access_point& p) { p.raw_offset = s.integer(c); },
     [](statement& s, int i, const access_point& p) { s.bind(i, p.raw_offset); }},
    {"bits", [](const statement& s, int c, access_point& p) { p.bits = static_cast<int>(s.integer(c)); },
     [](statement& s, int i, const access_point& p) { s.bind(i, std::int64_t{p.bits}); }},
    {"window", [](const statement& s, int c, access_point& p) { p.window = s.bytes(c); },
     [](statement& s, int i, const access_point& p) { s.bind_bytes(i, p.window); }},
};

// "p.a, p.b, ...": the table's column names for a SELECT or an INSERT, each after `prefix`.
template <typename Row, std::size_t N>
std::string names_of(const column<Row> (&table)[N], const char* prefix = "") {
  std::string names;
  for (const auto& col : table) names += (names.empty() ? "" : ", ") + std::string(prefix) + col.name;
  return names;
}

// "?first, ..., ?(first + count - 1)".
std::string parameters(int first, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += (i ? ", ?" : "?") + std::to_string(first + static_cast<int>(i));
  return text;
}

// A row from result columns c on, in the table's order.
template <typename Row, std::size_t N>
Row read_row(const column<Row> (&table)[N], const statement& s, int c, Row row = {}) {
  for (const auto& col : table) col.read(s, c++, row);
  return row;
}

// A row bound to parameters i on, in the table's order.
template <typename Row, std::size_t N>
void bind_row(const column<Row> (&table)[N], statement& s, int i, const Row& row) {
  for (const auto& col : table) col.bind(s, i++, row);
}

// What find_volume and volumes() select: the id, then the volume's columns.
std::string volume_selection() { return "v.id, " + names_of(kVolumeColumns, "v."); }
constexpr int kVolumeSelected = 1 + static_cast<int>(std::size(kVolumeColumns));

catalogued_volume read_volume(const statement& s, int c) {
  catalogued_volume v;
  v.id = s.integer(c);
  return read_row(kVolumeColumns, s, c + 1, v);
}

catalogued_member read_member(const statement& s, int c) { return read_row(kMemberColumns, s, c); }

std::string_view last_component(std::string_view folded) {
  std::size_t slash = folded.rfind('/');
  return slash == std::string_view::npos ? folded : folded.substr(slash + 1);
}

// The columns a member has in the staging database, beyond the catalogue's: what hard
// links are resolved by.
constexpr const char* kStagingSchema =
    "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
    "CREATE TABLE points (offset INTEGER PRIMARY KEY, raw_offset INTEGER NOT NULL, bits INTEGER NOT NULL, window BLOB);"
    "CREATE TABLE members (seq INTEGER PRIMARY KEY, name TEXT NOT NULL, folded TEXT NOT NULL, size INTEGER NOT NULL,"
    " mtime INTEGER, mtime_nsec INTEGER NOT NULL, kind TEXT NOT NULL, link TEXT NOT NULL, header_offset INTEGER NOT NULL,"
    " data_offset INTEGER NOT NULL, data_codec TEXT NOT NULL, checksum BLOB, header_check BLOB,"
    " link_folded TEXT NOT NULL, dev INTEGER NOT NULL, ino INTEGER NOT NULL, nlink INTEGER NOT NULL);"
    "BEGIN";

// A hard link of tar names the member whose data it shares; one of cpio's newc form shares
// its inode with the last name, which holds the data. Either gets that member's size,
// checksum and place. The first holder of a name or inode is taken, as a restore in order
// would find it.
constexpr const char* kResolveLinks =
    "CREATE INDEX holders_by_name ON members (folded) WHERE size > 0 AND kind IN ('file', 'hardlink');"
    "CREATE INDEX holders_by_inode ON members (dev, ino) WHERE nlink > 1 AND size > 0 AND kind IN ('file', 'hardlink');"
    "UPDATE members AS m SET kind = 'hardlink', link = h.name, size = h.size, checksum = h.checksum,"
    " header_check = h.header_check, header_offset = h.header_offset, data_offset = h.data_offset,"
    " data_codec = h.data_codec FROM members AS h"
    " WHERE m.size = 0 AND m.kind = 'hardlink' AND h.seq = (SELECT min(seq) FROM members"
    "  WHERE folded = m.link_folded AND size > 0 AND kind IN ('file', 'hardlink'));"
    "UPDATE members AS m SET kind = 'hardlink', link = h.name, size = h.size, checksum = h.checksum,"
    " header_check = h.header_check, header_offset = h.header_offset, data_offset = h.data_offset,"
    " data_codec = h.data_codec FROM members AS h"
    " WHERE m.size = 0 AND m.kind = 'file' AND m.nlink > 1 AND h.seq = (SELECT min(seq) FROM members"
    "  WHERE dev = m.dev AND ino = m.ino AND nlink > 1 AND size > 0 AND kind IN ('file', 'hardlink'));";

// The entry being written: members and points in the staging database, all of it into the
// catalogue at commit. Lives no longer than its catalogue.
class entry_writer final : public catalogue_writer {
 public:
  entry_writer(sqlite3* db, const std::string& path, const catalogued_volume& v) : db_(db), path_(path), volume_(v) {
    int rc = sqlite3_open_v2("", &staging_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_close_v2(staging_);  // the handle comes back for most failures
      staging_ = nullptr;
      fail(nullptr, rc, path_, kCannotStage);
    }
    // A point is kept once per offset: an empty gzip member gives two there, and either
    // resumes the stream at the same decoded byte. The staging file is thrown away
    // whatever happens, so it needs no journal and no sync, and one transaction is cheapest.
    exec(staging_, path_, kStagingSchema, kCannotStage);
    add_point_ = std::make_unique<statement>(staging_, path_,
                                             "INSERT INTO points (" + names_of(kPointColumns) + ") VALUES (" +
                                                 parameters(1, std::size(kPointColumns)) + ") ON CONFLICT DO NOTHING",
                                             kCannotStage);
    add_member_ = std::make_unique<statement>(
        staging_, path_,
        "INSERT INTO members (" + names_of(kMemberColumns) + ", link_folded, dev, ino, nlink) VALUES (" +
            parameters(1, std::size(kMemberColumns) + 4) + ")",
        kCannotStage);
  }
  ~entry_writer() override {
    add_point_.reset();
    add_member_.reset();
    sqlite3_close_v2(staging_);
  }

  void add_point(const access_point& p) override {
    bind_row(kPointColumns, *add_point_, 1, p);
    add_point_->run();
  }
  void add_member(const catalogued_member& m, const member_links& links = {}) override {
    statement& s = *add_member_;
    bind_row(kMemberColumns, s, 1, m);
    int extra = 1 + static_cast<int>(std::size(kMemberColumns));
    s.bind_text(extra, m.kind == member_kind::hardlink ? fold_member_name(m.link) : std::string());
    s.bind(extra + 1, links.dev);
    s.bind(extra + 2, links.ino);
    s.bind(extra + 3, std::int64_t{links.nlink});
    s.run();
    ++members_;
    if ((m.kind == member_kind::hardlink || links.nlink > 1) && m.size == 0) links_ = true;
  }
  void set_volume(const catalogued_volume& v) override { volume_ = v; }

  void commit() override {
    if (committed_) throw std::logic_error("catalogue_writer::commit called twice");
    if (links_) exec(staging_, path_, kResolveLinks, kCannotStage);
    transaction t(db_, path_, kCannotWrite);
    const auto& place = volume_.identity.place;
    for (const char* sql :
         {"DELETE FROM points WHERE volume IN (SELECT id FROM volumes WHERE number = ?1 AND place = ?2)",
          "DELETE FROM members WHERE volume IN (SELECT id FROM volumes WHERE number = ?1 AND place = ?2)",
          "DELETE FROM volumes WHERE number = ?1 AND place = ?2"}) {
      statement remove(db_, path_, sql, kCannotWrite);
      remove.bind(1, std::int64_t{volume_.number});
      remove.bind_text(2, place);
      remove.run();
    }

    statement volume(db_, path_,
                     "INSERT INTO volumes (" + names_of(kVolumeColumns) + ") VALUES (" +
                         parameters(1, std::size(kVolumeColumns)) + ")",
                     kCannotWrite);
    volume_.members = members_;
    bind_row(kVolumeColumns, volume, 1, volume_);
    volume.run();
    std::int64_t id = sqlite3_last_insert_rowid(db_);

    // The staged rows go over value by value, as SQLite holds them.
    const std::string members = names_of(kMemberColumns);
    const int folded = 2;  // its place among the member columns
    statement staged_members(staging_, path_, "SELECT " + members + " FROM members ORDER BY seq", kCannotStage);
    statement member(db_, path_,
                     "INSERT INTO members (volume, base, " + members + ") VALUES (" +
                         parameters(1, std::size(kMemberColumns) + 2) + ")",
                     kCannotWrite);
    while (staged_members.step()) {
      member.bind(1, id);
      member.bind_text(2, last_component(staged_members.text(folded)));
      for (int c = 0; c < static_cast<int>(std::size(kMemberColumns)); ++c) member.bind_value(c + 3, staged_members.value(c));
      member.run();
    }

    const std::string points = names_of(kPointColumns);
    statement staged(staging_, path_, "SELECT " + points + " FROM points ORDER BY offset", kCannotStage);
    statement point(db_, path_,
                    "INSERT INTO points (volume, " + points + ") VALUES (" + parameters(1, std::size(kPointColumns) + 1) +
                        ")",
                    kCannotWrite);
    while (staged.step()) {
      point.bind(1, id);
      for (int c = 0; c < static_cast<int>(std::size(kPointColumns)); ++c) point.bind_value(c + 2, staged.value(c));
      point.run();
    }
    t.commit();
    committed_ = true;
  }

 private:
  sqlite3* db_;
  const std::string& path_;
  catalogued_volume volume_;
  std::int64_t members_ = 0;
  bool links_ = false;  // a hard link was added: commit resolves them
  sqlite3* staging_ = nullptr;
  std::unique_ptr<statement> add_point_;
  std::unique_ptr<statement> add_member_;
  bool committed_ = false;
};

// The access points of one volume, stepped as they are asked for.
class cursor_of_points final : public catalogue::point_cursor {
 public:
  cursor_of_points(sqlite3* db, const std::string& path, std::int64_t volume_id)
      : s_(db, path, "SELECT " + names_of(kPointColumns) + " FROM points WHERE volume = ?1 ORDER BY offset",
           kCannotRead) {
    s_.bind(1, volume_id);
  }
  bool next(access_point& p) override {
    if (!s_.step()) return false;
    p = read_row(kPointColumns, s_, 0);
    return true;
  }

 private:
  statement s_;
};

// The catalogue and its journal looked at without waiting on them: SQLite opens files with
// a plain open(2), which a FIFO put in their place would hold for ever. Missing is fine.
void check_regular(const std::string& file, const std::string& path) {
  int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return;
    if (errno == EACCES || errno == EPERM) return;  // SQLite's own open says it with its advice
    refuse(path, std::string(kCannotOpen) + ": " + file + ": " + std::strerror(errno));
  }
  struct stat st {};
  int rc = ::fstat(fd, &st);
  ::close(fd);
  if (rc == 0 && !S_ISREG(st.st_mode))
    refuse(path, std::string(kCannotOpen) + ": " + file + " is " +
                     (S_ISFIFO(st.st_mode) ? "a FIFO" : S_ISDIR(st.st_mode) ? "a folder" : "no regular file") +
                     ": move it away (TAPE INDEX writes a new catalogue)");
}

}  // namespace

std::unique_ptr<catalogue> catalogue::open(const std::string& path, bool writable, int busy_ms) {
  if (!writable) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return nullptr;
      refuse(path, std::string(kCannotOpen) + ": " + std::strerror(errno) +
                       ": check that the file and its folder exist and that this user may read them");
    }
  }
  for (const char* suffix : {"", "-journal", "-wal"}) check_regular(path + suffix, path);
  // SQLite reads a name beginning "file:" as a URI and ":memory:" as no file at all: a
  // relative path is made to start with "./".
  std::string name = !path.empty() && path.front() == '/' ? path : "./" + path;
  sqlite3* db = nullptr;
  // NOMUTEX: a catalogue serves one thread, so SQLite need not lock around every call.
  int flags = (writable ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  std::unique_ptr<catalogue> c(new catalogue(db, path));  // closes the handle SQLite gives even on failure
  if (rc != SQLITE_OK) fail(db, rc, path, kCannotOpen);
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, writable ? kWriteBusyMs : busy_ms >= 0 ? busy_ms : kReadBusyMs);
  check_or_create(db, c->path_, writable);
  if (writable) {
    // journal_mode persists (for a file someone turned to WAL), so only once the file is
    // known to be ours; the others hold for this connection. secure_delete (on in Debian's
    // build) would write zeros over every page a replaced entry frees. A cache of 16 MiB
    // keeps the upper index pages in memory while a commit writes many members, and INDEX
    // within its bound of memory.
    exec(db, c->path_,
         "PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL; PRAGMA secure_delete = OFF;"
         "PRAGMA cache_size = -16384",
         kCannotOpen);
  }
  return c;
}

catalogue::~catalogue() { sqlite3_close_v2(db_); }

std::optional<catalogued_volume> catalogue::find_volume(std::int16_t number, const std::string& place) {
  statement s(db_, path_, "SELECT " + volume_selection() + " FROM volumes v WHERE number = ?1 AND place = ?2",
              kCannotRead);
  s.bind(1, std::int64_t{number});
  s.bind_text(2, place);
  if (!s.step()) return std::nullopt;
  return read_volume(s, 0);
}

std::vector<catalogued_volume> catalogue::volumes() {
  statement s(db_, path_, "SELECT " + volume_selection() + " FROM volumes v ORDER BY number, place",
              kCannotRead);
  std::vector<catalogued_volume> all;
  while (s.step()) all.push_back(read_volume(s, 0));
  return all;
}

std::optional<catalogued_member> catalogue::find_member(std::int64_t volume_id, const std::string& folded) {
  // An empty key is a name with ".." or the archive's "./": nothing matches it.
  if (folded.empty()) return std::nullopt;
  // Named, as without statistics SQLite's planner prefers the key's seq order and reads
  // every member of the volume to find the first whose name matches.
  statement s(db_, path_,
              "SELECT " + names_of(kMemberColumns, "m.") +
                  " FROM members m INDEXED BY members_by_base WHERE base = ?1 AND volume = ?2 AND folded = ?3"
                  " ORDER BY seq LIMIT 1",
              kCannotRead);
  s.bind_text(1, last_component(folded));
  s.bind(2, volume_id);
  s.bind_text(3, folded);
  if (!s.step()) return std::nullopt;
  return read_member(s, 0);
}

std::vector<catalogued_member> catalogue::members(std::int64_t volume_id) {
  statement s(db_, path_, "SELECT " + names_of(kMemberColumns, "m.") + " FROM members m WHERE volume = ?1 ORDER BY seq",
              kCannotRead);
  s.bind(1, volume_id);
  std::vector<catalogued_member> all;
  while (s.step()) all.push_back(read_member(s, 0));
  return all;
}

std::optional<access_point> catalogue::point_before(std::int64_t volume_id, std::int64_t offset) {
  statement s(db_, path_,
              "SELECT " + names_of(kPointColumns) + " FROM points WHERE volume = ?1 AND offset <= ?2 "
              "ORDER BY offset DESC LIMIT 1",
              kCannotRead);
  s.bind(1, volume_id);
  s.bind(2, offset);
  if (!s.step()) return std::nullopt;
  return read_row(kPointColumns, s, 0);
}

std::int64_t catalogue::point_count(std::int64_t volume_id) {
  statement s(db_, path_, "SELECT count(*) FROM points WHERE volume = ?1", kCannotRead);
  s.bind(1, volume_id);
  s.step();
  return s.integer(0);
}

std::int64_t catalogue::window_bytes(std::int64_t volume_id) {
  statement s(db_, path_, "SELECT coalesce(sum(length(window)), 0) FROM points WHERE volume = ?1", kCannotRead);
  s.bind(1, volume_id);
  s.step();
  return s.integer(0);
}

std::vector<catalogue::place_of_member> catalogue::where(const std::string& folded) {
  if (folded.empty()) return {};
  // The index finds the last component; the components before it are compared here, as
  // bytes (SQLite's substr and length count UTF-8 characters, and names need not be UTF-8).
  statement s(db_, path_,
              "SELECT " + volume_selection() + ", " + names_of(kMemberColumns, "m.") +
                  " FROM members m JOIN volumes v ON v.id = m.volume WHERE m.base = ?1"
                  " ORDER BY v.number, v.place, m.seq",
              kCannotRead);
  s.bind_text(1, last_component(folded));
  const std::string tail = "/" + folded;
  std::vector<place_of_member> found;
  while (s.step()) {
    place_of_member at{read_volume(s, 0), read_member(s, kVolumeSelected)};
    if (at.member.folded == folded || at.member.folded.ends_with(tail)) found.push_back(std::move(at));
  }
  return found;
}

std::unique_ptr<catalogue_writer> catalogue::replace(const catalogued_volume& v) {
  if (sqlite3_db_readonly(db_, "main") != 0)
    throw std::logic_error("catalogue::replace on a catalogue opened read-only");
  return std::make_unique<entry_writer>(db_, path_, v);
}

void catalogue::confirm(std::int64_t volume_id, const volume_identity& now) {
  transaction t(db_, path_, kCannotWrite);
  statement s(db_, path_,
              "UPDATE volumes SET size = ?2, mtime_ns = ?3, ctime_ns = ?4, inode = ?5, device = ?6, head_hash = ?7,"
              " tail_hash = ?8 WHERE id = ?1",
              kCannotWrite);
  s.bind(1, volume_id);
  s.bind(2, now.size);
  s.bind(3, now.mtime_ns);
  s.bind(4, now.ctime_ns);
  s.bind(5, now.inode);
  s.bind(6, now.device);
  s.bind_bytes(7, now.head_hash);
  s.bind_bytes(8, now.tail_hash);
  s.run();
  t.commit();
}

std::unique_ptr<catalogue::point_cursor> catalogue::points(std::int64_t volume_id) {
  return std::make_unique<cursor_of_points>(db_, path_, volume_id);
}

identity_match match_of(const volume_identity& indexed, const volume_identity& now) {
  if (!same_ends(indexed, now) || indexed.mtime_ns != now.mtime_ns) return identity_match::changed;
  if (indexed.ctime_ns != now.ctime_ns || indexed.inode != now.inode || indexed.device != now.device)
    return identity_match::moved;
  return identity_match::same;
}

bool same_ends(const volume_identity& indexed, const volume_identity& now) {
  return indexed.place == now.place && indexed.size == now.size && indexed.head_hash == now.head_hash &&
         indexed.tail_hash == now.tail_hash;
}

std::string header_check_of(std::string_view holder_folded, std::string_view header_bytes) {
  checksum sum;
  sum.add(holder_folded.data(), holder_folded.size());
  sum.add("", 1);
  sum.add(header_bytes.data(), header_bytes.size());
  return sum.digest();
}

const char* unusable_because(const catalogued_member& m) {
  if (m.malformed) return "its size or offsets are not numbers";
  if (m.checksum.size() != 16) return m.checksum.empty() ? "it has no checksum" : "its checksum is malformed";
  if (m.header_check.size() != 16) return m.header_check.empty() ? "it has no header check" : "its header check is malformed";
  if (m.size < 0 || m.header_offset < 0 || m.data_offset <= m.header_offset ||
      m.data_offset - m.header_offset > kMaxCheckedHeader)
    return "its size or offsets are out of range";
  return nullptr;
}

}  // namespace tape
