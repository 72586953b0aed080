// archive_bench [--cores N] [FOLDER]: the part TAPE ARCHIVE writes (write_part) against GNU
// tar writing the same files, 2,000 text-like files making 1 GiB, warm page cache,
// alternated A B A B, best of 3, on N cores (4 unless told): the first N this process may
// run on, so `taskset -c 8-11 archive_bench` chooses which. tar's children (gzip) run there
// too.
//   - a gzip part on every core against `tar -czf` (one gzip); goal: at most 1.0, with the
//     read-back the command does after writing, which is not here yet: "write only";
//   - a plain part against `tar -cf`.
// write_part flushes its part (fsync) and tar does not: tar's output is flushed after it,
// timed apart, and both ratios are shown. Then, as an estimate of the read-back, the gzip
// part read whole with TAPE's volume reader and a checksum of every member.
// Then the whole command, `TAPE ARCHIVE` of the 2,000 files of an area's restore folder into
// a gzip part and into a plain one (written, read back and checked, catalogued, the table
// and listings changed, the files removed) against `tar -czf` and `tar -cf` of the same
// files without any check (goals: at most 1.0 and 2.0), and the last member restored from
// the new gzip part through the catalogue (goal: at most 50 ms).
// The files are made in a temporary folder (under FOLDER, else $TMPDIR or /tmp) and removed
// at the end.
#include "bench_run.h"
#include "checksum.h"
#include "config_record.h"
#include "part_writer.h"
#include "tape_error.h"
#include "volume_reader.h"
#include "volume_source.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 2000;
constexpr std::size_t kTotal = std::size_t{1} << 30;
constexpr int kRuns = 3;

using clock_type = std::chrono::steady_clock;
double since(clock_type::time_point start) { return std::chrono::duration<double>(clock_type::now() - start).count(); }

// Keeps the first `cores` CPUs of those this process may use; false when there are fewer.
bool pin(int cores, std::string& which) {
  cpu_set_t allowed, chosen;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  CPU_ZERO(&chosen);
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &chosen);
      which += (taken++ ? "," : "") + std::to_string(cpu);
    }
  return taken == cores && ::sched_setaffinity(0, sizeof chosen, &chosen) == 0;
}

// Seconds of one run of a program (its output to /dev/null), negative when it failed; in
// `folder` with `env` added when given.
double run(const std::vector<std::string>& words, const std::string& folder = "", const std::vector<std::string>& env = {}) {
  return bench_run::timed({words, env, "", folder});
}

// Files removed before a timed run are let go of here, untimed: where the file system
// discards freed blocks (mount option discard), the next fsync waits for that, and only
// TAPE's runs fsync, so they alone would pay for what the bench removed before them.
void settle() { run({"sync"}); }

double flush(const fs::path& file) {
  auto start = clock_type::now();
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) return -1;
  ::close(fd);
  return since(start);
}

// Seconds of write_part into a new file, negative when it failed.
double write(const fs::path& out, const std::vector<tape::part_file>& files, tape::part_compression c) {
  fs::remove(out);
  settle();
  auto start = clock_type::now();
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  try {
    tape::write_part({fd, false, 10240, "the bench's part (" + out.string() + ")"}, files, c);
  } catch (const tape::error& e) {
    std::fprintf(stderr, "archive_bench: %s\n", e.what());
    ::close(fd);
    return -1;
  }
  ::close(fd);
  return since(start);
}

// Seconds of reading a gzip part whole, every member's checksum taken, as a read-back would.
double read_back(const fs::path& part) {
  auto start = clock_type::now();
  int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  try {
    tape::file_source raw(fd, part.string());
    tape::volume_reader reader(raw, &raw, tape::compression::gzip, part.string());
    tape::volume_entry e;
    int members = 0;
    while (reader.next(e)) {
      tape::checksum sum;
      reader.read_data([&](const char* data, std::size_t size, std::int64_t offset) { sum.add(data, size, offset); });
      sum.digest(e.size);
      ++members;
    }
    reader.read_to_end();
    if (members != kFiles) throw tape::error(tape::status::device, "members missing");
  } catch (const tape::error& e) {
    std::fprintf(stderr, "archive_bench: %s\n", e.what());
    ::close(fd);
    return -1;
  }
  ::close(fd);
  return since(start);
}

// A BBS of one area whose restore folder holds the files (hard links to the sources, made
// anew before each run), its volume 1 with a first part, and the table beside it.
struct area_tree {
  fs::path root;
  std::vector<std::string> env;
  area_tree(const fs::path& at) : root(at) {
    fs::create_directories(root / "c" / "R1");
    fs::create_directories(root / "c" / "L1");
    config_record rec{};
    set_defaults(rec);
    set_text(rec.area_name[0], "Bench");
    set_text(rec.area_path[0], "C:\\L1\\");
    set_text(rec.tape_path[0], "C:\\T1\\");
    set_text(rec.rest_path[0], "C:\\R1\\");
    set_text(rec.write_bbs[0], "DISK1.BBS");
    rec.volumn_number[0] = 1;
    write_velk_file(rec, (root / kVelkFileName).string());
    env = {"VELK_DRIVE_C=" + (root / "c").string(), "VELK_TAPE_VOLUMES=" + (root / "volumes").string()};
  }
  // The files back in the restore folder, the table with its first part only.
  void reset(const std::vector<tape::part_file>& files) {
    for (const auto& e : fs::directory_iterator(root))
      if (e.path().filename().string().rfind("part", 0) == 0 || e.path().filename() == "catalogue.db") fs::remove(e.path());
    std::ofstream(root / "volumes") << "1 archive=first.tar root=C:\\T1\\\n";
    fs::remove_all(root / "c" / "R1");
    fs::create_directories(root / "c" / "R1");
    std::ofstream(root / "c" / "L1" / "FILES.BBS") << "";
    for (std::size_t i = 0; i < files.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "F%04zu.BIN", i + 1);
      fs::create_hard_link(files[i].path, root / "c" / "R1" / name);
    }
  }
  double archive(const std::string& part) {
    return run({TAPE_PATH, "ARCHIVE", "/A=1", "/DAYS=0", "/TO=archive=" + part}, root.string(), env);
  }
  double restore_last() {
    return run({TAPE_PATH, "RESTORE", "C:\\T1\\F2000.BIN", (root / "back.bin").string(), "/O/V=1"}, root.string(), env);
  }
};

struct best {
  double t = -1;
  void take(double x, bool& ok) {
    if (x < 0) ok = false;
    else if (t < 0 || x < t) t = x;
  }
};

}  // namespace

int main(int argc, char** argv) {
  int cores = 4;
  fs::path base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--cores" && i + 1 < argc) cores = std::atoi(argv[++i]);
    else if (a == "--help") {
      std::printf("usage: archive_bench [--cores N] [FOLDER]\n");
      return 0;
    } else base = a;
  }
  std::string cpus;
  if (cores < 1 || !pin(cores, cpus)) {
    std::fprintf(stderr, "archive_bench: this process may not run on %d cores: give fewer with --cores\n", cores);
    return 1;
  }
  struct statvfs vfs {};
  const std::size_t need = 3 * kTotal;  // the files, a plain tar twice over, the gzip parts
  if (::statvfs(base.c_str(), &vfs) != 0 || static_cast<std::size_t>(vfs.f_bavail) * vfs.f_frsize < need) {
    std::fprintf(stderr, "archive_bench: %s needs %zu MiB free: name another folder\n", base.c_str(), need >> 20);
    return 1;
  }
  std::string templ = (base / "archive_bench_XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) {
    std::perror("archive_bench: mkdtemp");
    return 1;
  }
  const fs::path dir = templ, src = dir / "src";
  fs::create_directories(src / "files");

  std::printf("making %d files of %zu bytes (1 GiB) ...\n", kFiles, kTotal / kFiles);
  std::fflush(stdout);
  std::vector<tape::part_file> files;
  std::string data;
  for (int i = 1; i <= kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "files/f%04d.bin", i);
    bench_run::fill_text(data, kTotal / kFiles, static_cast<unsigned>(i));
    std::ofstream(src / name, std::ios::binary) << data;
    files.push_back({(src / name).string(), name});
  }
  run({"sync"});  // so that no writeback of the files falls into a timed run

  const fs::path part_gz = dir / "part.tar.gz", tar_gz = dir / "tar.tar.gz", part = dir / "part.tar", tar = dir / "tar.tar";
  bool ok = true;
  best ours_gz, tar_czf, tar_czf_flush, ours, tar_cf, tar_cf_flush, back;
  for (int r = 0; r < kRuns; ++r) {
    ours_gz.take(write(part_gz, files, tape::part_compression::gzip), ok);
    fs::remove(tar_gz);
    settle();
    double t = run({"tar", "-czf", tar_gz.string(), "-C", src.string(), "files"});
    tar_czf.take(t, ok);
    tar_czf_flush.take(t < 0 ? t : t + flush(tar_gz), ok);
    ours.take(write(part, files, tape::part_compression::none), ok);
    fs::remove(tar);
    settle();
    t = run({"tar", "-cf", tar.string(), "-C", src.string(), "files"});
    tar_cf.take(t, ok);
    tar_cf_flush.take(t < 0 ? t : t + flush(tar), ok);
    back.take(read_back(part_gz), ok);
  }
  // The whole command against tar without any check.
  area_tree area(dir / "bbs");
  {
    std::vector<tape::part_file> first{files.front()};
    int fd = ::open((area.root / "first.tar").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    tape::write_part({fd, false, 10240, "the first part"}, first, tape::part_compression::none);
    ::close(fd);
  }
  // tar -cf taken again in turn with the plain command: on a virtual machine the first
  // touch of memory the kernel had not used yet costs about 2 s a GiB of page cache, and
  // which run meets it depends on what ran before and what it left, so the two are timed
  // side by side, each after the other's output is gone.
  best archive_gz, archive_plain, restore_gz, tar_cf_beside;
  for (int r = 0; r < kRuns; ++r) {
    area.reset(files);
    settle();
    archive_gz.take(area.archive("part.tar.gz"), ok);
    for (int i = 0; i < 3; ++i) restore_gz.take(area.restore_last(), ok);
    // Each of the two starts with the other's output removed, so both find the same memory free.
    area.reset(files);
    fs::remove(tar);
    settle();
    archive_plain.take(area.archive("part.tar"), ok);
    area.reset(files);
    settle();
    tar_cf_beside.take(run({"tar", "-cf", tar.string(), "-C", src.string(), "files"}), ok);
  }
  if (!ok) {
    std::fprintf(stderr, "archive_bench: a run failed\n");
    fs::remove_all(dir);
    return 1;
  }
  std::printf("on %d cores (CPUs %s), best of %d, alternated; write_part flushes its part, tar does not\n", cores,
              cpus.c_str(), kRuns);
  std::printf("gzip, write only: write_part %.2f s, tar -czf %.2f s (%.2f s with a flush after): %.2f of tar -czf, "
              "%.2f of tar -czf and its flush\n",
              ours_gz.t, tar_czf.t, tar_czf_flush.t, ours_gz.t / tar_czf.t, ours_gz.t / tar_czf_flush.t);
  std::printf("  sizes: the part %.1f MiB, tar -czf's %.1f MiB\n", fs::file_size(part_gz) / 1048576.0,
              fs::file_size(tar_gz) / 1048576.0);
  std::printf("  read-back estimate (the part read whole with every member's checksum): %.2f s; write and read-back "
              "%.2f of tar -czf (goal 1.00 or less: %s)\n",
              back.t, (ours_gz.t + back.t) / tar_czf.t, ours_gz.t + back.t <= tar_czf.t ? "ok" : "MISSED");
  std::printf("plain, write only: write_part %.2f s, tar -cf %.2f s (%.2f s with a flush after): %.2f of tar -cf, "
              "%.2f of tar -cf and its flush\n",
              ours.t, tar_cf.t, tar_cf_flush.t, ours.t / tar_cf.t, ours.t / tar_cf_flush.t);
  std::printf("TAPE ARCHIVE, the whole command (written, read back and checked, catalogued, table, listings, files "
              "removed):\n");
  std::printf("  gzip part %.2f s: %.2f of tar -czf without any check (goal 1.00 or less: %s)\n", archive_gz.t,
              archive_gz.t / tar_czf.t, archive_gz.t <= tar_czf.t ? "ok" : "MISSED");
  std::printf("  plain part %.2f s: %.2f of tar -cf without any check, timed in turn with it (%.2f s) (goal 2.00 or "
              "less: %s)\n",
              archive_plain.t, archive_plain.t / tar_cf_beside.t, tar_cf_beside.t,
              archive_plain.t <= 2 * tar_cf_beside.t ? "ok" : "MISSED");
  std::printf("  the last member restored from the new gzip part: %.1f ms (goal 50 ms: %s)\n", restore_gz.t * 1000,
              restore_gz.t <= 0.050 ? "ok" : "MISSED");
  fs::remove_all(dir);
  return 0;
}
