// The catalogue: an entry written and read back field by field, replaced whole or not at all,
// read where this user may write nothing, files that are no catalogue refused by name; the
// look-ups of a restore (member, access point) and of WHERE.
#include "catalogue.h"
#include "checksum.h"
#include "tape_error.h"

#include "as_nobody.h"
#include "temp_tree.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Puts a volume on one line, so that a failed comparison shows the fields side by side. The id is
// left out, since an expected entry has none before it is stored; so are the last four fields of
// the identity, which EntryReadBackFieldByField compares through the identity's own ==.
std::string describe(const tape::catalogued_volume& v) {
  return std::to_string(v.number) + " " + v.identity.place + " size=" + std::to_string(v.identity.size) +
         " mtime_ns=" + std::to_string(v.identity.mtime_ns) + " head=" + tape::hex(v.identity.head_hash) +
         " tail=" + tape::hex(v.identity.tail_hash) + " " + tape::compression_name(v.stream) + " [" + v.format +
         "] block=" + std::to_string(v.block_size) + " start=" + std::to_string(v.start_block) +
         " at=" + std::to_string(v.indexed_at) + " by=[" + v.indexed_by + "] members=" + std::to_string(v.members) +
         " bytes=" + std::to_string(v.bytes);
}

// An absent mtime prints as "none", so it cannot pass for a time of 0, the start of 1970.
std::string describe(const tape::catalogued_member& m) {
  return std::to_string(m.seq) + " " + m.name + " [" + m.folded + "] size=" + std::to_string(m.size) +
         " mtime=" + (m.mtime ? std::to_string(*m.mtime) : "none") + "." + std::to_string(m.mtime_nsec) + " " +
         tape::member_kind_name(m.kind) + " link=[" + m.link + "] header=" + std::to_string(m.header_offset) +
         " data=" + std::to_string(m.data_offset) + " " + tape::compression_name(m.data_codec) +
         " sum=" + tape::hex(m.checksum);
}

// The window goes in as checksum and length: a window of 32768 bytes would drown the message. A
// missing point gives "none", so a look-up that finds nothing can be compared like any other.
std::string describe(const std::optional<tape::access_point>& p) {
  if (!p) return "none";
  return std::to_string(p->offset) + " raw=" + std::to_string(p->raw_offset) + " bits=" + std::to_string(p->bits) +
         " window=" + tape::hex(tape::checksum_of(p->window)) + "/" + std::to_string(p->window.size());
}

// Works for members and points alike: the overload of describe is chosen by the item's type, and
// an access_point converts to the optional that its overload takes.
template <typename T>
std::vector<std::string> describe_all(const std::vector<T>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(describe(item));
  return out;
}

// A volume whose fields follow from its number and place, so two volumes differ in more than their
// key: number 3 gives size 1003 and an mtime_ns ending in 3. The "$" makes the tail hash differ
// from the head hash, so a mix-up of the two shows. The members count is not set here; the
// catalogue supplies it.
tape::catalogued_volume volume(std::int16_t number, const std::string& place) {
  tape::catalogued_volume v;
  v.number = number;
  v.identity = {place, 1000 + number, 1700000000000000000 + number, tape::checksum_of(place),
                tape::checksum_of(place + "$"), -1, -1, -1, {}};
  v.stream = tape::compression::gzip;
  v.format = "GNU tar format";
  v.indexed_at = 1700000000;
  v.indexed_by = "test";
  return v;
}

// Offsets and size follow from seq, so rows that were swapped cannot look right: seq 2 gives size
// 20, header at 1024 and data at 1536. Seq 0 gives an empty member with its header at 0.
tape::catalogued_member member(std::int64_t seq, const std::string& name, const std::string& folded) {
  tape::catalogued_member m;
  m.seq = seq;
  m.name = name;
  m.folded = folded;
  m.size = 10 * seq;
  m.mtime = 1600000000 + seq;
  m.header_offset = 512 * seq;
  m.data_offset = 512 * seq + 512;
  m.checksum = tape::checksum_of(name);
  return m;
}

// Takes the offset first, then the raw offset, while the struct begins with the raw one. Both are
// 64-bit integers, so a swap here would compile without a word.
tape::access_point point(std::int64_t offset, std::int64_t raw, int bits, std::string window) {
  return {raw, bits, offset, std::move(window)};
}

// Bytes of every value, NUL among them.
std::string all_bytes(std::size_t size) {
  std::string s(size, '\0');
  // 7 and 256 share no factor, so any 256 bytes in a row hold each value once. The first byte is
  // 0, then 7, 14 and so on: a string cut at its first NUL would come back empty.
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7) % 256);
  return s;
}

class Catalogue : public ::testing::Test {
 protected:
  // Only names the file; a test that opens it read-only before anything was written finds none.
  void SetUp() override {
    path_ = root_ + "/catalogue.db";
  }
  void TearDown() override {
    // A test may leave a folder without write permission, and an ordinary user could then not
    // delete what is in it. This runs before the fixture's members are destroyed, so tree_ can
    // still remove everything.
    for (const auto& entry : fs::recursive_directory_iterator(root_))
      if (entry.is_directory()) fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
  }

  // A fresh handle with each call; the file is made when it is missing.
  std::unique_ptr<tape::catalogue> writable() { return tape::catalogue::open(path_, true); }

  // Stores one entry through a handle of its own and commits it. The handle and the writer are
  // both gone on return, so a test can open, chmod or fork afterwards with no connection left from
  // here.
  void write_entry(const tape::catalogued_volume& v, const std::vector<tape::catalogued_member>& members,
                   const std::vector<tape::access_point>& points = {}) {
    auto db = writable();
    auto w = db->replace(v);
    for (const auto& p : points) w->add_point(p);
    for (const auto& m : members) w->add_member(m);
    w->commit();
  }

  // Rows of a table, counted by the test's own query on the file; -1 for no such table.
  std::int64_t rows(const std::string& table) {
    sqlite3* db = nullptr;
    std::int64_t n = -1;
    // Goes to the file through SQLite itself, so rows that the catalogue's own look-ups would no
    // longer reach are counted too.
    if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* s = nullptr;
      if (sqlite3_prepare_v2(db, ("SELECT count(*) FROM " + table).c_str(), -1, &s, nullptr) == SQLITE_OK &&
          sqlite3_step(s) == SQLITE_ROW)
        n = sqlite3_column_int64(s, 0);
      sqlite3_finalize(s);
    }
    // Closed after a failed open as well, since SQLite may hand out a handle even then; closing or
    // finalizing a null pointer does nothing.
    sqlite3_close(db);
    return n;
  }

  harness::temp_tree tree_{"catalogue", harness::others_enter};  // nobody reaches the reader's folder
  // Initialised from tree_, so it must stay declared after it.
  std::string root_ = tree_.root();
  // Set in SetUp, and pointed elsewhere by the test that needs a folder of its own.
  std::string path_;
};

TEST_F(Catalogue, EntryReadBackFieldByField) {
  // The place holds bytes that are not valid UTF-8, as a file name on Linux may, and the number is
  // negative: both must come back unchanged.
  auto v = volume(-3, "/srv/tape/v\x81\xff 3.tar.gz");
  // Each value is one that a careless column would spoil: a size beyond 32 bits, a time before
  // 1970, hashes that begin with NUL. The s suffix keeps the NULs; as a plain literal the tail
  // hash would be empty.
  v.identity = {v.identity.place, 123456789012, -1234567891, all_bytes(16), "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\1"s,
                1700000000123456789, 424242, 2049, tape::checksum_of("every byte")};
  v.stream = tape::compression::xz;
  v.format = "POSIX pax interchange format";
  v.block_size = 1 << 20;
  v.start_block = 7;
  v.indexed_at = 1754000000;
  v.indexed_by = "TAPE 2.00 INDEX, access points every 4 MiB";
  v.bytes = 0;  // known only at the end: set_volume below

  const tape::member_kind kinds[] = {tape::member_kind::file,   tape::member_kind::hardlink, tape::member_kind::symlink,
                                     tape::member_kind::folder, tape::member_kind::device,   tape::member_kind::fifo,
                                     tape::member_kind::other};
  std::vector<tape::catalogued_member> members;
  for (auto kind : kinds) {
    // Taken before the push, so the members get seq 0 to 6 in the order of kinds.
    auto seq = static_cast<std::int64_t>(members.size());
    // The name and its folded key differ in case and in the leading "./", so a look-up that
    // returned the key in place of the name would fail below.
    auto m = member(seq, "./Files/\x8e" + std::to_string(seq), "FILES/\x8e" + std::to_string(seq));
    m.kind = kind;
    members.push_back(m);
  }
  members[0].data_codec = tape::compression::deflate;
  members[0].checksum = all_bytes(16);
  // 5 TiB, past 32 bits, together with the largest nanosecond value there is.
  members[0].size = std::int64_t{5} << 40;
  members[0].mtime_nsec = 999999999;
  members[1].link = members[0].name;  // the member whose data it shares
  // No time at all must come back as none and not as 0.
  members[1].mtime = std::nullopt;
  members[2].link = "../elsewhere";
  members[2].mtime = -86400;  // before 1970
  members[3].checksum = "";   // a folder has none
  members[3].data_offset = -1;

  // An empty window, one with every byte value, and one of 32768 NULs whose length survives only
  // if the window is stored by size. The last point lies at 3 TiB with its raw offset at 1 TiB, so
  // both offsets need 64 bits.
  std::vector<tape::access_point> points = {
      point(0, 0, 0, ""), point(4 << 20, 1234567, 3, all_bytes(10240)),
      point(std::int64_t{3} << 40, std::int64_t{1} << 40, 7, std::string(32768, '\0'))};
  {
    auto db = writable();
    auto w = db->replace(v);
    for (const auto& p : points) w->add_point(p);
    for (const auto& m : members) w->add_member(m);
    v.bytes = std::int64_t{3} << 40;
    // replace() was given bytes = 0; the total set here, before the commit, is the one that must
    // be read back.
    w->set_volume(v);
    w->commit();
  }

  auto db = tape::catalogue::open(path_, false);
  ASSERT_NE(db, nullptr);
  auto found = db->find_volume(-3, v.identity.place);
  ASSERT_TRUE(found);
  // Never set on the way in: the count that comes back is of the members added, here 7.
  v.members = static_cast<std::int64_t>(members.size());
  EXPECT_EQ(describe(*found), describe(v));
  EXPECT_EQ(found->identity, v.identity);
  ASSERT_EQ(db->volumes().size(), 1u);
  EXPECT_EQ(db->volumes()[0].id, found->id);
  EXPECT_EQ(describe(db->volumes()[0]), describe(v));
  // Number and place together are the key: the right number with another place finds nothing, nor
  // does the right place with number 3 in place of -3.
  EXPECT_FALSE(db->find_volume(-3, "/srv/tape/v3.tar.gz"));
  EXPECT_FALSE(db->find_volume(3, v.identity.place));

  EXPECT_EQ(describe_all(db->members(found->id)), describe_all(members));
  for (const auto& m : members) {
    auto one = db->find_member(found->id, m.folded);
    ASSERT_TRUE(one) << m.folded;
    EXPECT_EQ(describe(*one), describe(m));
    EXPECT_EQ(one->checksum, m.checksum);
  }
  // Asked at exactly its own offset, a point is found itself and not the one before it.
  for (const auto& p : points) EXPECT_EQ(describe(db->point_before(found->id, p.offset)), describe(p));
  EXPECT_EQ(db->point_before(found->id, 4 << 20)->window, all_bytes(10240));
  EXPECT_EQ(db->point_count(found->id), 3);
  // The first point's window is empty and adds nothing to the sum.
  EXPECT_EQ(db->window_bytes(found->id), 10240 + 32768);
}

// One reader stays open through the whole test, so it shows what a running restore would see
// before, during and after a replacement.
TEST_F(Catalogue, ReplacedWholeOrNotAtAll) {
  auto v1 = volume(1, "/srv/v1.tar.gz");
  std::vector<tape::catalogued_member> old_members = {member(0, "A", "A"), member(1, "B", "B"), member(2, "C", "C")};
  std::vector<tape::access_point> old_points = {point(0, 0, 0, ""), point(100, 50, 2, "old window")};
  write_entry(v1, old_members, old_points);
  write_entry(volume(2, "/srv/v2.tar.gz"), {member(0, "OTHER", "OTHER")}, {point(0, 0, 0, "")});

  auto reader = tape::catalogue::open(path_, false);
  ASSERT_NE(reader, nullptr);
  auto old_entry = reader->find_volume(1, v1.identity.place);
  ASSERT_TRUE(old_entry);
  auto old_id = old_entry->id;
  // True while the reader still gets the whole old entry: same id, same members, both points.
  // Offset 150 lies past the second point at 100, so that point with its window is the one
  // compared.
  auto entry_is_old = [&] {
    auto now = reader->find_volume(1, v1.identity.place);
    return now && now->id == old_id && describe_all(reader->members(old_id)) == describe_all(old_members) &&
           reader->point_count(old_id) == 2 && describe(reader->point_before(old_id, 150)) == describe(old_points[1]);
  };

  {
    // More points than SQLite's cache holds: a writer that kept them in the catalogue's
    // transaction would now hold a lock that shuts readers out.
    auto db = writable();
    // Replaces the same number and place as v1. The writer lives to the end of this block and is
    // never committed.
    auto w = db->replace(v1);
    // 600 windows of 10240 bytes come to 6144000 bytes, with the points 4 MiB apart.
    for (int i = 0; i < 600; ++i) w->add_point(point(std::int64_t{i} << 22, i, 0, all_bytes(10240)));
    w->add_member(member(0, "NEW", "NEW"));
    EXPECT_TRUE(entry_is_old()) << "a reader during a replace sees the old entry";
  }
  EXPECT_TRUE(entry_is_old()) << "a writer dropped without commit leaves the old entry";

  auto v1_new = v1;
  // Only the identity's size changes; number and place stay, so this must replace the entry and
  // not add a second.
  v1_new.identity.size = 99;
  write_entry(v1_new, {member(0, "NEW", "NEW"), member(1, "NEWER", "NEWER")}, {point(0, 0, 0, "new window")});
  auto new_entry = reader->find_volume(1, v1.identity.place);
  ASSERT_TRUE(new_entry);
  // The new entry has an id of its own. Whoever still holds the old id then finds nothing, as
  // checked below, and never the new entry's rows under it.
  EXPECT_NE(new_entry->id, old_id);
  EXPECT_EQ(new_entry->identity.size, 99);
  EXPECT_EQ(new_entry->members, 2);
  EXPECT_EQ(reader->members(new_entry->id).size(), 2u);
  EXPECT_EQ(reader->point_before(new_entry->id, 150)->window, "new window");
  EXPECT_TRUE(reader->members(old_id).empty());
  EXPECT_FALSE(reader->find_member(old_id, "A"));
  EXPECT_EQ(reader->point_count(old_id), 0);
  // No row of the old entry is left anywhere, and the other volume kept its own.
  EXPECT_EQ(rows("volumes"), 2);
  // Two members of the new entry and one of volume 2; likewise one point each makes the two below.
  EXPECT_EQ(rows("members"), 3);
  EXPECT_EQ(rows("points"), 2);
  EXPECT_EQ(reader->members(reader->find_volume(2, "/srv/v2.tar.gz")->id).size(), 1u);
}

// An INDEX killed while its transaction had already written into the file: readers, who
// may not roll it back, are told what to do; the next INDEX rolls it back to the old entry.
TEST_F(Catalogue, IndexThatDiedMidwayLeavesTheOldEntry) {
  // The connection that writes this is closed before the fork, since an SQLite connection must not
  // be carried into a child process.
  write_entry(volume(1, "/v1"), {member(0, "A", "A")}, {point(0, 0, 0, "")});
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child opens its own connection and leaves by _exit with the transaction open: nothing is
    // rolled back, and no destructor runs that would delete the folder the parent still needs.
    sqlite3* db = nullptr;
    sqlite3_open(path_.c_str(), &db);
    // A cache too small for the transaction: its pages go into the file before the commit.
    sqlite3_exec(db,
                 "PRAGMA cache_size = 1; BEGIN; DELETE FROM members; DELETE FROM points; CREATE TABLE filler (x);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
                 " INSERT INTO filler SELECT randomblob(10000) FROM n",
                 nullptr, nullptr, nullptr);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The journal left behind is what makes the rollback necessary. Without it the child would not
  // have got as far as changing the file, and the rest would prove nothing.
  ASSERT_TRUE(fs::exists(path_ + "-journal"));

  try {
    tape::catalogue::open(path_, false);
    ADD_FAILURE() << "opened";
  } catch (const tape::error& e) {
    EXPECT_NE(std::string(e.what()).find("catalogue " + path_ + " cannot be opened: "), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("run TAPE INDEX once to roll it back"), std::string::npos) << e.what();
  }
  // Opening for writing is enough for the rollback. The handle is dropped at the end of this line,
  // and the read-only open that failed above now succeeds.
  ASSERT_NE(writable(), nullptr);
  auto db = tape::catalogue::open(path_, false);
  auto v = db->find_volume(1, "/v1");
  ASSERT_TRUE(v);
  EXPECT_EQ(db->members(v->id).size(), 1u);
  EXPECT_EQ(db->point_count(v->id), 1);
  EXPECT_EQ(rows("filler"), -1) << "the dead transaction's table is gone";
}

// The BBS's nodes read the catalogue as another user than the one who indexed, and may
// write nothing beside it: no journal, no lock file.
TEST_F(Catalogue, ReadWhereNothingMayBeWritten) {
  // A folder below the root, so that its mode can be changed without touching the tree's own.
  const std::string folder = root_ + "/ro";
  fs::create_directory(folder);
  path_ = folder + "/catalogue.db";
  write_entry(volume(4, "/srv/v4.tar"), {member(0, "GAME.ZIP", "GAME.ZIP"), member(1, "X", "X")},
              {point(0, 0, 0, ""), point(1000, 400, 5, "window")});
  // Only now, after the entry is written: the file becomes read-only, then the folder, in which no
  // journal could be made any more.
  ASSERT_EQ(::chmod(path_.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);

  // The lambda checks nothing itself. Each way it can end gives a different text, so the one
  // comparison below also tells how far it got.
  std::string got = harness::as_unprivileged([&]() -> std::string {
    try {
      auto db = tape::catalogue::open(path_, false);
      if (!db) return "no catalogue";
      auto v = db->find_volume(4, "/srv/v4.tar");
      if (!v) return "no volume";
      auto m = db->find_member(v->id, "GAME.ZIP");
      // 1500 lies past the last point, at 1000, so that one must be found.
      auto p = db->point_before(v->id, 1500);
      return (m ? m->name : "no member") + " " + describe(p) + " " + std::to_string(db->where("X").size());
    } catch (const tape::error& e) {
      return e.what();
    }
  });
  EXPECT_EQ(got, "GAME.ZIP " + describe(point(1000, 400, 5, "window")) + " 1");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  // The reader left nothing beside the catalogue.
  EXPECT_EQ(names, std::vector<std::string>{"catalogue.db"});
}

// A missing file, or even a missing folder, gives a null pointer and no error, and opening
// read-only makes no file.
TEST_F(Catalogue, MissingFileIsNoCatalogue) {
  EXPECT_EQ(tape::catalogue::open(root_ + "/none.db", false), nullptr);
  EXPECT_EQ(tape::catalogue::open(root_ + "/no/folder.db", false), nullptr);
  EXPECT_FALSE(fs::exists(root_ + "/none.db"));
}

// Debian's SQLite reads a name beginning "file:" as a URI.
TEST_F(Catalogue, NameLikeAUriIsAFileName) {
  auto old_folder = fs::current_path();
  // The name has to be relative: with the folder in front it would begin with "/" and no longer
  // look like a URI.
  fs::current_path(root_);
  const std::string name = "file:cat.db?mode=memory";
  // Read as a URI, this name would ask for a database in memory, gone with its handle. The second
  // open and the file on disk at the end show that it was taken as a plain name.
  EXPECT_NE(tape::catalogue::open(name, true), nullptr);
  EXPECT_NE(tape::catalogue::open(name, false), nullptr);
  // The working folder belongs to the whole process, so it is put back for the tests that follow
  // and before the tree is deleted.
  fs::current_path(old_folder);
  EXPECT_TRUE(fs::exists(root_ + "/" + name));
}

// Runs the statements on a new database at path. It returns nothing because ASSERT_EQ can only be
// used in a void function.
void make_sqlite(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// One file that must be refused: make puts it at the path it is given, and says is a part of the
// message that must come.
struct refused_file {
  const char* name;
  std::function<void(const std::string& path)> make;
  bool writable_refuses;  // else a writable open makes the catalogue's tables in it
  const char* says;
};

// Each file is tried read-only and then, where that is refused too, for writing. A refusal must
// carry the catalogue status, begin with the path, and leave the file byte for byte as it was.
TEST_F(Catalogue, FilesThatAreNoCatalogueAreRefusedByName) {
  const refused_file cases[] = {
      {"text", [](const std::string& p) { std::ofstream(p) << "1 archive=/srv/v1.tar\n"; }, true,
       "cannot be opened: file is not a database: it is damaged or no catalogue: move it away"},
      {"binary", [](const std::string& p) { std::ofstream(p, std::ios::binary) << all_bytes(8192); }, true,
       "cannot be opened: file is not a database: it is damaged or no catalogue: move it away"},
      {"other tables",
       [](const std::string& p) { make_sqlite(p, "CREATE TABLE files (name TEXT); INSERT INTO files VALUES ('a')"); },
       true, "is an SQLite database but no catalogue of TAPE's: move it away"},
      {"same version, other application",
       [](const std::string& p) { make_sqlite(p, "PRAGMA user_version = 1; CREATE TABLE volumes (id)"); }, true,
       "is an SQLite database but no catalogue of TAPE's"},
      {"newer",
       [](const std::string& p) {
         // Here the application id is set as well as the version, and the refusal speaks of a
         // newer catalogue. In the case above, where the id is missing, even a table named volumes
         // does not make the file a catalogue.
         make_sqlite(p, "PRAGMA application_id = 1448362320; PRAGMA user_version = 3; CREATE TABLE t (x)");
       },
       true, "was written by a newer TAPE (catalogue version 3; this TAPE reads 2): use that TAPE"},
      {"empty", [](const std::string& p) { std::ofstream{p}; }, false, "is empty: run TAPE INDEX"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last case's file goes first, as make_sqlite would otherwise open it and add to it. For
    // the first case there is nothing to remove, which is no error.
    fs::remove(path_);
    c.make(path_);
    std::ifstream in(path_, std::ios::binary);
    const std::string before{std::istreambuf_iterator<char>(in), {}};
    for (bool writable : {false, true}) {
      // An empty file is refused only to a reader; a writable open would turn it into a catalogue.
      if (writable && !c.writable_refuses) continue;
      try {
        tape::catalogue::open(path_, writable);
        ADD_FAILURE() << "opened, writable " << writable;
      } catch (const tape::error& e) {
        EXPECT_EQ(e.code(), tape::status::catalogue);
        // rfind with position 0 looks at the start alone, so 0 means that the message begins with
        // these words.
        EXPECT_EQ(std::string(e.what()).rfind("catalogue " + path_ + " ", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      }
      std::ifstream after_in(path_, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after_in), {}), before) << "writable " << writable;
    }
  }
  // An empty file, as a first INDEX finds it, becomes a catalogue.
  ASSERT_NE(writable(), nullptr);
  // Relies on the empty file being the last of the cases: it is still at path_ when the writable
  // open above makes the tables in it.
  EXPECT_NE(tape::catalogue::open(path_, false), nullptr);
}

TEST_F(Catalogue, FindMemberTakesTheFirstBySeq) {
  // Added out of order, so that the first added is not the first on the volume.
  write_entry(volume(1, "/v1"),
              {member(5, "FILES/GAME.ZIP", "FILES/GAME.ZIP"), member(2, "./files/game.zip", "FILES/GAME.ZIP"),
               member(0, "./", ""), member(1, "GAME.ZIP", "GAME.ZIP")});
  // The same key in another volume, with a lower seq: a search not held to one volume's id would
  // return this one.
  write_entry(volume(0, "/v0"), {member(0, "files/Game.zip", "FILES/GAME.ZIP")});
  auto db = tape::catalogue::open(path_, false);
  auto id = db->find_volume(1, "/v1")->id;
  auto found = db->find_member(id, "FILES/GAME.ZIP");
  ASSERT_TRUE(found);
  // Seq 5 was added first and has the same key, but 2 comes earlier on the volume.
  EXPECT_EQ(found->seq, 2);
  EXPECT_EQ(found->name, "./files/game.zip");
  // The whole list is in order of seq too, though the members were added as 5, 2, 0, 1.
  EXPECT_EQ(db->members(id).front().seq, 0);
  EXPECT_FALSE(db->find_member(id, "")) << "the archive's \"./\" matches nothing";
  EXPECT_FALSE(db->find_member(id, "files/game.zip")) << "the key is folded already";
  EXPECT_EQ(db->find_member(id, "GAME.ZIP")->seq, 1) << "by the whole path, not its last component";
}

// The point wanted is the last one at or before an offset, within one volume.
TEST_F(Catalogue, PointBefore) {
  write_entry(volume(1, "/v1"), {}, {point(0, 0, 0, ""), point(100, 40, 1, "a"), point(5000, 2000, 6, "b")});
  // Its point at 200 lies between volume 1's at 100 and 5000, so a search across volumes would
  // give a wrong answer for 250 below.
  write_entry(volume(2, "/v2"), {}, {point(200, 90, 0, "other volume")});
  auto db = tape::catalogue::open(path_, false);
  auto id = db->find_volume(1, "/v1")->id;
  struct row {
    std::int64_t offset;
    std::int64_t point;  // the one found, -1 for none
  };
  // Both sides of each point are tried: 99 still gives 0, 100 gives 100, 4999 still gives 100,
  // 5000 gives 5000. Nothing lies before 0, and an offset far past the last point gets the last.
  const row rows[] = {{-1, -1},    {0, 0},       {1, 0},
                      {99, 0},     {100, 100},   {250, 100},
                      {4999, 100}, {5000, 5000}, {std::int64_t{1} << 50, 5000}};
  for (const auto& r : rows) {
    auto p = db->point_before(id, r.offset);
    EXPECT_EQ(p ? p->offset : -1, r.point) << "at " << r.offset;
  }
  EXPECT_EQ(db->point_before(id, 150)->raw_offset, 40);
  // This volume has no point at 0, so one byte before its first there is none.
  EXPECT_FALSE(db->point_before(db->find_volume(2, "/v2")->id, 199));
}

// The volumes are written as 5, 2 z, 2 a, while the answers must come by number, then place, then
// seq.
TEST_F(Catalogue, WhereAcrossVolumes) {
  write_entry(volume(5, "/srv/b.tar"),
              {member(0, "FILES/GAME.ZIP", "FILES/GAME.ZIP"), member(1, "GAMES/README", "GAMES/README")});
  write_entry(volume(2, "/srv/z.tar"),
              {member(0, "X/Y/GAME.ZIP", "X/Y/GAME.ZIP"), member(1, "XFILES/GAME.ZIP", "XFILES/GAME.ZIP")});
  write_entry(volume(2, "/srv/a.tar"),
              {member(0, "GAME.ZIP", "GAME.ZIP"), member(1, "OLD/GAME.ZIP.BAK", "OLD/GAME.ZIP.BAK"),
               member(2, "FILES/GAME.ZIP", "FILES/GAME.ZIP")});
  auto db = tape::catalogue::open(path_, false);
  // Gives each hit as "number place seq name", in the order returned, so that a comparison checks
  // the order as well.
  auto where = [&](const std::string& folded) {
    std::vector<std::string> found;
    for (const auto& at : db->where(folded))
      found.push_back(std::to_string(at.volume.number) + " " + at.volume.identity.place + " " +
                      std::to_string(at.member.seq) + " " + at.member.name);
    return found;
  };
  using list = std::vector<std::string>;
  // A key matches a whole path or its last components: OLD/GAME.ZIP.BAK is not among the hits.
  EXPECT_EQ(where("GAME.ZIP"),
            (list{"2 /srv/a.tar 0 GAME.ZIP", "2 /srv/a.tar 2 FILES/GAME.ZIP", "2 /srv/z.tar 0 X/Y/GAME.ZIP",
                  "2 /srv/z.tar 1 XFILES/GAME.ZIP", "5 /srv/b.tar 0 FILES/GAME.ZIP"}));
  // XFILES/GAME.ZIP ends in the same letters, but the match must begin at a component, so it is
  // left out.
  EXPECT_EQ(where("FILES/GAME.ZIP"), (list{"2 /srv/a.tar 2 FILES/GAME.ZIP", "5 /srv/b.tar 0 FILES/GAME.ZIP"}));
  EXPECT_EQ(where("Y/GAME.ZIP"), (list{"2 /srv/z.tar 0 X/Y/GAME.ZIP"}));
  EXPECT_EQ(where("ZIP"), list{});
  // Neither the start of GAME.ZIP nor that of the folder GAMES counts as a match.
  EXPECT_EQ(where("GAME"), list{});
  EXPECT_EQ(where("README"), (list{"5 /srv/b.tar 1 GAMES/README"}));
  EXPECT_EQ(where(""), list{});
  // The volume in a hit is filled in, down to its count of members.
  EXPECT_EQ(db->where("GAME.ZIP")[0].volume.members, 3);
}

}  // namespace
