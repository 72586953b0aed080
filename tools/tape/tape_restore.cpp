#include "tape_restore.h"

#include "catalogue.h"
#include "checksum.h"
#include "tape_device.h"
#include "tape_error.h"
#include "tape_say.h"
#include "tape_member.h"
#include "tape_output.h"
#include "tape_volume.h"
#include "volume_open.h"
#include "volume_reader.h"
#include "volume_source.h"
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

// What one restore knows as it goes.
struct job {
  const volume& v;
  std::string where;     // TABLE:LINE of the volume
  std::string name;      // "volume 3 (...)" for messages
  std::string wanted;    // the member path SOURCE names
  destination to;
  std::optional<catalogued_member> expected;  // from a catalogue entry that matches the volume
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

std::int64_t write_entry_data(const job& j, volume_reader& r, const volume_entry& named, compression c) {
  checked_output out(j);
  r.copying();
  r.read_data([&](const char* data, std::size_t size, std::int64_t offset) { out.write(data, size, offset); });
  // A compressed volume is read on to its end: its check values lie there.
  if (c != compression::none) r.read_to_end();
  return out.finish(named.size, time_of(named.mtime, named.mtime_nsec));
}

std::int64_t write_empty(const job& j, volume_reader& r, const volume_entry& named, compression c) {
  checked_output out(j);
  if (c != compression::none) r.read_to_end();
  return out.finish(0, time_of(named.mtime, named.mtime_nsec));
}

compression compression_at_start(byte_source& src, file_source* file) {
  if (file != nullptr) return sniff(file->read_at(0, 512));
  return sniff(static_cast<tape_source&>(src).peek());
}

std::int64_t restore_in_order(const job& j, byte_source& src, file_source* file, const restart_fn& restart) {
  compression c = compression_at_start(src, file);
  volume_reader r(src, file, c, j.name);
  volume_entry e, named;
  bool found = false;
  std::string alike;
  const std::string last = folded_last_name(j.wanted);
  while (r.next(e)) {
    if (!found) {
      if (alike.empty() && folded_last_name(e.name) == last) alike = e.name;
      if (!member_matches(e.name, j.wanted)) continue;
      found = true;
      named = e;
      if (!restorable(e.kind)) not_a_file(j, e.name, e.kind);
      if (e.size > 0) return write_entry_data(j, r, named, c);
      if (e.kind == member_kind::hardlink) break;  // its data is with the earlier name
      if (e.nlink <= 1) return write_empty(j, r, named, c);
      continue;  // cpio (newc) keeps a hard link's data with its last name: read on
    }
    if (e.dev == named.dev && e.ino == named.ino && e.size > 0) return write_entry_data(j, r, named, c);
  }
  if (!found) not_on_volume(j, "", alike);
  if (named.kind != member_kind::hardlink) return write_empty(j, r, named, c);  // no name of it holds data

  say(stdout, "%s is a hard link to %s: reading that from the start of the volume", named.name.c_str(),
              named.link.c_str());
  byte_source& again = restart();
  volume_reader second(again, file, c, j.name);
  while (second.next(e)) {
    if (!member_matches(e.name, named.link)) continue;
    if (e.size > 0 && restorable(e.kind)) return write_entry_data(j, second, named, c);
    break;
  }
  throw error(status::not_found, named.name + " on " + j.name + " is a hard link to " + named.link +
                                     ", whose data is not on the volume: the volume is damaged or incomplete");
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
  if (cv.stream == compression::gzip || cv.stream == compression::xz || cv.stream == compression::zstd)
    p = db.point_before(cv.id, offset);
  if (p) {
    file.seek(p->raw_offset);
    d = resume_decoder(cv.stream, file, *p, j.name);
  } else {
    file.seek(0);
    d = open_decoder(cv.stream, file, j.name);
  }
  if (!d->skip(offset - d->offset()))
    throw error(error::damage, j.name + " ends before " + j.wanted + ": the volume is damaged or cut short");
  return d;
}

std::int64_t restore_from_file(const job& j, catalogue& db, const catalogued_volume& cv, const catalogued_member& m,
                               file_source& file) {
  say(stdout, "going straight to byte %lld of %s (catalogue)", static_cast<long long>(m.data_offset), j.name.c_str());
  if (m.data_codec == compression::deflate) {
    file.seek(m.data_offset);
    auto d = resume_decoder(compression::deflate, file, access_point{m.data_offset, 0, 0, {}}, j.name);
    return copy_run(j, m, [&](char* b, std::size_t n) { return d->read(b, n); });
  }
  if (cv.stream == compression::none) {
    file.seek(m.data_offset);
    return copy_run(j, m, [&](char* b, std::size_t n) { return file.read(b, n); });
  }
  auto d = decoder_at(j, db, cv, file, m.data_offset);
  return copy_run(j, m, [&](char* b, std::size_t n) { return d->read(b, n); });
}

// Whether DEST already holds the member as catalogued (another node restored it while this
// one waited for the drive).
bool already_there(const job& j, const catalogued_member& m) {
  struct stat st {};
  if (!j.to.overwrite || m.checksum.empty() || ::lstat(j.to.host.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size != m.size)
    return false;
  descriptor fd(::open(j.to.host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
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

restored restore_archive(job& j, const std::string& catalogue_file) {
  descriptor fd = open_archive(j.v.archive, j.where);
  file_source file(fd.get(), j.name);
  std::string place = volume_place(j.v);
  const std::string read_instead = "reading " + j.name + " from its start";
  auto db = open_catalogue_for_reading(catalogue_file, stdout, read_instead + " (TAPE INDEX /V=" + std::to_string(j.v.number) + " makes one)");
  if (db) {
    auto cv = db->find_volume(j.v.number, place);
    if (!cv) {
      say(stdout, "%s has no entry in the catalogue %s: %s (TAPE INDEX /V=%d makes one)", j.name.c_str(),
                  db->path().c_str(), read_instead.c_str(), j.v.number);
    } else if (!(cv->identity == archive_identity(file, fd.get(), place))) {
      say(stdout, "%s has changed since it was indexed (its size, time or contents differ from the catalogue "
                  "%s): %s (TAPE INDEX /V=%d brings the entry up to date)",
                  j.name.c_str(), db->path().c_str(), read_instead.c_str(), j.v.number);
    } else {
      catalogued_member m = catalogued(j, *db, *cv);
      j.expected = m;
      try {
        if (m.data_offset >= 0) return {restore_from_file(j, *db, *cv, m, file), false};
      } catch (const error& e) {
        if (e.code() != status::catalogue) throw;
        say(stdout, "%s: %s", e.what(), read_instead.c_str());
      }
    }
  }
  return {restore_in_order(j, file, &file, [&]() -> byte_source& {
            file.seek(0);
            return file;
          }),
          false};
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
  say(stdout, "read %lld blocks of %s from block %lld", static_cast<long long>(src.blocks_read()),
              j.v.device.c_str(), static_cast<long long>(from));
}

// Straight to the member's block with one mt seek; false when the header found there is
// not the catalogue's (another tape, or one written again): the caller reads in order.
bool restore_tape_direct(const job& j, catalogue& db, const catalogued_volume& cv, const catalogued_member& m,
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
  char scratch[4096];
  for (std::int64_t left = raw % size; left > 0;) {
    std::size_t n = src.read(scratch, static_cast<std::size_t>(std::min<std::int64_t>(left, sizeof scratch)));
    if (n == 0) return false;
    left -= static_cast<std::int64_t>(n);
  }
  std::unique_ptr<stream_decoder> d = p ? resume_decoder(cv.stream, src, *p, j.name) : open_decoder(cv.stream, src, j.name);
  if (cv.stream != compression::none && !d->skip(m.header_offset - d->offset())) return false;
  decoded_source from_header(*d);
  volume_reader r(from_header, nullptr, compression::none, j.name);
  volume_entry e;
  bool same = r.next(e) && e.size == m.size && (member_matches(e.name, m.name) || member_matches(e.name, m.link));
  if (!same) {
    say_blocks(src, j, block);
    say(stdout, "block %lld of %s does not hold %s as its catalogue entry says: reading the tape from the start "
                "of its file (TAPE INDEX /V=%d brings the entry up to date)",
                static_cast<long long>(block), j.name.c_str(), m.name.c_str(), j.v.number);
    return false;
  }
  checked_output out(j);
  r.copying();
  r.read_data([&](const char* data, std::size_t n, std::int64_t offset) { out.write(data, n, offset); });
  bytes = out.finish(m.size, time_of(m.mtime, m.mtime_nsec));
  say_blocks(src, j, block);
  return true;
}

restored restore_tape(job& j, const std::string& catalogue_file) {
  device_lock lock(j.v.device, stdout);
  const std::string read_instead = "reading " + j.name + " from the start of its file";
  auto db = open_catalogue_for_reading(catalogue_file, stdout, read_instead + " (TAPE INDEX /V=" + std::to_string(j.v.number) + " makes one)");
  std::optional<catalogued_volume> cv;
  if (db) {
    cv = db->find_volume(j.v.number, volume_place(j.v));
    if (!cv)
      say(stdout, "%s has no entry in the catalogue %s: %s (TAPE INDEX /V=%d makes one)", j.name.c_str(),
                  db->path().c_str(), read_instead.c_str(), j.v.number);
  }
  if (cv) {
    catalogued_member m = catalogued(j, *db, *cv);
    if (already_there(j, m)) return {m.size, true};
    bool direct = cv->block_size > 0 && cv->start_block >= 0 && m.header_offset >= 0 && m.data_offset >= 0 &&
                  m.data_codec == compression::none &&
                  (cv->stream == compression::none || cv->stream == compression::gzip ||
                   cv->stream == compression::xz || cv->stream == compression::zstd);
    std::int64_t bytes = 0;
    if (direct && restore_tape_direct(j, *db, *cv, m, bytes)) return {bytes, false};
    if (!direct) j.expected = m;  // a stale entry checks nothing
  }
  prepare_drive(j.v, j.where, stdout, position_commands(j.v));
  std::optional<descriptor> fd(open_drive_at(j, 0));
  std::optional<tape_source> src(std::in_place, fd->get(), j.v.block_size, j.name);
  if (cv && checksum_of(src->peek()) != cv->identity.head_hash) {
    say(stdout, "the tape in %s does not begin as the catalogue %s says %s does: the entry is not used "
                "(TAPE INDEX /V=%d brings it up to date)",
                j.v.device.c_str(), db->path().c_str(), j.name.c_str(), j.v.number);
    j.expected.reset();
  }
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
  return {bytes, false};
}

restored restore_part(const volume_table& table, const volume& v, const command_line& args, const destination& to) {
  job j{v, table.path + ":" + std::to_string(v.line), volume_name(v), wanted_member(args.source, v.root), to, std::nullopt};
  say(stdout, "restoring %s from %s", j.wanted.c_str(), j.name.c_str());
  if (!v.archive.empty()) return restore_archive(j, catalogue_path(table));
  return restore_tape(j, catalogue_path(table));
}

// The parts of a volume in the order to try them: those whose catalogue entry holds the
// member, then those without an entry that matches (read to find out), in table order; a
// part whose matching entry does not hold it is passed over.
std::vector<const volume*> parts_to_try(const volume_table& table, const std::vector<const volume*>& parts,
                                        const command_line& args) {
  std::vector<const volume*> holding, unknown;
  std::unique_ptr<catalogue> db;
  try {
    db = catalogue::open(catalogue_path(table), false);
  } catch (const error&) {
    // Each part's own restore says why the catalogue is not used.
  }
  for (const volume* v : parts) {
    std::optional<catalogued_volume> cv;
    if (db) cv = db->find_volume(v->number, volume_place(*v));
    if (cv && !v->archive.empty()) {
      try {
        descriptor fd = open_archive(v->archive, table.path + ":" + std::to_string(v->line));
        file_source file(fd.get(), volume_name(*v));
        if (!(archive_identity(file, fd.get(), volume_place(*v)) == cv->identity)) cv.reset();
      } catch (const error&) {
        cv.reset();  // its restore says what is wrong with it
      }
    }
    if (!cv) unknown.push_back(v);
    else if (db->find_member(cv->id, fold_member_name(wanted_member(args.source, v->root)))) holding.push_back(v);
  }
  holding.insert(holding.end(), unknown.begin(), unknown.end());
  return holding;
}

}  // namespace

restored restore(const command_line& args, const std::string& program) {
  wanted_member(args.source, "");  // a SOURCE with ".." is refused before anything is read
  auto table = load_volume_table(program);
  auto parts = table.parts(args.volume);
  destination to = check_destination(args.dest, args.overwrite);
  if (parts.size() == 1) return restore_part(table, *parts.front(), args, to);
  for (const volume* part : parts_to_try(table, parts, args)) {
    try {
      return restore_part(table, *part, args, to);
    } catch (const error& e) {
      if (e.code() != status::not_found) throw;
      say(stdout, "%s", e.what());
    }
  }
  throw error(status::not_found, wanted_member(args.source, parts.front()->root) + " is on no part of volume " +
                                     std::to_string(args.volume) + " (" + std::to_string(parts.size()) + " parts in " +
                                     table.path + "): check SOURCE and /V=");
}

}  // namespace tape
