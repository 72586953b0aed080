/*
 * Builds the text that names a volume in messages and the key it has in the catalogue, takes an
 * archive file's identity and hash, and finds and opens the table's catalogue. archive_as_indexed
 * ties the first of these together: it opens the file, has archive_identity describe it under the
 * key from volume_place, and leaves the comparison to match_of. Failures are thrown, except where
 * the caller can go on without an answer: there the result is false or nullptr.
 */
#include "tape_volume.h"

#include "checksum.h"
#include "tape_error.h"
#include "host_printable.h"
#include "tape_access.h"
#include "tape_say.h"
#include "volume_open.h"
#include "volume_source.h"

#include <algorithm>
#include <memory>
#include <cstdio>
#include <filesystem>
#include <ctime>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tape {

namespace {

constexpr std::size_t kIdentityBytes = 64 * 1024;
constexpr std::size_t kContentBlock = std::size_t{1} << 20;

// The error_code form does not throw when the folder is gone, as this text is only part of another
// error's message.
std::string working_folder() {
  std::error_code ec;
  std::string here = std::filesystem::current_path(ec).string();
  return ec ? std::string("the working folder") : here;
}

}  // namespace

std::string volume_name(const volume& v) {
  std::string where = v.archive;
  if (where.empty()) {
    where = v.device;
    // File 0 is left unsaid here, while volume_place writes file=0 for it.
    if (v.file > 0) where += " file " + std::to_string(v.file);
    if (!v.changer.empty()) where += ", slot " + std::to_string(v.slot) + " of " + v.changer;
  }
  std::string part = v.parts > 1 ? "part " + std::to_string(v.part) + " of " : "";
  return part + "volume " + std::to_string(v.number) + " (" + where + ")";
}

// Used as a lookup key, for instance "/dev/nst0 file=2 changer=/dev/sg1 slot=4 drive=0": a change
// to its form would part the entries already in a catalogue from their volumes.
std::string volume_place(const volume& v) {
  if (!v.archive.empty()) return v.archive;
  std::string place = v.device + " file=" + std::to_string(v.file);
  if (!v.changer.empty())
    place += " changer=" + v.changer + " slot=" + std::to_string(v.slot) + " drive=" + std::to_string(v.drive);
  return place;
}

volume_identity archive_identity(const file_source& file, int fd, const std::string& place) {
  volume_identity id;
  id.place = place;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    id.size = st.st_size;
    // Cast before multiplying, so the sum is done in 64 bits: 1 s and 5 ns give 1000000005.
    id.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    id.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    id.inode = static_cast<std::int64_t>(st.st_ino);
    id.device = static_cast<std::int64_t>(st.st_dev);
  }
  id.head_hash = checksum_of(file.read_at(0, kIdentityBytes));
  // A file of 100000 bytes has its tail read from 34464, so it overlaps the head; at 65536 bytes
  // or fewer the start is 0 and both hashes cover the same bytes.
  std::int64_t tail = std::max<std::int64_t>(0, id.size - static_cast<std::int64_t>(kIdentityBytes));
  id.tail_hash = checksum_of(file.read_at(tail, kIdentityBytes));
  return id;
}

bool archive_as_indexed(const volume& v, const std::string& where, const catalogued_volume& cv) {
  if (v.archive.empty()) return false;
  try {
    // The descriptor owns the open file and is declared before the source that reads through it,
    // so it is closed last.
    descriptor fd = open_archive(v.archive, where);
    file_source file(fd.get(), volume_name(v));
    return match_of(cv.identity, archive_identity(file, fd.get(), volume_place(v))) == identity_match::same;
  } catch (const error&) {
    return false;
  }
}

void wait_past_change_time(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
  // A clock far behind the change time (set back, another machine's files) waits for nothing.
  constexpr std::int64_t kLongestTick = 50000000;
  // The kernel's own clock and sleep, as a faked time of day (libfaketime) may stand still.
  for (int tries = 0; tries < 100; ++tries) {
    // An equal time (ahead is 0) still waits, since a change made now could get that same change
    // time.
    std::int64_t ahead = ns(st.st_ctim) - ns(file_clock_now());
    if (ahead < 0 || ahead > kLongestTick) return;
    // Sleeps of 1 ms, 100 at most, so even a clock that stands still ends the wait after about 0.1
    // s.
    timespec tick{0, 1000000};
    ::syscall(SYS_nanosleep, &tick, nullptr);
  }
}

std::string content_hash_of(const file_source& file) {
  checksum sum;
  std::unique_ptr<char[]> buffer(new char[kContentBlock]);
  for (std::int64_t at = 0; at < file.size();) {
    std::size_t n = file.read_into(at, buffer.get(), kContentBlock);
    // A file cut short after its size was taken gives 0 here; without the break the offset would
    // never move on and the loop never end.
    if (n == 0) break;
    sum.add(buffer.get(), n);
    at += static_cast<std::int64_t>(n);
  }
  return sum.digest();
}

std::string catalogue_path(const volume_table& table) {
  if (!table.catalogue.empty()) return table.catalogue;
  return folder_of(table.path) + "/catalogue.db";
}

void check_catalogue_writable(const volume_table& table) {
  const std::string db = catalogue_path(table);
  // The database is tried before its folder, and the first trouble found is the one reported.
  for (const std::string& path : {db, folder_of(db)})
    if (std::string why = write_trouble(path); !why.empty())
      throw error(status::catalogue, "the catalogue " + host::printable(db) +
                                         " cannot be written, which TAPE INDEX and TAPE ARCHIVE need: " + why);
}

config_record door_config(const char* command) {
  config_record rec{};
  std::string file = velk_file_path();
  velk_result r = read_velk_file(rec, file);
  // Not velkcfg's advice to make one here: in another folder than the door's it would make
  // a configuration of defaults the door never reads.
  if (r.status == velk_status::missing)
    throw error(status::usage, "there is no " + file + " in " + working_folder() + " (" + r.reason + "): run TAPE " +
                                   command + " in the door's working folder, where velkcfg keeps it");
  if (r.status != velk_status::ok)
    throw error(status::usage, file + " cannot be read (" + r.message() + "): run TAPE " + command +
                                   " in the door's working folder, where velkcfg keeps it");
  return rec;
}

std::unique_ptr<catalogue> open_catalogue_for_reading(const std::string& path, std::FILE* say, const std::string& instead,
                                                      int busy_ms) {
  try {
    // Null means there is no catalogue, while one that cannot be read throws; each gets its own
    // message, and both reach the caller as nullptr.
    auto db = catalogue::open(path, false, busy_ms);
    if (!db) tape::say(say, "no catalogue %s: %s", path.c_str(), instead.c_str());
    return db;
  } catch (const error& e) {
    tape::say(say, "%s: %s", e.what(), instead.c_str());
    return nullptr;
  }
}

}  // namespace tape
