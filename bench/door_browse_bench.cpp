// door_browse_bench [--door PROGRAM] [FILES]: the real door (PROGRAM, default the one built
// beside this bench), played through the caller harness, pages
// through a 2,000-file listing while the area's restore directory holds 10 files and
// FILES files (default 100,000), the two browses taking turns over several rounds. The
// first page carries the one scan of the restore directory: it is set against a bare read
// of that folder's entries (opendir and readdir, in this process, warm). The pages after it
// (each timed on its own, the median taken) must cost the same in both trees; the last key,
// which ends the browse and lets the index go, is shown apart. Figures are medians; the
// door's peak memory comes last.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "caller_harness.h"
#include "config_record.h"

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr int kListingFiles = 2000;
constexpr int kRounds = 7;

double ms_since(clock_type::time_point t) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - t).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A BBS whose one area lists kListingFiles files and restores into a folder of `restore_files`.
struct tree {
  explicit tree(int restore_files) : files(restore_files) {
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
    restore = bbs.make_dir("drive_c/R");
    for (int i = 0; i < restore_files; ++i)
      std::ofstream(fs::path(restore) / (i % 50 == 0 ? "FILE" + std::to_string(i / 50) + ".ZIP" : "OTHER" + std::to_string(i)))
          .put('x');
    harness::caller_data who;
    bbs.write("node1/DOOR.SYS", harness::door_sys(who));
  }
  harness::temp_tree bbs{"bbs"};
  std::string restore;
  int files;
};

// The folder's entries read and nothing else: what marking DISK or TAPE cannot do without.
double folder_read_ms(const std::string& folder) {
  auto start = clock_type::now();
  std::size_t names = 0;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) names += e->d_name[0] != '.';
    ::closedir(d);
  }
  double ms = ms_since(start);
  if (names == 0) std::abort();
  return ms;
}

struct browse_result {
  double first_page;
  double later_page;  // the median of the pages after the first
  double leaving;     // the last key to the menu: the end prompt answered, the index let go
  int pages;
  long peak_kb;
};

long peak_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

browse_result browse(const tree& t, const std::string& program) {
  harness::launch how;
  how.program = program;
  how.args = {t.bbs.path("node1")};
  how.env = {"VELK_PAUSE_SCALE=0"};
  how.cwd = t.bbs.root();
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
  browse_result out{0, 0, 0, 0, 0};
  c.clear_received();
  auto start = clock_type::now();
  c.type("L");
  c.wait_until(prompt_or_menu, 60000);
  out.first_page = ms_since(start);
  std::vector<double> pages;
  for (;;) {
    bool menu = c.received().find("CURRENT FILE AREA: ") != std::string::npos;
    if (menu) break;
    ++out.pages;
    c.clear_received();
    auto page = clock_type::now();
    c.type("\r");
    if (!c.wait_until(prompt_or_menu, 60000)) break;
    pages.push_back(ms_since(page));
  }
  if (pages.size() < 2) std::abort();
  out.leaving = pages.back();
  pages.pop_back();
  out.later_page = median(pages);
  out.peak_kb = peak_kb(c.pid());
  c.type("q");
  c.wait_exit(10000);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int largest = 100000;
  std::string program = VELKT200_PATH;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--door" && i + 1 < argc)
      program = fs::absolute(argv[++i]).string();
    else
      largest = std::atoi(argv[i]);
  }
  std::vector<std::unique_ptr<tree>> trees;
  trees.push_back(std::make_unique<tree>(10));
  trees.push_back(std::make_unique<tree>(largest));

  std::vector<std::vector<double>> first(2), later(2), leaving(2), read(2);
  std::vector<int> pages(2);
  std::vector<long> peak(2);
  for (int round = 0; round <= kRounds; ++round) {  // the first round warms the caches and is not counted
    for (std::size_t i = 0; i < trees.size(); ++i) {
      double r = folder_read_ms(trees[i]->restore);
      browse_result b = browse(*trees[i], program);
      if (round == 0) continue;
      read[i].push_back(r);
      first[i].push_back(b.first_page);
      later[i].push_back(b.later_page);
      leaving[i].push_back(b.leaving);
      pages[i] = b.pages;
      peak[i] = std::max(peak[i], b.peak_kb);
    }
  }

  std::printf("%10s %12s %16s %6s %16s %6s %14s %6s %10s\n", "restore", "folder read", "first page (ms)", "/read",
              "later page (ms)", "/10", "leaving (ms)", "pages", "peak (MB)");
  for (std::size_t i = 0; i < trees.size(); ++i)
    std::printf("%10d %12.2f %16.2f %6.2f %16.3f %6.2f %14.3f %6d %10.1f\n", trees[i]->files, median(read[i]),
                median(first[i]), median(first[i]) / median(read[i]), median(later[i]),
                median(later[i]) / median(later[0]), median(leaving[i]), pages[i], peak[i] / 1024.0);
  std::printf("first page, %d files against the folder's bare read: %.2fx\n", largest,
              median(first[1]) / median(read[1]));
  std::printf("later pages, %d files against 10: %.2fx\n", largest, median(later[1]) / median(later[0]));
  return 0;
}
