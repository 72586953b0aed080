// door_browse_bench [FILES]: the real door, played through the caller harness, pages
// through a 2,000-file listing while the area's restore directory holds 10 files and
// then FILES files (default 100,000). The first page carries the one scan of the restore
// directory; the pages after it must cost the same in both runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "caller_harness.h"
#include "config_record.h"

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr int kListingFiles = 2000;

double ms_since(clock_type::time_point t) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - t).count();
}

struct result {
  double first_page;
  double later_pages_each;
  int pages;
};

result browse(int restore_files) {
  harness::bbs_tree bbs;
  config_record rec;
  set_defaults(rec);
  set_text(rec.area_name[0], "Bench Area");
  set_text(rec.area_path[0], "C:\\L\\");
  set_text(rec.rest_path[0], "C:\\R\\");
  set_text(rec.write_log, "N");
  write_velk_file(rec, bbs.path(kVelkFileName));
  std::string listing;
  for (int i = 0; i < kListingFiles; ++i)
    listing += "FILE" + std::to_string(i) + ".ZIP   12345  01-01-93  A file kept on tape\r\n";
  bbs.write("drive_c/L/FILES.BBS", listing);
  fs::path r = bbs.make_dir("drive_c/R");
  for (int i = 0; i < restore_files; ++i)
    std::ofstream(r / (i % 50 == 0 ? "FILE" + std::to_string(i / 50) + ".ZIP" : "OTHER" + std::to_string(i))).put('x');
  harness::caller_data who;
  bbs.write("node1/DOOR.SYS", harness::door_sys(who));

  harness::launch how;
  how.program = VELKT200_PATH;
  how.args = {bbs.path("node1")};
  how.env = {"VELK_PAUSE_SCALE=0"};
  how.cwd = bbs.root();
  harness::caller c(how);
  c.wait_for("Any Key To Continue", 10000);
  c.type(" ");
  c.wait_for("CHOOSE AREA:", 10000);
  c.type("1\r");
  c.wait_for("CURRENT FILE AREA: Bench Area", 10000);

  auto prompt_or_menu = [&] {
    return c.received().find("]ag Files") != std::string::npos ||
           c.received().find("CURRENT FILE AREA: ") != std::string::npos;
  };
  result out{0, 0, 0};
  c.clear_received();
  auto start = clock_type::now();
  c.type("L");
  c.wait_until(prompt_or_menu, 60000);
  out.first_page = ms_since(start);
  auto later = clock_type::now();
  for (;;) {
    bool menu = c.received().find("CURRENT FILE AREA: ") != std::string::npos;
    if (menu) break;
    ++out.pages;
    c.clear_received();
    c.type("\r");
    if (!c.wait_until(prompt_or_menu, 60000)) break;
  }
  out.later_pages_each = ms_since(later) / std::max(1, out.pages - 1);
  c.type("q");
  c.wait_exit(10000);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int largest = argc > 1 ? std::atoi(argv[1]) : 100000;
  std::printf("%10s %16s %20s %8s\n", "restore", "first page (ms)", "each later page (ms)", "pages");
  std::vector<result> rs;
  for (int files : {10, largest}) {
    result r = browse(files);
    rs.push_back(r);
    std::printf("%10d %16.2f %20.3f %8d\n", files, r.first_page, r.later_pages_each, r.pages);
  }
  std::printf("later pages, %d files against 10: %.2fx\n", largest, rs[1].later_pages_each / rs[0].later_pages_each);
  return 0;
}
