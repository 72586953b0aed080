/*
 * Runs one action over the chosen volumes, either recording a volume in the catalogue or comparing
 * a full read of it with what is recorded. Both entry points load the volume table, open the
 * catalogue and pass for_volumes a callback for one part. Verification hangs its checks on the
 * hooks of scan_volume, so members, gzip windows and the volume's identity are compared in a
 * single pass. Findings are said as they turn up and counted in one verdicts object shared by the
 * volumes. Confirming tries to keep an existing entry by proving the bytes unchanged, and falls
 * back to index_part.
 */
#include "tape_index.h"

#include "catalogue.h"
#include "tape_error.h"
#include "tape_say.h"
#include "tape_member.h"
#include "tape_scan.h"
#include "volume_index.h"
#include "tape_volume.h"
#include "volume_open.h"
#include "volume_source.h"
#include "volume_stream.h"
#include "volume_table.h"

#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace tape {

namespace {

// Runs `each` for every part of the volume asked for, or of every volume of the table; a
// failure of one of several is said and the others still run.
void for_volumes(const command_line& args, const volume_table& table, const std::function<void(const volume&)>& each) {
  std::vector<const volume*> chosen;
  if (args.all_volumes)
    for (const auto& v : table.volumes) chosen.push_back(&v);
  else
    chosen = table.parts(args.volume);
  if (chosen.empty())
    throw error(status::unknown_volume, "the volume table " + table.path +
                                            " lists no volumes: add a line for each (see velk-tape-volumes(5))");
  // A single part runs outside the try, so its error reaches the caller with its own message and
  // status instead of the summary thrown below.
  if (chosen.size() == 1) {
    each(*chosen.front());
    return;
  }
  // Holds the latest failure; with parts 1 and 3 failing, both are said but part 3's status is the
  // one thrown.
  std::optional<error> last;
  for (const volume* v : chosen) {
    try {
      each(*v);
    } catch (const error& e) {
      say(stderr, "%s", e.what());
      last = e;
    }
  }
  if (last) throw error(last->code(), "one or more volumes failed (each said above)");
}

// --- VERIFY --------------------------------------------------------------------------------

struct verdicts {
  // Runs on across volumes, so a caller wanting one volume's count must compare before and after.
  int problems = 0;
  void say(const char* what, const std::string& name, const std::string& why) {
    // Qualified because this method's own name hides the namespace's function.
    tape::say(stdout, "%s: %s%s%s", what, name.c_str(), why.empty() ? "" : ": ", why.c_str());
    ++problems;
  }
};

// Returns the first mismatch found as text, or an empty string when the member agrees. Kind is
// tested before size and size before checksum, so the later tests compare like with like.
std::string differences(const catalogued_member& want, const volume_entry& got, const std::string& sum) {
  // A member catalogued as a hardlink may come back as a plain file; the reverse counts as a
  // difference.
  if (want.kind != got.kind && !(want.kind == member_kind::hardlink && got.kind == member_kind::file))
    return std::string("it is a ") + member_kind_name(got.kind) + ", catalogued as a " + member_kind_name(want.kind);
  // A hardlink of size 0 carries no data of its own here, so there is no size or checksum to hold
  // against the entry.
  bool own_data = got.kind == member_kind::file || (got.kind == member_kind::hardlink && got.size > 0);
  if (!own_data) return {};
  if (got.size != want.size)
    return std::to_string(got.size) + " bytes, catalogued as " + std::to_string(want.size);
  if (sum != want.checksum) return "its data differs from the catalogue's checksum";
  return {};
}

// Throws when the volume has no entry or cannot be read for a reason other than damage;
// differences and damage go to `out` instead, so the run continues.
void verify_one(const volume_table& table, const volume& v, catalogue& db, verdicts& out) {
  const std::string name = volume_name(v);
  auto cv = db.find_volume(v.number, volume_place(v));
  if (!cv)
    throw error(status::catalogue, name + " has no entry in the catalogue " + db.path() + ": run TAPE INDEX /V=" +
                                       std::to_string(v.number) + " first");
  progress* meter = active_progress();
  if (meter) meter->start("verifying " + name + " against its entry of " + db.path(), {cv->bytes, cv->members}, "member", "members");
  else say(stdout, "verifying %s against its entry of %s", name.c_str(), db.path().c_str());
  int before = out.problems;
  // Queues by folded name, because a volume can hold several members of one name: the first one
  // read is compared with the first catalogued, the second with the second.
  std::map<std::string, std::deque<catalogued_member>> expected;
  std::size_t count = 0;
  for (auto& m : db.members(cv->id)) {
    // The key is looked up before push_back moves the member's contents away, so m.folded is still
    // intact when used.
    expected[m.folded].push_back(std::move(m));
    ++count;
  }
  std::size_t seen = 0;
  std::string reading;
  // The hooks capture this function's locals by reference, so they must not be kept beyond the
  // scan.
  scan_hooks hooks;
  hooks.meter = meter;
  if (meter && meter->quiet()) hooks.say = nullptr;  // the drive's lines are progress too
  hooks.opened = [&](const volume_identity& id) {
    // A mismatch counts as a problem but does not stop the scan, so the members are still checked
    // one by one.
    identity_match match = match_of(cv->identity, id);
    if (match == identity_match::changed)
      out.say("changed", name, "its size, time or first and last bytes differ from the catalogue: restores read it "
                               "from its start until TAPE INDEX /V=" + std::to_string(v.number) + " is run again");
    else if (match == identity_match::moved)
      out.say("changed", name, "its change time, inode or device differ from the catalogue (it was moved, copied or "
                               "written in place): restores read it from its start until TAPE INDEX --confirm /V=" +
                               std::to_string(v.number) + " or TAPE INDEX /V=" + std::to_string(v.number) + " is run");
  };
  // Each gzip window must hold the decoded bytes before its point, as the volume gives them
  // now: a window is the catalogue's own copy, which no check at the point could see change.
  auto cursor = db.points(cv->id);
  access_point point;
  bool more_points = cursor->next(point);
  std::string recent;  // the last 32 KiB decoded
  constexpr std::size_t kRecent = 32768;
  hooks.decoded = [&](const char* data, std::size_t size, std::int64_t offset) {
    std::int64_t end = offset + static_cast<std::int64_t>(size);
    // Takes the points in ascending offset, with one read ahead. For a chunk of 65536 bytes at
    // offset 65536, `end` is 131072: a point at 100000 is tested now, one at 140000 waits for a
    // later chunk.
    for (; more_points && point.offset <= end; more_points = cursor->next(point)) {
      if (point.window.empty() || point.offset < offset) continue;
      std::string want = window_at(point, name);
      // What was decoded up to the point is the kept tail plus this chunk's first bytes, 34464 of
      // them for a point at 100000 in a chunk starting at 65536. The window must equal the end of
      // that, and too few bytes count as damage.
      std::string got = recent + std::string(data, static_cast<std::size_t>(point.offset - offset));
      if (got.size() < want.size() || got.compare(got.size() - want.size(), want.size(), want) != 0)
        out.say("damaged", name, "the access point at decoded byte " + std::to_string(point.offset) +
                                     " keeps data the volume no longer holds there: TAPE INDEX /V=" +
                                     std::to_string(v.number) + " records it anew");
    }
    // Updated after the points are tested, since they need the bytes before this chunk. With 32768
    // bytes kept and 10000 arriving, the oldest 10000 are dropped.
    if (size >= kRecent) {
      recent.assign(data + size - kRecent, kRecent);
    } else {
      recent.append(data, size);
      if (recent.size() > kRecent) recent.erase(0, recent.size() - kRecent);
    }
  };
  hooks.member = [&](const volume_entry& e, const std::string& sum) {
    ++seen;
    // An unknown name creates an empty queue, which reads as unexpected here and adds nothing to
    // the missing members later.
    auto& queue = expected[fold_member_name(e.name)];
    if (queue.empty()) {
      out.say("unexpected", e.name, "on the volume but not in its catalogue entry");
      return;
    }
    std::string why = differences(queue.front(), e, sum);
    if (!why.empty()) out.say("damaged", e.name, why);
    queue.pop_front();
  };
  try {
    scan_volume(v, where_of(table, v), hooks);
  } catch (const error& e) {
    if (!e.is_damage()) throw;  // a volume TAPE may not read, a drive: said as such, not as damage
    out.say("damaged", name, std::string(e.what()) + " (" + counted(seen, "member was", "members were") + " read before it)");
    // Leaves before the missing members are listed, as those beyond the damage were never reached
    // and would all be named.
    return;
  }
  for (const auto& [folded, queue] : expected)
    for (const auto& m : queue) out.say("missing", m.name, "in the catalogue but not on the volume");
  // Compared with the count at the start, so problems of an earlier volume do not withhold this
  // one's good result.
  if (out.problems == before)
    say(stdout, "%s: %s the catalogue", name.c_str(), count == 1 ? "its 1 member matches" : ("all " + counted(count, "", "members match")).c_str());
}

}  // namespace

namespace {

// INDEX --confirm: an archive file whose entry is unconfirmed (moved, copied, chmodded)
// gets its new identity once its every byte is found to be the ones indexed; anything
// else is indexed as without --confirm.
void confirm_part(const volume& v, const std::string& where, catalogue& db, std::int64_t span) {
  const std::string name = volume_name(v);
  auto cv = db.find_volume(v.number, volume_place(v));
  if (cv && !v.archive.empty()) {
    // The descriptor must outlive `file`, which reads through it.
    descriptor fd = open_archive(v.archive, where);
    file_source file(fd.get(), name);
    wait_past_change_time(fd.get());
    volume_identity now = archive_identity(file, fd.get(), volume_place(v));
    if (match_of(cv->identity, now) == identity_match::same) {
      say(stdout, "%s is as indexed: its entry stands", name.c_str());
      return;
    }
    // Cheapest test first: the ends, then whether a content hash was recorded at all, then the
    // hash over the whole file. The identity is taken again last, so a file altered during that
    // long read is not confirmed under the identity taken before it.
    if (same_ends(cv->identity, now) && !cv->identity.content_hash.empty() &&
        content_hash_of(file) == cv->identity.content_hash &&
        match_of(now, archive_identity(file, fd.get(), now.place)) == identity_match::same) {
      db.confirm(cv->id, now);
      say(stdout, "confirmed %s: its bytes are those indexed, so restores go straight to its members again",
          name.c_str());
      return;
    }
    say(stdout, "%s does not hold the bytes indexed: indexing it", name.c_str());
  } else if (cv) {
    say(stdout, "%s is on a tape, which only reading it confirms: indexing it", name.c_str());
  }
  // Reached with no entry, with a tape, or with bytes that could not be matched to those indexed.
  index_part(v, where, db, span);
}

}  // namespace

void index_volumes(const command_line& args, const std::string& program) {
  auto table = load_volume_table(program);
  auto db = catalogue::open(catalogue_path(table), true);
  for_volumes(args, table, [&](const volume& v) {
    if (args.confirm) confirm_part(v, where_of(table, v), *db, args.span);
    else index_part(v, where_of(table, v), *db, args.span);
  });
}

void verify_volumes(const command_line& args, const std::string& program) {
  auto table = load_volume_table(program);
  std::string path = catalogue_path(table);
  auto db = catalogue::open(path, false);
  if (!db) throw error(status::catalogue, "no catalogue " + path + ": run TAPE INDEX first");
  verdicts out;
  // An error thrown from here passes over the count below, so a volume that could not be verified
  // decides the status even when problems were found on others.
  for_volumes(args, table, [&](const volume& v) { verify_one(table, v, *db, out); });
  if (out.problems > 0)
    throw error(status::verify_failed, std::to_string(out.problems) + (out.problems == 1 ? " problem" : " problems") +
                                           " found (each said above)");
}

}  // namespace tape
