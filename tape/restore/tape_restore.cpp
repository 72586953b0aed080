#include "tape_restore.h"

#include "catalogue.h"
#include "checksum.h"
#include "tape_device.h"
#include "tape_error.h"
#include "tape_say.h"
#include "tape_member.h"
#include "tape_output.h"
#include "tape_record.h"
#include "tape_volume.h"
#include "volume_open.h"
#include "member_reader.h"
#include "volume_reader.h"
#include "volume_source.h"
#include "volume_stream.h"
#include "volume_table.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace tape {

namespace {

constexpr std::size_t kCopyBlock = 256 * 1024;

// What the restore from one part knows as it goes.
struct job {
  const volume& v;
  std::string where;     // TABLE:LINE of the volume
  std::string name;      // "volume 3 (...)" for messages
  std::string wanted;    // the member path SOURCE names
  destination to;
  std::optional<catalogued_member> expected;  // from a catalogue entry that matches the volume
  bool record = false;   // read in order for want of an entry that could prove itself: record one after
};

const char* kind_text(member_kind k) {
  switch (k) {
    case member_kind::symlink: return "a symbolic link";
    case member_kind::folder: return "a folder";
    case member_kind::device: return "a device";
    case member_kind::fifo: return "a FIFO";
    default: return "not a plain file";
  }
}

bool restorable(member_kind k) { return k == member_kind::file || k == member_kind::hardlink; }

[[noreturn]] void not_a_file(const job& j, const std::string& member, member_kind k) {
  throw error(status::not_regular, member + " on " + j.name + " is " + kind_text(k) + ": only files are restored");
}

// `alike`: a member of the same last name, when the volume holds one (a root= that differs).
[[noreturn]] void not_on_volume(const job& j, const char* according, const std::string& alike = "") {
  throw error(status::not_found, j.wanted + " is not on " + j.name + according + ": check SOURCE and /V=" +
                                     (alike.empty() ? "" : "; " + root_hint(j.v.root, j.wanted, alike)));
}

std::optional<timespec> time_of(const std::optional<std::int64_t>& mtime, std::int64_t nsec) {
  if (!mtime) return std::nullopt;
  return timespec{static_cast<time_t>(*mtime), static_cast<long>(nsec)};
}

// DEST as it is being written, with the checksum of what went into it.
class checked_output {
 public:
  explicit checked_output(const job& j) : job_(j), out_(j.to) {}
  void write(const char* data, std::size_t size, std::int64_t offset) {
    out_.write(data, size, offset);
    sum_.add(data, size, offset);
  }
  // Flushes DEST's temporary file, checks it against the catalogue, renames it into place.
  std::int64_t finish(std::int64_t size, std::optional<timespec> mtime) {
    std::int64_t length = out_.finish(size, mtime);
    std::string digest = sum_.digest(length);
    const auto& e = job_.expected;
    if (e && !e->checksum.empty() && (digest != e->checksum || length != e->size))
      throw error(error::damage, job_.wanted + " on " + job_.name + " does not match the catalogue (" +
                                      std::to_string(length) + " bytes, checksum " + hex(digest) + "; catalogued " +
                                      std::to_string(e->size) + " bytes, " + hex(e->checksum) +
                                      "): the volume is damaged or was changed after it was indexed; TAPE VERIFY /V=" +
                                      std::to_string(job_.v.number) + " tells which");
    out_.put_in_place();
    return length;
  }

 private:
  const job& job_;
  member_output out_;
  checksum sum_;
};

// --- reading in order -------------------------------------------------------------------

// The volume read from its start, for a restore without a usable catalogue entry.
// `restart` puts the volume back at its start for a second pass and returns its source:
// a hard link of tar names an earlier member whose data it shares.
using restart_fn = std::function<byte_source&()>;

std::int64_t write_entry_data(const job& j, member_reader& r, const volume_entry& named, compression c) {
  checked_output out(j);
  r.copying();
  r.read_data([&](const char* data, std::size_t size, std::int64_t offset) { out.write(data, size, offset); });
  // A compressed volume is read on to its end: its check values lie there.
  if (c != compression::none) r.read_to_end();
  return out.finish(named.size, time_of(named.mtime, named.mtime_nsec));
}

std::int64_t write_empty(const job& j, member_reader& r, const volume_entry& named, compression c) {
  checked_output out(j);
  if (c != compression::none) r.read_to_end();
  return out.finish(0, time_of(named.mtime, named.mtime_nsec));
}

compression compression_at_start(byte_source& src, file_source* file) {
  if (file != nullptr) return sniff(file->read_at(0, 512));
  return sniff(static_cast<tape_source&>(src).peek());
}

// One reading in order with the reader `plain_tar` chooses; `restart` as restore_in_order's.
std::int64_t read_in_order(const job& j, byte_source& src, file_source* file, compression c, bool plain_tar,
                           const restart_fn& restart) {
  auto r = open_member_reader(src, file, c, j.name, plain_tar);
  volume_entry e, named;
  bool found = false;
  std::string alike;
  const std::string last = folded_last_name(j.wanted);
  while (r->next(e)) {
    if (!found) {
      if (alike.empty() && folded_last_name(e.name) == last) alike = e.name;
      if (!member_matches(e.name, j.wanted)) continue;
      found = true;
      named = e;
      if (!restorable(e.kind)) not_a_file(j, e.name, e.kind);
      if (e.size > 0) return write_entry_data(j, *r, named, c);
      if (e.kind == member_kind::hardlink) break;  // its data is with the earlier name
      if (e.nlink <= 1) return write_empty(j, *r, named, c);
      continue;  // cpio (newc) keeps a hard link's data with its last name: read on
    }
    if (e.dev == named.dev && e.ino == named.ino && e.size > 0) return write_entry_data(j, *r, named, c);
  }
  if (!found) not_on_volume(j, "", alike);
  if (named.kind != member_kind::hardlink) return write_empty(j, *r, named, c);  // no name of it holds data

  say(stdout, "%s is a hard link to %s: reading that from the start of the volume", named.name.c_str(),
              named.link.c_str());
  byte_source& again = restart();
  auto second = open_member_reader(again, file, c, j.name, plain_tar);
  while (second->next(e)) {
    if (!member_matches(e.name, named.link)) continue;
    if (e.size > 0 && restorable(e.kind)) return write_entry_data(j, *second, named, c);
    break;
  }
  throw error(status::not_found, named.name + " on " + j.name + " is a hard link to " + named.link +
                                     ", whose data is not on the volume: the volume is damaged or incomplete");
}

// The volume read from its start: by TAPE's own tar reader while the volume is plain tar,
// else (and from the start again, the moment it is not) with libarchive.
std::int64_t restore_in_order(const job& j, byte_source& src, file_source* file, const restart_fn& restart) {
  compression c = compression_at_start(src, file);
  try {
    return read_in_order(j, src, file, c, true, restart);
  } catch (const not_plain_tar&) {
    return read_in_order(j, restart(), file, c, false, restart);
  }
}

// --- going straight to the member --------------------------------------------------------

// Copies `size` bytes of a stream to DEST; the stream ending first is damage.
std::int64_t copy_run(const job& j, const catalogued_member& m, const std::function<std::size_t(char*, std::size_t)>& read) {
  checked_output out(j);
  std::unique_ptr<char[]> buffer(new char[kCopyBlock]);
  std::int64_t done = 0;
  while (done < m.size) {
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(kCopyBlock, m.size - done));
    std::size_t n = read(buffer.get(), want);
    if (n == 0)
      throw error(error::damage, j.name + " ends inside " + m.name + ", " + std::to_string(done) + " bytes into its " +
                                      std::to_string(m.size) + ": the volume is damaged or cut short");
    out.write(buffer.get(), n, done);
    done += static_cast<std::int64_t>(n);
  }
  return out.finish(m.size, time_of(m.mtime, m.mtime_nsec));
}

// The decoded stream of an archive file from the access point nearest before `offset`,
// moved on to `offset`.
std::unique_ptr<stream_decoder> decoder_at(const job& j, catalogue& db, const catalogued_volume& cv, file_source& file,
                                           std::int64_t offset) {
  std::unique_ptr<stream_decoder> d;
  std::optional<access_point> p;
  if (keeps_access_points(cv.stream)) p = db.point_before(cv.id, offset);
  if (p) {
    file.seek(p->raw_offset);
    d = resume_stream(cv.stream, file, *p, j.name);
  } else {
    file.seek(0);
    d = open_stream(cv.stream, file, j.name);
  }
  if (!d->skip(offset - d->offset()))
    throw error(error::damage, j.name + " ends before " + j.wanted + ": the volume is damaged or cut short");
  return d;
}

// Whether DEST holds the member as catalogued because another TAPE put it there while this
// one waited for the drive (two nodes asked for one file): a file that was not there when
// this run checked DEST, or another inode now, changed since then, with the catalogue's
// size and checksum. Yesterday's copy is read again.
bool already_there(const job& j, const catalogued_member& m) {
  struct stat st {};
  if (!j.to.overwrite || unusable_because(m) != nullptr || ::lstat(j.to.host.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size != m.size)
    return false;
  if (j.to.existed && st.st_dev == j.to.device && st.st_ino == j.to.inode) return false;
  const timespec& since = j.to.checked_at;
  if (st.st_ctim.tv_sec < since.tv_sec || (st.st_ctim.tv_sec == since.tv_sec && st.st_ctim.tv_nsec < since.tv_nsec))
    return false;
  descriptor fd(::open(j.to.host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return false;
  file_source dest(fd.get(), j.to.dos);
  checksum sum;
  std::unique_ptr<char[]> buffer(new char[kCopyBlock]);
  try {
    for (std::size_t n; (n = dest.read(buffer.get(), kCopyBlock)) > 0;) sum.add(buffer.get(), n);
  } catch (const error&) {
    return false;
  }
  return sum.length() == m.size && sum.digest() == m.checksum;
}

// --- what the catalogue says ------------------------------------------------------------

// How a part is read without its catalogue entry.
std::string read_instead(const job& j) {
  return "reading " + j.name + (j.v.archive.empty() ? " from the start of its file" : " from its start");
}

std::string index_advice(int volume) { return "TAPE INDEX /V=" + std::to_string(volume) + " makes one"; }

// The catalogue opened for reading once for the whole restore, so a locked one costs one
// give-up and one line: nullptr when there is none or it cannot be read, said with how
// the parts are read instead.
std::unique_ptr<catalogue> open_for_restore(const std::string& path, const std::vector<job>& parts) {
  const job& first = parts.front();
  const std::string instead = parts.size() == 1 ? read_instead(first)
                                                : "reading each part of volume " + std::to_string(first.v.number) +
                                                      " from its start";
  try {
    auto db = catalogue::open(path, false, kRestoreBusyMs);
    if (!db) say(stdout, "no catalogue %s: %s (%s)", path.c_str(), instead.c_str(), index_advice(first.v.number).c_str());
    return db;
  } catch (const error& e) {
    say(stdout, "%s: %s", e.what(), instead.c_str());
    return nullptr;
  }
}

// The catalogue and the volume's entry in it, as both ways to a volume look them up.
struct entry_lookup {
  catalogue* db = nullptr;                  // null when there is none or it cannot be read
  std::optional<catalogued_volume> volume;  // the volume's entry, if it has one
};

// The volume's entry in the catalogue (open_for_restore's, said there when missing),
// said when missing with `instead`, how the volume is read without it. A fault of the
// catalogue while the entry is looked for is thrown as error(status::catalogue).
entry_lookup look_up(const job& j, catalogue* db, const std::string& place, const std::string& instead) {
  entry_lookup found{db, std::nullopt};
  if (!db) return found;
  found.volume = db->find_volume(j.v.number, place);
  if (!found.volume)
    say(stdout, "%s has no entry in the catalogue %s: %s (%s)", j.name.c_str(), db->path().c_str(), instead.c_str(),
        index_advice(j.v.number).c_str());
  return found;
}

// A fault of the catalogue met while it was used (error(status::catalogue)) is said, and
// the volume is read without it; any other error goes on. Called in a catch block.
void catalogue_failed(const error& e, const std::string& instead) {
  if (e.code() != status::catalogue) throw;
  say(stdout, "%s: %s", e.what(), instead.c_str());
}

void say_row_unusable(const catalogued_member& m, const char* why, const std::string& instead) {
  say(stdout, "the catalogue's row of %s cannot send a restore straight to it (%s): %s", m.name.c_str(), why,
      instead.c_str());
}

// The catalogue's member for SOURCE, refused as the catalogue tells.
catalogued_member catalogued(const job& j, catalogue& db, const catalogued_volume& cv) {
  auto m = db.find_member(cv.id, fold_member_name(j.wanted));
  if (!m) {
    std::string alike;
    for (const auto& hit : db.where(folded_last_name(j.wanted)))
      if (hit.volume.id == cv.id && alike.empty()) alike = hit.member.name;
    not_on_volume(j, " (according to its catalogue entry)", alike);
  }
  if (!restorable(m->kind)) not_a_file(j, m->name, m->kind);
  return *m;
}

// The folded name whose header lies at the member's catalogued offset: its own, or that of
// the member a hard link shares its data with.
std::string holder_key(const catalogued_member& m) {
  return fold_member_name(m.kind == member_kind::hardlink ? m.link : m.name);
}

// Whether `header` is the header the catalogue saw for this member there.
bool header_proves(const catalogued_member& m, std::string_view header) {
  return static_cast<std::int64_t>(header.size()) == m.data_offset - m.header_offset &&
         header_check_of(holder_key(m), header) == m.header_check;
}

void say_not_there(const job& j, const char* unit, std::int64_t at, const catalogued_member& m, const char* then) {
  say(stdout, "%s %lld of %s does not hold %s as its catalogue entry says: %s (TAPE INDEX /V=%d brings the entry up "
              "to date)", unit, static_cast<long long>(at), j.name.c_str(), m.name.c_str(), then, j.v.number);
}

// Bytes of a stream into `out`; false when it ends first.
bool read_exactly(const std::function<std::size_t(char*, std::size_t)>& read, std::string& out, std::size_t size) {
  out.resize(size);
  std::size_t got = 0;
  while (got < size) {
    std::size_t n = read(out.data() + got, size - got);
    if (n == 0) return false;
    got += n;
  }
  return true;
}

// Straight to the member of an archive file, once the header at its offset proves it is
// there; nullopt (said) when it does not, and the volume is read in order.
std::optional<std::int64_t> restore_from_file(job& j, catalogue& db, const catalogued_volume& cv,
                                              const catalogued_member& m, file_source& file) {
  const std::string instead = "reading " + j.name + " from its start";
  auto header_fails = [&] {
    say_not_there(j, "byte", m.header_offset, m, instead.c_str());
    j.expected.reset();
    j.record = true;
    return std::nullopt;
  };
  auto size = static_cast<std::size_t>(m.data_offset - m.header_offset);
  if (cv.stream == compression::none) {
    if (!header_proves(m, file.read_at(m.header_offset, size))) return header_fails();
    say(stdout, "going straight to byte %lld of %s (catalogue)", static_cast<long long>(m.data_offset), j.name.c_str());
    file.seek(m.data_offset);
    if (m.data_codec == compression::deflate) {
      auto d = resume_stream(compression::deflate, file, access_point{m.data_offset, 0, 0, {}}, j.name);
      return copy_run(j, m, [&](char* b, std::size_t n) { return d->read(b, n); });
    }
    return copy_run(j, m, [&](char* b, std::size_t n) { return file.read(b, n); });
  }
  auto d = decoder_at(j, db, cv, file, m.header_offset);
  std::string header;
  if (!read_exactly([&](char* b, std::size_t n) { return d->read(b, n); }, header, size) || !header_proves(m, header))
    return header_fails();
  say(stdout, "going straight to byte %lld of %s (catalogue)", static_cast<long long>(m.data_offset), j.name.c_str());
  return copy_run(j, m, [&](char* b, std::size_t n) { return d->read(b, n); });
}

// The catalogue's way to the member of an archive file, when its entry `cv` proves itself;
// nullopt (said) when the volume must be read in order. A fault of the catalogue itself is
// thrown as error(status::catalogue).
std::optional<std::int64_t> restore_direct(job& j, catalogue& db, const catalogued_volume& cv, file_source& file,
                                           int fd, const std::string& place, const std::string& instead) {
  const int n = j.v.number;
  switch (match_of(cv.identity, archive_identity(file, fd, place))) {
    case identity_match::same: break;
    case identity_match::changed:
      say(stdout, "%s has changed since it was indexed (its size, time or contents differ from the catalogue %s): %s "
                  "(TAPE INDEX /V=%d brings the entry up to date)", j.name.c_str(), db.path().c_str(), instead.c_str(), n);
      j.record = true;
      return std::nullopt;
    case identity_match::moved:
      say(stdout, "%s was moved, copied or written in place since it was indexed (its change time, inode or device "
                  "differ from the catalogue %s): %s (run TAPE INDEX /V=%d, or TAPE INDEX --confirm /V=%d for a volume "
                  "moved unchanged)", j.name.c_str(), db.path().c_str(), instead.c_str(), n, n);
      j.record = true;
      return std::nullopt;
  }
  catalogued_member m = catalogued(j, db, cv);
  if (m.data_offset < 0) {  // no run of bytes to go to (an empty file, 7-Zip): the checksum still checks
    if (!m.malformed && m.checksum.size() == 16) j.expected = m;
    return std::nullopt;
  }
  if (const char* why = unusable_because(m)) {
    say_row_unusable(m, why, instead);
    j.record = true;
    return std::nullopt;
  }
  j.expected = m;
  return restore_from_file(j, db, cv, m, file);
}

restored restore_archive(job& j, catalogue* db) {
  descriptor fd = open_archive(j.v.archive, j.where);
  file_source file(fd.get(), j.name);
  std::string place = volume_place(j.v);
  const std::string instead = read_instead(j);
  j.record = true;  // unless the entry proves itself
  try {
    entry_lookup entry = look_up(j, db, place, instead);
    if (entry.volume) {
      j.record = false;
      if (auto bytes = restore_direct(j, *entry.db, *entry.volume, file, fd.get(), place, instead))
        return {*bytes, false, false};
    }
  } catch (const error& e) {
    catalogue_failed(e, instead);
    j.expected.reset();
    j.record = true;
  }
  file.seek(0);  // a direct read that could not prove itself moved it
  std::int64_t bytes = restore_in_order(j, file, &file, [&]() -> byte_source& {
    file.seek(0);
    return file;
  });
  return {bytes, false, j.record};
}

// --- tape drives ---------------------------------------------------------------------------

// The drive opened where it stands; a tape image (a regular file in place of a drive) is
// moved to `byte` itself, since mt cannot move it.
descriptor open_drive_at(const job& j, std::int64_t byte) {
  descriptor fd = open_device(j.v.device, j.where);
  struct stat st {};
  if (byte > 0 && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && ::lseek(fd.get(), byte, SEEK_SET) < 0)
    throw error(status::device, j.name + " cannot be moved to byte " + std::to_string(byte) + ": " + std::strerror(errno));
  return fd;
}

void say_blocks(const tape_source& src, const job& j, std::int64_t from) {
  say(stdout, "read %s of %s from block %lld", counted(static_cast<std::size_t>(src.blocks_read()), "block", "blocks").c_str(),
      j.v.device.c_str(), static_cast<long long>(from));
}

// Straight to the member's block with one mt seek; false (said) when the bytes there are
// not the member's header as catalogued (another tape, one written again, a row edited):
// the caller reads the tape from the start of its file. Its data is then checked against
// the catalogue's checksum as it is written.
bool restore_tape_direct(job& j, catalogue& db, const catalogued_volume& cv, const catalogued_member& m,
                         std::int64_t& bytes) {
  // A compressed tape resumes at the access point before the header, else at its start.
  std::optional<access_point> p;
  if (cv.stream != compression::none) p = db.point_before(cv.id, m.header_offset);
  std::int64_t raw = cv.stream == compression::none ? m.header_offset : p ? p->raw_offset : 0;
  auto size = cv.block_size;
  std::int64_t block = cv.start_block + raw / size;
  say(stdout, "going straight to block %lld of %s (catalogue)", static_cast<long long>(block), j.name.c_str());
  prepare_drive(j.v, j.where, stdout, {{"mt", "-f", j.v.device, "seek", std::to_string(block)}});
  descriptor fd = open_drive_at(j, (block - cv.start_block) * size);
  tape_source src(fd.get(), j.v.block_size, j.name, (block - cv.start_block) * size);
  std::unique_ptr<stream_decoder> d;
  std::string header;
  bool proved = false;
  try {
    char scratch[4096];
    bool short_tape = false;
    for (std::int64_t left = raw % size; left > 0 && !short_tape;) {
      std::size_t n = src.read(scratch, static_cast<std::size_t>(std::min<std::int64_t>(left, sizeof scratch)));
      short_tape = n == 0;
      left -= static_cast<std::int64_t>(n);
    }
    if (!short_tape) {
      d = p ? resume_stream(cv.stream, src, *p, j.name) : open_stream(cv.stream, src, j.name);
      auto read = [&](char* b, std::size_t n) { return d->read(b, n); };
      proved = (cv.stream == compression::none || d->skip(m.header_offset - d->offset())) &&
               read_exactly(read, header, static_cast<std::size_t>(m.data_offset - m.header_offset)) &&
               header_proves(m, header);
    }
  } catch (const error& e) {
    // What lies there is no stream of the volume's: another tape.
    if (e.code() != status::device && e.code() != status::catalogue) throw;
  }
  if (!proved) {
    say_blocks(src, j, block);
    say_not_there(j, "block", block, m, "reading the tape from the start of its file");
    return false;
  }
  j.expected = m;
  bytes = copy_run(j, m, [&](char* b, std::size_t n) { return d->read(b, n); });
  say_blocks(src, j, block);
  return true;
}

restored restore_tape(job& j, catalogue* catalogue_db) {
  device_lock lock(j.v.device, stdout);
  const std::string instead = read_instead(j);
  entry_lookup entry;
  std::optional<catalogued_volume>& cv = entry.volume;
  std::optional<catalogued_member> m;  // the catalogue's row of SOURCE, none when it lists no such member
  bool header_failed = false;          // the member's header was not at its catalogued block
  try {
    entry = look_up(j, catalogue_db, volume_place(j.v), instead);
    auto& db = entry.db;
    if (cv) {
      m = db->find_member(cv->id, fold_member_name(j.wanted));
      if (m && !restorable(m->kind)) not_a_file(j, m->name, m->kind);
    }
    if (m && unusable_because(*m) == nullptr) {
      if (lock.waited() && already_there(j, *m)) return {m->size, true, false};
      bool direct = cv->block_size > 0 && cv->start_block >= 0 && m->data_codec == compression::none &&
                    resumes(cv->stream);
      std::int64_t bytes = 0;
      if (direct && restore_tape_direct(j, *db, *cv, *m, bytes)) return {bytes, false, false};
      header_failed = direct;
    } else if (m && m->data_offset >= 0) {
      say_row_unusable(*m, unusable_because(*m), instead);
    }
  } catch (const error& e) {
    catalogue_failed(e, instead);
    cv.reset();
  }
  prepare_drive(j.v, j.where, stdout, position_commands(j.v));
  std::optional<descriptor> fd(open_drive_at(j, 0));
  std::optional<tape_source> src(std::in_place, fd->get(), j.v.block_size, j.name);
  if (cv && checksum_of(src->peek()) != cv->identity.head_hash) {
    say(stdout, "the tape in %s does not begin as the catalogue %s says %s does: the entry is not used "
                "(TAPE INDEX /V=%d brings it up to date)",
                j.v.device.c_str(), entry.db->path().c_str(), j.name.c_str(), j.v.number);
    cv.reset();
  }
  // A tape that begins as indexed but has not the member's header where the entry says was
  // written again: neither the entry's checksum nor its names are proof of what it holds.
  if (header_failed) {
    cv.reset();
    m.reset();
  }
  // The tape is the one indexed: its catalogue is believed when it lists no such member,
  // and its checksum checks the data read in order.
  if (cv && !m) not_on_volume(j, " (according to its catalogue entry)");
  j.expected.reset();
  if (cv && m && !m->malformed && m->checksum.size() == 16) j.expected = m;
  std::int64_t bytes = restore_in_order(j, *src, nullptr, [&]() -> byte_source& {
    say_blocks(*src, j, 0);
    src.reset();
    fd.reset();
    prepare_drive(j.v, j.where, stdout, position_commands(j.v));
    fd.emplace(open_drive_at(j, 0));
    src.emplace(fd->get(), j.v.block_size, j.name);
    return *src;
  });
  say_blocks(*src, j, 0);
  return {bytes, false, false};
}

// A part's job: SOURCE's member path on it (its root= applied), its names in messages.
job job_of(const volume_table& table, const volume& v, const std::string& source, const destination& to) {
  return job{v, where_of(table, v), volume_name(v), wanted_member(source, v.root), to, std::nullopt};
}

restored restore_part(const volume_table& table, job& j, catalogue* db) {
  say(stdout, "restoring %s from %s", j.wanted.c_str(), j.name.c_str());
  restored r;
  try {
    r = !j.v.archive.empty() ? restore_archive(j, db) : restore_tape(j, db);
  } catch (const error& e) {
    // A part read whole without the member is recorded too, so the next restore passes it over.
    if (e.code() == status::not_found && j.record) record_in_background(j.v, j.where, catalogue_path(table));
    throw;
  }
  if (r.record) record_in_background(j.v, j.where, catalogue_path(table));
  return r;
}

// The parts of a volume in table order, as reading them in order would find the member,
// without those whose entry is confirmed and does not hold it. A part whose entry is
// missing, stale or unconfirmed is tried (and read) in its place in the table, so a stale
// first part can never let a later part's copy of the name win.
std::vector<job*> parts_to_try(std::vector<job>& parts, catalogue* db) {
  std::vector<job*> chosen;
  for (job& j : parts) {
    bool passed_over = false;
    try {
      std::optional<catalogued_volume> cv;
      if (db && !j.v.archive.empty()) cv = db->find_volume(j.v.number, volume_place(j.v));
      if (cv) {
        descriptor fd = open_archive(j.v.archive, j.where);
        file_source file(fd.get(), j.name);
        passed_over = match_of(cv->identity, archive_identity(file, fd.get(), volume_place(j.v))) == identity_match::same &&
                      !db->find_member(cv->id, fold_member_name(j.wanted));
      }
    } catch (const error&) {
      // Its restore says what is wrong with it.
    }
    if (!passed_over) chosen.push_back(&j);
  }
  return chosen;
}

}  // namespace

restored restore(const command_line& args, const std::string& program) {
  wanted_member(args.source, "");  // a SOURCE with ".." is refused before anything is read
  auto table = load_volume_table(program);
  auto volumes = table.parts(args.volume);
  destination to = check_destination(args.dest, args.overwrite);
  std::vector<job> parts;
  for (const volume* v : volumes) parts.push_back(job_of(table, *v, args.source, to));
  auto db = open_for_restore(catalogue_path(table), parts);
  if (parts.size() == 1) return restore_part(table, parts.front(), db.get());
  for (job* part : parts_to_try(parts, db.get())) {
    try {
      return restore_part(table, *part, db.get());
    } catch (const error& e) {
      if (e.code() != status::not_found) throw;
      say(stdout, "%s", e.what());
    }
  }
  throw error(status::not_found, parts.front().wanted + " is on no part of volume " + std::to_string(args.volume) +
                                     " (" + std::to_string(parts.size()) + " parts in " + table.path +
                                     "): check SOURCE and /V=");
}

}  // namespace tape
