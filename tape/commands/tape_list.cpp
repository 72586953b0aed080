#include "tape_list.h"

#include "host_printable.h"

#include "checksum.h"
#include "tape_device.h"
#include "tape_error.h"
#include "tape_say.h"
#include "tape_member.h"
#include "tape_scan.h"
#include "tape_volume.h"
#include "volume_open.h"
#include "volume_reader.h"
#include "volume_source.h"
#include "volume_table.h"

#include <cstdio>
#include <ctime>
#include <vector>

namespace tape {

namespace {

std::string base_name(std::string_view name) {
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  std::size_t cut = name.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

bool listed(member_kind k) { return k == member_kind::file || k == member_kind::hardlink; }

// Whether an archive file is still as its entry says. A drive's tape is checked by LIST
// only (its first block against the entry's, see tape_begins_as): WHERE does not move tapes.
bool still_matches(const volume& v, const catalogued_volume& cv, std::string& why) {
  if (v.archive.empty()) return true;
  try {
    descriptor fd = open_archive(v.archive, "");
    file_source file(fd.get(), volume_name(v));
    switch (match_of(cv.identity, archive_identity(file, fd.get(), volume_place(v)))) {
      case identity_match::same: return true;
      case identity_match::changed: why = "changed since it was indexed"; break;
      case identity_match::moved: why = "moved, copied or written in place since it was indexed"; break;
    }
  } catch (const error&) {
    // Not said here: reading the volume meets the same and says why.
  }
  return false;
}

// Whether the tape in the drive begins as its entry says: the drive locked, loaded and
// positioned at the start of the volume's file, its first block read.
bool tape_begins_as(const volume& v, const std::string& where, const catalogued_volume& cv, std::string& why) {
  device_lock lock(v.device, stderr);
  prepare_drive(v, where, stderr, position_commands(v));
  descriptor fd = open_device(v.device, where);
  tape_source src(fd.get(), v.block_size, volume_name(v));
  if (checksum_of(src.peek()) == cv.identity.head_hash) return true;
  why = "is another tape than the one indexed (its first block differs)";
  return false;
}

std::string date_of(const std::optional<std::int64_t>& mtime) {
  if (!mtime) return "--------";
  time_t t = static_cast<time_t>(*mtime);
  std::tm local{};
  ::localtime_r(&t, &local);
  char text[16];
  std::strftime(text, sizeof text, "%m-%d-%y", &local);
  return text;
}

}  // namespace

std::string listing_line(std::string_view member_name, std::int64_t size, const std::optional<std::int64_t>& mtime) {
  char line[512];
  std::snprintf(line, sizeof line, "%-12s %8lld  %s\r\n", host::printable(base_name(member_name)).c_str(),
                static_cast<long long>(size),
                date_of(mtime).c_str());
  return line;
}

namespace {

// One part's files: from its catalogue entry while that matches, else read.
void list_part(const volume_table& table, const volume& v, catalogue* db) {
  const std::string name = volume_name(v);
  if (db) {
    if (auto cv = db->find_volume(v.number, volume_place(v))) {
      std::string why;
      const std::string where = where_of(table, v);
      if (v.archive.empty() ? tape_begins_as(v, where, *cv, why) : still_matches(v, *cv, why)) {
        for (const auto& m : db->members(cv->id))
          if (listed(m.kind)) std::fputs(listing_line(m.name, m.size, m.mtime).c_str(), stdout);
        return;
      }
      if (!why.empty()) say(stderr, "%s %s: reading it", name.c_str(), why.c_str());
    }
  }
  // Without an entry the part is read; the progress goes to standard error, so standard
  // output holds the listing only.
  scan_hooks hooks;
  hooks.member = [](const volume_entry& e, const std::string&) {
    if (listed(e.kind)) std::fputs(listing_line(e.name, e.size, e.mtime).c_str(), stdout);
  };
  hooks.say = stderr;
  scan_volume(v, where_of(table, v), hooks);
}

}  // namespace

void list_volume(const command_line& args, const std::string& program) {
  auto table = load_volume_table(program);
  auto parts = table.parts(args.volume);
  auto db = open_catalogue_for_reading(catalogue_path(table), stderr, "reading " + volume_name(*parts.front()), kRestoreBusyMs);
  for (const volume* v : parts) list_part(table, *v, db.get());
}

void where_is(const command_line& args, const std::string& program) {
  auto table = load_volume_table(program);
  std::string path = catalogue_path(table);
  auto db = catalogue::open(path, false);
  if (!db) throw error(status::catalogue, "no catalogue " + path + ": run TAPE INDEX /V=* to make one");
  std::string folded = fold_member_name(args.name);
  if (folded.empty()) throw error(status::usage, "\"" + args.name + "\" names no file");
  auto hits = db->where(folded);
  for (const auto& hit : hits) {
    std::string note;
    for (const auto& v : table.volumes)
      if (v.number == hit.volume.number && volume_place(v) == hit.volume.identity.place) {
        std::string why;
        if (!still_matches(v, hit.volume, why)) note = " (" + (why.empty() ? "its archive file cannot be opened" : why) + ")";
      }
    std::printf("volume %d (%s): %s  %lld bytes  %s%s\n", hit.volume.number, host::printable(hit.volume.identity.place).c_str(),
                host::printable(hit.member.name).c_str(), static_cast<long long>(hit.member.size), date_of(hit.member.mtime).c_str(),
                note.c_str());
  }
  if (hits.empty()) throw error(status::not_found, args.name + " is on no volume of the catalogue " + path);
}

}  // namespace tape
