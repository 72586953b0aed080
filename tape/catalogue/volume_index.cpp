/*
 * Turns one scan of a volume into its catalogue entry. index_part opens a replacement entry, and
 * the hooks it hands to scan_volume pass members and access points to the writer while the stream
 * is read. What is known only at the end, such as the identity and the decoded length, is set just
 * before the commit. An exception on the way leaves the entry uncommitted, which is how a damaged
 * volume or a part that differs from `expected` goes unrecorded.
 */
#include "volume_index.h"

#include "checksum.h"
#include "program_options.h"
#include "tape_error.h"
#include "tape_member.h"
#include "tape_progress.h"
#include "tape_say.h"
#include "tape_scan.h"
#include "tape_volume.h"

#include <cstdio>
#include <ctime>

namespace tape {

namespace {

catalogued_member member_of(std::int64_t seq, const volume_entry& e, const std::string& sum) {
  catalogued_member m;
  m.seq = seq;
  m.name = e.name;
  // The folded name also goes into header_check below, so a change to fold_member_name alters
  // both.
  m.folded = fold_member_name(e.name);
  m.size = e.size;
  m.mtime = e.mtime;
  m.mtime_nsec = e.mtime_nsec;
  m.kind = e.kind;
  m.link = e.link;
  m.header_offset = e.header_offset;
  m.data_offset = e.data_offset;
  m.data_codec = e.data_codec;
  m.checksum = sum;
  // A hard link's row takes its holder's check with the rest of its place, at commit.
  if (!e.header.empty() && e.data_offset > e.header_offset) m.header_check = header_check_of(m.folded, e.header);
  return m;
}

// One decimal: 1572864 gives "1.5 MiB". The largest 64-bit count takes 19 characters, so the
// buffer holds any value.
std::string mib(std::int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

// A volume's whole by its catalogue entry, when it has one: the decoded bytes and the
// members it held when indexed.
progress_whole catalogued_whole(catalogue* db, const volume& v) {
  progress_whole w;
  if (db == nullptr) return w;
  try {
    // Looked up by number and place together, so a volume whose table line now gives another place
    // starts without a whole.
    if (auto cv = db->find_volume(v.number, volume_place(v))) {
      w.bytes = cv->bytes;
      w.items = cv->members;
    }
  } catch (const error&) {
    // Without the whole, the line says what is done.
  }
  return w;
}

}  // namespace

void index_part(const volume& v, const std::string& where, catalogue& db, std::int64_t span,
                const std::vector<expected_member>* expected) {
  const std::string name = volume_name(v);
  progress* meter = active_progress();
  // The whole comes from the entry of an earlier run, so it is asked for before db.replace begins
  // the new one.
  if (meter) meter->start("indexing " + name, catalogued_whole(&db, v), "member", "members");
  else say(stdout, "indexing %s", name.c_str());
  catalogued_volume cv;
  cv.number = v.number;
  // Only the place is known before the scan; the identity the scan returns overwrites this one.
  cv.identity.place = volume_place(v);
  cv.indexed_at = static_cast<std::int64_t>(std::time(nullptr));
  cv.indexed_by = std::string("TAPE ") + velk_version() + " INDEX, access points every " + mib(span);
  auto writer = db.replace(cv);
  std::size_t count = 0;
  std::int64_t points = 0, window_bytes = 0;
  scan_hooks hooks;
  hooks.meter = meter;
  if (meter && meter->quiet()) hooks.say = nullptr;  // the drive's lines are progress too
  hooks.span = span;
  hooks.for_index = true;
  // Both hooks capture this call's locals by reference, so they are good only while scan_volume
  // runs.
  hooks.point = [&](const access_point& p) {
    writer->add_point(p);
    ++points;
    window_bytes += static_cast<std::int64_t>(p.window.size());
  };
  hooks.member = [&](const volume_entry& e, const std::string& sum) {
    std::size_t seq = count;
    if (expected != nullptr) {
      // Null once the volume holds more members than were written, and tested first for that
      // reason. With a, b written and a, c read, the second member fails as "c stands where b was
      // written".
      const expected_member* want = seq < expected->size() ? &(*expected)[seq] : nullptr;
      if (want == nullptr || want->name != e.name || want->size != e.size || want->checksum != sum)
        throw error(status::device, name + " does not hold what was written: " + e.name +
                                        (want == nullptr ? " is one member too many"
                                                         : want->name != e.name ? " stands where " + want->name + " was written"
                                                                                : "'s data differs from what was read from disk"));
    }
    writer->add_member(member_of(static_cast<std::int64_t>(seq), e, sum), {e.dev, e.ino, e.nlink});
    ++count;
  };
  scanned_volume s = scan_volume(v, where, hooks);
  // Extra and differing members have already thrown in the hook, so the count can only be short
  // here: with 3 written and 2 read, index 2 names the first one missing.
  if (expected != nullptr && count != expected->size())
    throw error(status::device, name + " does not hold what was written: " + (*expected)[count].name + " is missing");
  cv.identity = s.identity;
  cv.stream = s.stream;
  cv.format = s.format;
  cv.block_size = s.block_size;
  cv.start_block = s.start_block;
  cv.bytes = s.bytes;
  writer->set_volume(cv);
  // Committed before the closing line is printed, so that line speaks only of an entry that was
  // stored.
  writer->commit();
  say(stdout, "indexed %s: %s, %s decoded (%s), %lld access points (%s of windows), in %s", name.c_str(),
              counted(count, "member", "members").c_str(), mib(s.bytes).c_str(), compression_name(s.stream), static_cast<long long>(points),
              mib(window_bytes).c_str(), db.path().c_str());
  // Positioning by block needs both one block size and the first block's number; when both are
  // lacking, the message names the block number.
  if (!v.device.empty() && (s.block_size <= 0 || s.start_block < 0))
    say(stdout, "%s: %s, so restores will read the tape from the start of its file", name.c_str(),
                s.start_block < 0 ? "mt tell gave no block number" : "its blocks are not all of one size");
}

}  // namespace tape
