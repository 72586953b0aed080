// Restore requests, with VELK_RESTORE_REQUESTS=1: outside the restore hours a caller may keep
// the queued files as requests, which TAPE REQUESTS restores when the hours begin; at the
// caller's next call the door tells what came back and what could not, and puts what came
// back in the download queue. With the setting off the door's screens are as they always
// were.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

#include "door.h"
#include "dos_time.h"
#include "doorkit/opendoor.h"
#include "restore_request.h"

namespace {

constexpr const char* kAnyKey = "@\x0F\n\r\n\r Any Key To Continue [@\x0A\xFE@\x0F]";

std::string now_text() {
  std::tm now = dos::local_now();
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday,
                now.tm_hour, now.tm_min);
  return text;
}

restore_request request_for(const restore_slot& s) {
  restore_request r;
  r.caller = UserName;
  r.node = od_control.node;
  r.area = s.area + 1;
  r.name = s.name;
  r.source = std::string(s.tape_path) + s.name;
  r.dest = std::string(s.rest_path) + s.name;
  r.volume = s.volume;
  r.add_to_listing = flag_on(s.files);
  r.disk_listing = std::string(s.rest_path) + s.write_bbs;
  r.listing_text = s.desc;
  r.requested_at = now_text();
  return r;
}

}  // namespace

bool restore_requests_on() {
  const char* set = std::getenv("VELK_RESTORE_REQUESTS");
  return set != nullptr && std::strcmp(set, "1") == 0;
}

bool offer_restore_requests() {
  restore_queue_view queue = restore_queue();
  if (!restore_requests_on() || queue.empty()) return false;
  od_clear_keybuffer();
  od_printf("@\x0F\n\r\n\r Restore Them For Your Next Call? [@\x0AY@\x0F/n]");
  if (!answer_yes()) return true;
  std::string folder = requests_folder(file.log_path);
  for (int i = 0; i < queue.size(); ++i) {
    bool already = false;
    std::string why;
    if (!write_request(folder, request_for(queue[i]), already, why)) {
      od_sysop_message(("cannot keep the restore request for " + std::string(queue[i].name) + ": " + why +
                        ": check the requests folder (VELK_RESTORE_REQUESTS_DIR, else REQUESTS in Activity Log Path)")
                           .c_str());
      od_printf("@\x0C\n\r\n\r %s Could Not Be Requested, Please Tell The Sysop!", queue[i].name);
      od_printf("%s", kAnyKey);
      od_get_key(true);
      return true;  // the queue stays, so nothing the caller asked for is lost
    }
  }
  queue.clear();
  od_printf("@\x0A\n\r\n\r Requested: They Will Be Restored For Your Next Call.");
  od_printf("%s", kAnyKey);
  od_get_key(true);
  return true;
}

void tell_restore_requests() {
  if (!restore_requests_on()) return;
  std::vector<restore_request> told;
  for (auto& r : read_requests(requests_folder(file.log_path)))
    if (r.caller == UserName && (r.state == "done" || r.state == "failed")) told.push_back(r);
  if (told.empty()) return;
  od_clr_scr();
  od_printf("@\x0F\n\r\n\r Restored For You Since Your Last Call:\n\r\n\r");
  download_queue_view downloads = download_queue();
  for (const auto& r : told) {
    if (r.state == "failed") {
      od_printf("@\x0C %s@\x0F Could Not Be Restored, Please Tell The Sysop!\n\r", r.name.c_str());
      continue;
    }
    od_printf("@\x0E %s@\x0F Restored!\n\r", r.name.c_str());
    // Into the download queue while it has room; the rest show as DISK in the listing.
    if (DSZ == 1)
      downloads.push([&](int slot) {
        set_text(dl_slot[slot].name, r.name.c_str());
        set_text(dl_slot[slot].rest_path, r.dest.substr(0, r.dest.size() - r.name.size()).c_str());
      });
  }
  od_printf("%s", kAnyKey);
  od_get_key(true);
  for (const auto& r : told) ::unlink(r.file.c_str());
}
