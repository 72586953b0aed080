/*
 * Loads the request records and either prints those still waiting or works through them as one
 * batch. The batch gives each request a sort key from the catalogue, orders the requests by it,
 * and takes neighbours with the same destination as one group. A group gets at most one call of
 * restore(), whose result is then applied to each of its requests. The state saved in a request's
 * own file carries progress from one run to the next.
 */
#include "tape_requests.h"

#include "catalogue.h"
#include "config_record.h"
#include "dos_path.h"
#include "dos_text.h"
#include "dos_time.h"
#include "listing_edit.h"
#include "restore_request.h"
#include "tape_error.h"
#include "tape_member.h"
#include "tape_restore.h"
#include "tape_say.h"
#include "tape_volume.h"
#include "volume_table.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>
#include <vector>

namespace tape {

namespace {

struct settings {
  std::string folder;  // the requests folder
  std::string log;     // the activity log, when it is written
};

settings load_settings() {
  config_record rec = door_config("REQUESTS");
  settings s;
  s.folder = requests_folder(rec.log_path);
  // An empty log means that no log is written; run_requests tests for that before each append.
  if (flag_on(rec.write_log)) s.log = std::string(rec.log_path) + rec.log_name;
  return s;
}

// "restored" still counts as waiting: the file is in place, but the request has not reached
// "done", so the next batch finishes its remaining steps.
bool waiting(const restore_request& r) { return r.state == "pending" || r.state == "restored"; }

// Where a request's member lies, for the order of the batch: its volume, then its part and
// place by the catalogue; a member the catalogue does not place goes after those it does.
using place_key = std::tuple<int, int, std::int64_t, std::string>;

place_key place_of(const restore_request& r, const volume_table* table, catalogue* db) {
  if (table != nullptr && db != nullptr) {
    try {
      auto parts = table->parts(r.volume);
      for (std::size_t i = 0; i < parts.size(); ++i) {
        auto cv = db->find_volume(parts[i]->number, volume_place(*parts[i]));
        if (!cv) continue;
        // The member path depends on the part's root, so it is worked out anew for each part; the
        // first part whose entry holds it gives the place.
        auto m = db->find_member(cv->id, fold_member_name(wanted_member(r.source, parts[i]->root)));
        if (m) return {r.volume, static_cast<int>(i), m->header_offset, r.dest};
      }
    } catch (const error&) {
      // Its restore will say what is wrong.
    }
  }
  // The tuple compares volume first, so an unplaced member of volume 3 gets part 1048576: after
  // volume 3's catalogued parts, yet before anything on volume 4.
  return {r.volume, 1 << 20, 0, r.dest};
}

std::string upper(std::string s) {
  // The cast matters because toupper is undefined for negative char values other than EOF.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A failed save throws past run_requests and ends the batch. Leaving out the reason clears an
// older one.
void save(restore_request& r, const std::string& state, const std::string& reason = "") {
  r.state = state;
  r.reason = reason;
  std::string why;
  if (!save_request(r, why)) throw error(status::write_error, "the request " + r.file + " cannot be saved: " + why);
}

std::string log_date() {
  static const char* const days[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
  static const char* const months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  std::tm now = dos::local_now();
  char text[64];
  // tm_year counts from 1900, so 124 gives 2024 and prints as 24.
  std::snprintf(text, sizeof text, "%s %02d %s %02d", days[now.tm_wday % 7], now.tm_mday, months[now.tm_mon % 12],
                (now.tm_year + 1900) % 100);
  return text;
}

void list_pending(const std::vector<restore_request>& requests) {
  int n = 0;
  for (const auto& r : requests) {
    if (!waiting(r)) continue;
    ++n;
    say(stdout, "%s for %s (node %d, area %d, volume %d), asked %s%s", r.name.c_str(), r.caller.c_str(), r.node, r.area,
        r.volume, r.requested_at.c_str(), r.state == "restored" ? ", restored, not yet listed" : "");
  }
  say(stdout, "%d request%s waiting", n, n == 1 ? "" : "s");
}

}  // namespace

void run_requests(const command_line& args, const std::string& program) {
  settings s = load_settings();
  std::vector<restore_request> requests = read_requests(s.folder);
  if (args.list_requests) {
    list_pending(requests);
    return;
  }
  std::vector<restore_request*> todo;
  for (auto& r : requests)
    if (waiting(r)) todo.push_back(&r);
  if (todo.empty()) {
    say(stdout, "no restore requests waiting in %s", s.folder.c_str());
    return;
  }

  std::optional<volume_table> table;
  std::unique_ptr<catalogue> db;
  try {
    table = load_volume_table(program);
    db = catalogue::open(catalogue_path(*table), false);
  } catch (const error&) {
    // Without them the order is the requests' own; each restore says what is wrong.
  }
  // Keys are computed once, before sorting, so comparisons need no catalogue lookups. They are
  // held by pointer into requests, which must not grow or move from here on.
  std::map<restore_request*, place_key> key;
  for (auto* r : todo) key[r] = place_of(*r, table ? &*table : nullptr, db.get());
  std::stable_sort(todo.begin(), todo.end(), [&](restore_request* a, restore_request* b) { return key[a] < key[b]; });

  if (!s.log.empty()) dos::append_text(s.log, "\n----------  " + log_date() + " VELK-TAPE 2.00 TAPE REQUESTS\n");
  int restored = 0, failed = 0;
  // One restore for every file asked for, however many callers asked.
  for (std::size_t i = 0; i < todo.size();) {
    std::size_t end = i;
    // Paths are compared as upper-case host paths, so spellings that differ only in case share a
    // group. The first comparison is with itself, so end always passes i.
    std::string dest = upper(dos::host_path(todo[i]->dest));
    while (end < todo.size() && upper(dos::host_path(todo[end]->dest)) == dest) ++end;
    bool ok = std::any_of(todo.begin() + static_cast<long>(i), todo.begin() + static_cast<long>(end),
                          [](restore_request* r) { return r->state == "restored"; });
    std::string reason;
    if (!ok) {
      command_line c;
      c.source = todo[i]->source;
      c.dest = todo[i]->dest;
      // Without this, a destination that already exists would be refused.
      c.overwrite = true;
      c.volume = todo[i]->volume;
      try {
        restore(c, program);
        ok = true;
      } catch (const error& e) {
        reason = e.what();
        say(stdout, "%s", e.what());
      }
    }
    for (std::size_t k = i; k < end; ++k) {
      restore_request& r = *todo[k];
      if (!ok) {
        // "failed" is not a waiting state, so later batches do not retry the request.
        save(r, "failed", reason);
        ++failed;
        continue;
      }
      // Saved before the listing and log are touched, so a batch stopped after this point resumes
      // without restoring the file again.
      if (r.state != "restored") save(r, "restored");
      // The disk listing gains the file's line once, as after a restore in the door.
      if (r.add_to_listing && !file_line(read_listing(dos::host_path(r.disk_listing), "File Name To Update"), r.name))
        dos::append_text(r.disk_listing, r.listing_text + "\n");
      if (!s.log.empty()) dos::append_text(s.log, "> REQUESTED  FILE " + r.name + " RESTORED FOR " + r.caller + "\n");
      save(r, "done");
      ++restored;
    }
    i = end;
  }
  // Counts are of requests, not files: three callers sharing one successful restore give 3
  // restored.
  say(stdout, "%zu request%s: %d restored, %d failed (the callers are told at their next call)", todo.size(),
      todo.size() == 1 ? "" : "s", restored, failed);
}

}  // namespace tape
