// browse_bench [FILES]: what a listing browse costs as the restore directory grows. The
// browser indexes the restore directory once per browse and then answers every DISK/TAPE
// question from the index, so the cost of paging must stay flat from 10 files to 100,000,
// and the index must cost little beyond a bare read of the folder's entries. Figures are
// medians of several runs, with `grep -F` over the same listing, run in this process tree,
// as the yardstick.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "dos_dir.h"
#include "listing_rules.h"

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

extern char** environ;

namespace {

constexpr int kListingFiles = 2000;
constexpr int kRuns = 7;

template <typename F>
double median_ms(F&& f) {
  std::vector<double> t;
  for (int i = 0; i < kRuns; ++i) {
    auto start = clock_type::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

std::string name_of(int i) { return "FILE" + std::to_string(i) + ".ZIP"; }

void make_listing(const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < kListingFiles; ++i) {
    if (i % 10 == 0) out << "  --- comment line " << i << " ---\r\n";
    out << name_of(i) << "   " << (i * 37 % 100000) << "  01-01-93  A file kept on tape, number " << i
        << "\r\n";
  }
}

void make_restore_dir(const fs::path& dir, int files) {
  fs::create_directories(dir);
  for (int i = 0; i < files; ++i) {
    // Every 20th listed file is restored; the rest are other files of the folder.
    std::string n = i % 20 == 0 && i / 20 < kListingFiles ? name_of(i / 20) : "OTHER" + std::to_string(i) + ".DAT";
    std::ofstream(dir / n).put('x');
  }
}

// What the browser does for the data of every page: read, apply the reading rules, look
// the file up. Returns the files found on disk so the work cannot be optimised away.
int page_through(const fs::path& listing, const dos::dir_index& index) {
  dos::block_reader reader;
  reader.open(listing.string());
  int on_disk = 0;
  listing_line line;
  while (next_listing_line(reader, kBrowserReading, line)) {
    if (line.kind == line_kind::file && index.contains(line.upper_name())) ++on_disk;
  }
  return on_disk;
}

double grep_ms(const fs::path& listing) {
  return median_ms([&] {
    pid_t pid;
    std::string file = listing.string();
    const char* argv[] = {"grep", "-F", "-c", "ZIP", file.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid, "grep", &actions, nullptr, const_cast<char**>(argv), environ) == 0) {
      int status;
      waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
  });
}

}  // namespace

int main(int argc, char** argv) {
  int largest = argc > 1 ? std::atoi(argv[1]) : 100000;
  fs::path root = fs::temp_directory_path() / ("velk_browse_bench_" + std::to_string(::getpid()));
  fs::create_directories(root);
  fs::path listing = root / "FILES.BBS";
  make_listing(listing);
  int pages = (kListingFiles + kListingFiles / 10 + 19) / 20;
  double grep = grep_ms(listing);

  std::printf("listing: %d file lines, %d pages; grep -F over it: %.2f ms\n", kListingFiles, pages, grep);
  std::printf("%10s %12s %12s %8s %14s %14s %12s\n", "restore", "read (ms)", "index (ms)", "/read", "paging (ms)",
              "per page (us)", "paging/grep");
  for (int files : {10, 1000, largest}) {
    fs::path dir = root / ("R" + std::to_string(files));
    make_restore_dir(dir, files);
    std::string dos_dir = dir.string() + "/";
    double read_ms = median_ms([&] {
      if (DIR* d = ::opendir(dir.c_str())) {
        while (::readdir(d) != nullptr) {
        }
        ::closedir(d);
      }
    });
    double index_ms = median_ms([&] { dos::dir_index index(dos_dir); });
    dos::dir_index index(dos_dir);
    int hits = 0;
    double paging = median_ms([&] { hits = page_through(listing, index); });
    std::printf("%10d %12.2f %12.2f %8.2f %14.2f %14.1f %12.2f   (%d on disk)\n", files, read_ms, index_ms,
                index_ms / read_ms, paging, paging * 1000.0 / pages, paging / grep, hits);
  }
  fs::remove_all(root);
  return 0;
}
