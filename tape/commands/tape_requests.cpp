#include "tape_requests.h"

#include "batch_lock.h"
#include "catalogue.h"
#include "checksum.h"
#include "config_record.h"
#include "host_file.h"
#include "host_leftovers.h"
#include "dos_path.h"
#include "dos_text.h"
#include "host_write.h"
#include "listing_edit.h"
#include "log_lines.h"
#include "restore_request.h"
#include "tape_access.h"
#include "tape_error.h"
#include "tape_member.h"
#include "tape_restore.h"
#include "tape_say.h"
#include "tape_volume.h"
#include "test_point.h"
#include "volume_open.h"
#include "volume_source.h"
#include "volume_table.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace tape {

namespace {

constexpr const char* kLockName = ".TAPE-REQUESTS.lock";

// The batch's own trouble before it has touched anything: every request waits.
[[noreturn]] void batch_trouble(const std::string& what) {
  throw error(status::left_pending, what + ": no request was touched; each waits for the next batch");
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct settings {
  std::string folder;  // the requests folder, a host path
  std::string log;     // the activity log (a DOS path), when it is written
};

settings load_settings() {
  config_record rec{};
  try {
    rec = door_config("REQUESTS");
  } catch (const error& e) {
    batch_trouble(e.what());
  }
  settings s;
  const char* own = std::getenv("VELK_RESTORE_REQUESTS_DIR");
  // A drive that maps nowhere would make a folder of the working folder's own, where no
  // request of the door's ever lies.
  if (own == nullptr || *own == '\0')
    if (std::string trouble = dos::drive_trouble(rec.log_path); !trouble.empty())
      batch_trouble(trouble + ", so the requests folder, REQUESTS in Path To Log File " + std::string(rec.log_path) +
                    ", cannot be found");
  s.folder = requests_folder(rec.log_path);
  if (flag_on(rec.write_log)) s.log = std::string(rec.log_path) + rec.log_name;
  return s;
}

bool waiting(const restore_request& r) { return r.state == "pending" || r.state == "restored" || r.state == "logging"; }

void list_pending(const std::vector<restore_request>& requests) {
  std::size_t n = 0;
  for (const auto& r : requests) {
    if (!waiting(r)) continue;
    ++n;
    say(stdout, "%s for %s (node %d, area %d, volume %d), asked %s%s", r.name.c_str(), r.caller.c_str(), r.node, r.area,
        r.volume, r.requested_at.c_str(), r.state == "pending" ? "" : ", restored, not yet listed or logged");
  }
  say(stdout, "%s waiting", counted(n, "request", "requests").c_str());
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Where a request's member lies, for the order of the batch (its volume, then its part and
// place by the catalogue; a member the catalogue does not place goes after those it does),
// and its entry when one places it. The checksum of an archive file's entry counts only
// while the file is still as indexed.
struct member_place {
  std::tuple<int, int, std::int64_t, std::string> key;
  std::optional<catalogued_member> member;
};

member_place place_of(const restore_request& r, const volume_table* table, catalogue* db) {
  if (table != nullptr && db != nullptr) {
    try {
      auto parts = table->parts(r.volume);
      for (std::size_t i = 0; i < parts.size(); ++i) {
        const volume& v = *parts[i];
        auto cv = db->find_volume(v.number, volume_place(v));
        if (!cv) continue;
        auto m = db->find_member(cv->id, fold_member_name(wanted_member(r.source, v.root)));
        if (!m) continue;
        if ((!v.archive.empty() && !archive_as_indexed(v, where_of(*table, v), *cv)) ||
            !checksum_usable(*m))
          m.reset();
        return {{r.volume, static_cast<int>(i), m ? m->header_offset : 0, r.dest}, m};
      }
    } catch (const error&) {
      // Its restore will say what is wrong.
    }
  }
  return {{r.volume, 1 << 20, 0, r.dest}, std::nullopt};
}

// Whether a restore's failure is the file's own (it is not on the volume as asked, or what
// the volume holds of it is damaged): that request fails. Any other is the batch's (the
// table, a drive, the restore folder, the room), and the request waits.
bool files_own_fault(const error& e) {
  return e.is_damage() || e.code() == status::not_found || e.code() == status::not_regular || e.code() == status::usage;
}

// What came of one file for its requests.
struct fetched {
  enum { restored, failed, waits } how = restored;
  std::string why;
};

// A temporary of the batch beside a restore folder's file: ".NAME.TAPE-REQUESTS-".
bool is_comparison_stem(std::string_view stem) { return stem.size() > 16 && stem.front() == '.' && stem.ends_with(".TAPE-REQUESTS-"); }

bool same_content(const std::string& a, const std::string& b) {
  std::string sa, sb;
  std::int64_t la = 0, lb = 0;
  return file_checksum(a, sa, la) && file_checksum(b, sb, lb) && la == lb && sa == sb;
}

// How the requests of a batch ended.
struct tally {
  std::size_t restored = 0, failed = 0, waits = 0;
};

class batch {
 public:
  batch(settings s, const std::string& program) : s_(std::move(s)), program_(program) {}

  // Restores what the waiting requests ask for, marks each and logs it; throws the status
  // that tells the sysop what was left.
  void run(std::vector<restore_request>& requests);

 private:
  void check_before_any_tape(const std::vector<restore_request*>& todo);
  void load_table_and_catalogue();
  void order_by_volume(std::vector<restore_request*>& todo);
  void take(const std::vector<restore_request*>& group, tally& done);
  std::string area_trouble(const restore_request& r);
  fetched fetch(const restore_request& r, const member_place& place);
  fetched restore_file(const restore_request& r, const std::string& dest, bool comparing);
  bool finish(restore_request& r);
  bool log_line(restore_request& r);
  void save(restore_request& r, const std::string& state, const std::string& reason = "");

  settings s_;
  std::string program_;
  std::optional<volume_table> table_;
  std::unique_ptr<catalogue> db_;
  std::map<std::string, std::string> areas_;  // a restore folder (upper case) and what keeps it from use
  std::map<const restore_request*, member_place> places_;  // where each request's member lies
  bool header_written_ = false;
};

void batch::save(restore_request& r, const std::string& state, const std::string& reason) {
  r.state = state;
  r.reason = reason;
  std::string why;
  if (!save_request(r, why))
    throw error(status::left_pending, "the request " + r.file + " cannot be saved: " + why +
                                          ": it and the requests after it wait for the next batch");
}

// Why the area of a request cannot take its file now, checked before any of its files is
// read: its drive, its restore folder, its disk listing. Said once an area.
std::string batch::area_trouble(const restore_request& r) {
  const std::string folder_dos = r.dest.substr(0, r.dest.size() - r.name.size());
  const std::string key = upper(folder_dos + "\n" + (r.add_to_listing ? r.disk_listing : ""));
  if (auto known = areas_.find(key); known != areas_.end()) return known->second;
  const std::string area = "area " + std::to_string(r.area);
  std::string trouble = dos::drive_trouble(r.dest);
  if (!trouble.empty()) trouble = area + ": " + trouble;
  std::string host = dos::host_path(r.dest);
  std::string folder = folder_of(host);
  if (trouble.empty() && !is_folder(folder))
    trouble = area + ": its restore folder " + folder_dos + " (" + folder +
              ") does not exist: make it, or fix Restore Files To Path [rest_path] in velkcfg";
  if (trouble.empty())
    if (std::string why = write_trouble(folder); !why.empty())
      trouble = area + ": its restore folder " + folder_dos + " (" + folder + ") cannot be written: " + why;
  if (trouble.empty() && r.add_to_listing)
    if (std::string why = write_trouble(dos::host_path(r.disk_listing)); !why.empty())
      trouble = area + ": its disk listing " + r.disk_listing + " (" + dos::host_path(r.disk_listing) +
                ") cannot be written: " + why;
  // Each file's line is added after a look at the listing: one that cannot be read (a
  // folder, an unreadable file) would stop the batch after the tape was read.
  if (trouble.empty() && r.add_to_listing) {
    try {
      read_listing(dos::host_path(r.disk_listing), "File Name To Update");
    } catch (const error& e) {
      trouble = area + ": " + e.what();
    }
  }
  if (!trouble.empty()) say(stdout, "%s: its requests wait for the next batch", trouble.c_str());
  areas_[key] = trouble;
  return trouble;
}

fetched batch::restore_file(const restore_request& r, const std::string& dest, bool comparing) {
  command_line c;
  c.source = r.source;
  c.dest = dest;
  c.overwrite = true;
  c.volume = r.volume;
  try {
    restored got = restore(c, program_);
    if (!comparing) say(stdout, "%s restored (%lld bytes)", r.dest.c_str(), static_cast<long long>(got.bytes));
    return {};
  } catch (const error& e) {
    say(stdout, "%s", e.what());
    if (files_own_fault(e)) return {fetched::failed, e.what()};
    return {fetched::waits, e.what()};
  }
}

// Brings the file of a request to its restore folder, unless it lies there already.
fetched batch::fetch(const restore_request& r, const member_place& place) {
  const std::string host = dos::host_path(r.dest);
  const std::string folder = folder_of(host);
  struct stat st {};
  if (::lstat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    // Put back by the sysop, or by another restore: taken as restored only once it is
    // proved the member, and never replaced.
    bool same = false;
    if (place.member) {
      std::string sum;
      std::int64_t length = 0;
      same = file_checksum(host, sum, length) && length == place.member->size && sum == place.member->checksum;
      if (same) say(stdout, "%s (%s) is in the restore folder already, as catalogued: not read again", r.dest.c_str(), host.c_str());
    } else {
      // Without an entry to prove it, the member is read beside it and compared.
      host::sweep_leftovers(folder, is_comparison_stem, host::temporary_kind::file);
      std::string beside = folder + "/" + host::temporary_name("." + r.name + ".TAPE-REQUESTS-");
      say(stdout, "%s (%s) is in the restore folder already: reading %s to compare", r.dest.c_str(), host.c_str(), r.name.c_str());
      fetched read = restore_file(r, beside, true);
      same = read.how == fetched::restored && same_content(beside, host);
      ::unlink(beside.c_str());
      if (read.how != fetched::restored) return read;
      if (same) say(stdout, "%s is the file on the volume: kept as it is", r.dest.c_str());
    }
    if (same) return {};
    std::string why = "a different " + r.name + " lies in the restore folder already, and was kept";
    say(stdout, "area %d: %s (%s) differs from %s on volume %d: it was kept, and the requests for it failed; compare "
                "them, and remove the one in the restore folder if the volume's is wanted",
        r.area, r.dest.c_str(), host.c_str(), r.name.c_str(), r.volume);
    return {fetched::failed, why};
  }
  // Room for the file, when the catalogue tells its size: one that does not fit waits, and
  // the files after it go on where they fit.
  struct statvfs fs {};
  if (place.member && ::statvfs(folder.c_str(), &fs) == 0) {
    std::int64_t free_bytes = static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
    if (place.member->size > free_bytes) {
      std::string why = r.name + " needs " + std::to_string(place.member->size) + " bytes and the disk of the restore folder " +
                        folder + " has " + std::to_string(free_bytes) + " free: free some room there";
      say(stdout, "%s: it waits for the next batch", why.c_str());
      return {fetched::waits, why};
    }
  }
  return restore_file(r, r.dest, false);
}

// The activity log gains the request's line once: a batch killed after writing it, before
// the request said so, finds it there after the size the log had before.
bool batch::log_line(restore_request& r) {
  const std::string host = dos::host_path(s_.log);
  const std::string line = log_request_entry(r.name, r.caller);
  if (r.state != "logging") {
    struct stat st {};
    r.log_at = ::stat(host.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
    save(r, "logging");
    test_point("logging");
  }
  host::whole_file log = host::read_file(host);
  std::string written = line.substr(0, line.size() - 1) + "\r\n";
  std::size_t from = log.bytes.size() >= static_cast<std::size_t>(r.log_at) ? static_cast<std::size_t>(r.log_at) : 0;
  if (log.error == 0 && log.bytes.find(written, from) != std::string::npos) return true;
  std::string text = header_written_ ? line : log_session_header(log_date_text(), "TAPE REQUESTS") + line;
  if (!dos::append_text(s_.log, text)) {
    say(stdout, "the activity log %s (%s) cannot be written: %s: %s restored for %s waits to be logged by the next batch",
        s_.log.c_str(), host.c_str(), std::strerror(errno), r.name.c_str(), r.caller.c_str());
    return false;
  }
  header_written_ = true;
  test_point("logged");
  return true;
}

// The steps after the file came back, each once: the disk listing's line, the log's, done.
bool batch::finish(restore_request& r) {
  if (r.state == "pending") {
    save(r, "restored");
    test_point("restored");
  }
  std::string listing;
  if (r.state == "restored" && r.add_to_listing) {
    try {
      listing = read_listing(dos::host_path(r.disk_listing), "File Name To Update");
    } catch (const error& e) {
      say(stdout, "area %d: %s: the line of %s waits for the next batch", r.area, e.what(), r.name.c_str());
      return false;
    }
  }
  if (r.state == "restored" && r.add_to_listing && !file_line(listing, r.name)) {
    if (!dos::append_lines(r.disk_listing, r.listing_text + "\n")) {
      say(stdout, "area %d: its disk listing %s (%s) cannot be appended to: %s: the line of %s waits for the next batch",
          r.area, r.disk_listing.c_str(), dos::host_path(r.disk_listing).c_str(), std::strerror(errno), r.name.c_str());
      return false;
    }
    test_point("listed");
  }
  if (!s_.log.empty() && !log_line(r)) return false;
  save(r, "done");
  test_point("done");
  return true;
}

// What every request needs is checked before any tape is touched: its file can be saved,
// and the activity log written.
void batch::check_before_any_tape(const std::vector<restore_request*>& todo) {
  for (auto* r : todo) {
    host::save_report can = host::check_replace(r->file);
    if (!can.ok()) batch_trouble("the request " + r->file + " cannot be saved: " + can.message());
  }
  if (s_.log.empty()) return;
  if (std::string trouble = dos::drive_trouble(s_.log); !trouble.empty())
    batch_trouble(trouble + ", so the activity log " + s_.log + " cannot be written");
  if (std::string why = write_trouble(dos::host_path(s_.log)); !why.empty())
    batch_trouble("the activity log " + s_.log + " (" + dos::host_path(s_.log) + ") cannot be written: " + why +
                  "; TAPE REQUESTS logs each file there as the door does (Path To Log File, Name Of Log File in velkcfg)");
}

void batch::load_table_and_catalogue() {
  try {
    table_ = load_volume_table(program_);
  } catch (const error& e) {
    batch_trouble(e.what());
  }
  db_ = open_catalogue_for_reading(catalogue_path(*table_), stdout, "the requests are restored in the order they came");
}

// The requests by volume, and on a volume in the order the catalogue places their members.
void batch::order_by_volume(std::vector<restore_request*>& todo) {
  for (auto* r : todo) places_[r] = place_of(*r, &*table_, db_.get());
  std::stable_sort(todo.begin(), todo.end(),
                   [&](restore_request* a, restore_request* b) { return places_[a].key < places_[b].key; });
}

// The requests of one file, however many callers asked: one restore, each then marked.
void batch::take(const std::vector<restore_request*>& group, tally& done) {
  if (!area_trouble(*group.front()).empty()) {
    done.waits += group.size();
    return;
  }
  // A batch cut off after the restore has the file back; a look at the disk proves it (the
  // file may have gone since: it is fetched again).
  bool back = std::any_of(group.begin(), group.end(), [](restore_request* r) { return r->state != "pending"; }) &&
              is_file(dos::host_path(group.front()->dest));
  fetched got;
  if (!back) got = fetch(*group.front(), places_[group.front()]);
  for (restore_request* r : group) {
    if (got.how == fetched::waits) {
      ++done.waits;
    } else if (got.how == fetched::failed) {
      save(*r, "failed", got.why);
      ++done.failed;
    } else if (finish(*r)) {
      ++done.restored;
    } else {
      ++done.waits;
    }
  }
}

// The waiting requests of one file lie together once ordered: runs of the same DEST.
std::vector<std::vector<restore_request*>> by_file(const std::vector<restore_request*>& todo) {
  std::vector<std::vector<restore_request*>> groups;
  for (restore_request* r : todo) {
    if (groups.empty() || upper(dos::host_path(groups.back().front()->dest)) != upper(dos::host_path(r->dest)))
      groups.emplace_back();
    groups.back().push_back(r);
  }
  return groups;
}

void batch::run(std::vector<restore_request>& requests) {
  std::vector<restore_request*> todo;
  for (auto& r : requests)
    if (waiting(r)) todo.push_back(&r);
  check_before_any_tape(todo);
  load_table_and_catalogue();
  order_by_volume(todo);
  tally done;
  for (const auto& group : by_file(todo)) take(group, done);
  say(stdout, "%s: %zu restored, %zu failed, %zu waiting for the next batch (the callers are told at their next call)",
      counted(todo.size(), "request", "requests").c_str(), done.restored, done.failed, done.waits);
  if (done.waits > 0)
    throw error(status::left_pending,
                counted(done.waits, "request waits", "requests wait") + " for the next batch: fix what is said above");
  if (done.failed > 0)
    throw error(status::some_failed, counted(done.failed, "request", "requests") +
                                         " failed for the file's own trouble (each said above): the callers are told to ask the sysop");
}

// The requests folder taken for this batch: it can be written (each request is marked
// there), no other batch holds it, and what a killed batch left there is swept.
void take_folder(const std::string& folder, std::optional<batch_lock>& lock) {
  if (std::string why = write_trouble(folder); !why.empty())
    batch_trouble("the requests folder " + folder + " cannot be written: " + why +
                  "; TAPE REQUESTS marks each request there done or failed");
  try {
    lock.emplace(folder + "/" + kLockName, "TAPE REQUESTS on " + folder);
  } catch (const error& e) {
    if (e.code() == status::busy) throw;
    batch_trouble(e.what());
  }
  sweep_request_leftovers(folder);
}

}  // namespace

void run_requests(const command_line& args, const std::string& program) {
  settings s = load_settings();
  if (!is_folder(s.folder)) {
    say(stdout, "no restore requests waiting in %s (no such folder yet: the door makes it with the first request)", s.folder.c_str());
    return;
  }
  if (args.list_requests) {
    list_pending(read_requests(s.folder));
    return;
  }
  std::optional<batch_lock> lock;
  take_folder(s.folder, lock);
  std::vector<restore_request> requests = read_requests(s.folder);
  if (std::none_of(requests.begin(), requests.end(), waiting)) {
    say(stdout, "no restore requests waiting in %s", s.folder.c_str());
    return;
  }
  batch(std::move(s), program).run(requests);
}

}  // namespace tape
