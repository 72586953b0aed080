// tape_bench [FOLDER]: restoring the last of 2,000 members of a 1 GiB tar volume from an
// image file, uncompressed and gzip-compressed, against GNU tar and bsdtar extracting the
// same member from the same file in the same run. TAPE should be no slower than the faster
// of them: on an uncompressed image it must skip member data by seeking, not reading.
// Times are the best of a few runs on a warm page cache; the volumes are made in a temporary
// folder (under FOLDER, else $TMPDIR or /tmp) and removed afterwards.
#include <archive.h>
#include <archive_entry.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
extern char** environ;

namespace {

constexpr int kMembers = 2000;
constexpr std::size_t kVolumeBytes = std::size_t{1} << 30;
constexpr std::size_t kMemberBytes = kVolumeBytes / kMembers;
// Runs of each command; the best counts, since other work on the machine only adds time.
constexpr int kRunsPlain = 10;
constexpr int kRunsGzip = 3;

std::string member_name(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "files/f%04d.bin", i);
  return name;
}

// Text-like bytes (words from a small vocabulary) that gzip shrinks about threefold, so the
// compressed volume costs real inflating.
void fill(std::string& data, unsigned seed) {
  static const char* words[] = {"tape ", "volume ", "restore ", "caller ", "door ", "file ", "area ", "listing ",
                                "BBS ", "node ", "upload ", "ZMODEM ", "queue ", "sysop ", "disk ", "\r\n"};
  unsigned x = seed * 2654435761u + 1;
  data.clear();
  while (data.size() < kMemberBytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    data += words[x % 16];
    if (x % 7 == 0) data += std::to_string(x % 100000);
  }
  data.resize(kMemberBytes);
}

bool write_volume(const fs::path& path, const char* filter) {
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  if (filter != nullptr) archive_write_add_filter_by_name(a, filter);
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) {
    std::fprintf(stderr, "tape_bench: %s: %s\n", path.c_str(), archive_error_string(a));
    archive_write_free(a);
    return false;
  }
  std::string data;
  for (int i = 1; i <= kMembers; ++i) {
    fill(data, static_cast<unsigned>(i));
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, member_name(i).c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_entry_set_mtime(e, 946684800 + i, 0);
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
  bool ok = archive_write_close(a) == ARCHIVE_OK;
  archive_write_free(a);
  return ok;
}

struct times {
  double wall = -1;  // seconds; negative when the run failed
  double cpu = 0;    // user and system seconds
};

// Runs a command with its output discarded.
times timed(const std::vector<std::string>& words, const std::vector<std::string>& env_extra = {}) {
  std::vector<char*> argv;
  for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_text(env_extra);
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  times t;
  if (rc != 0) return t;
  int status = 0;
  rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto seconds = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; };
  t.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) t.wall = wall;
  return t;
}

// The fastest of a few runs; with `then`, each run is the two commands one after the other.
times best(int runs, const std::vector<std::string>& words, const std::vector<std::string>& env_extra = {},
           const std::vector<std::string>& then = {}) {
  times b;
  for (int i = 0; i < runs; ++i) {
    times t = timed(words, env_extra);
    if (t.wall >= 0 && !then.empty()) {
      times u = timed(then);
      t.wall = u.wall < 0 ? -1 : t.wall + u.wall;
      t.cpu += u.cpu;
    }
    if (t.wall < 0) return t;
    if (b.wall < 0 || t.wall < b.wall) b = t;
  }
  return b;
}

struct contender {
  const char* name;
  times t;
  bool yardstick = true;  // counts for "the faster of the tar tools"; else shown for comparison
};

// Prints the times and TAPE's ratio to the faster of the others; false when a run failed.
// TAPE's wall time includes the fsync of DEST, which the tar tools skip.
bool report(const char* volume, times tape, const std::vector<contender>& others) {
  std::printf("\n%s\n  %-14s %8.3f s wall %8.3f s cpu\n", volume, "TAPE RESTORE", tape.wall, tape.cpu);
  double fastest = -1, fastest_cpu = 0;
  bool ok = tape.wall >= 0;
  for (const auto& o : others) {
    std::printf("  %-14s %8.3f s wall %8.3f s cpu   TAPE / this: %.2f wall, %.2f cpu\n", o.name, o.t.wall, o.t.cpu,
                tape.wall / o.t.wall, tape.cpu / o.t.cpu);
    ok = ok && o.t.wall >= 0;
    if (o.yardstick && o.t.wall >= 0 && (fastest < 0 || o.t.wall < fastest)) {
      fastest = o.t.wall;
      fastest_cpu = o.t.cpu;
    }
  }
  std::printf("  TAPE against the faster tar: %.2f wall, %.2f cpu (goal: 1.00 or less)\n", tape.wall / fastest,
              tape.cpu / fastest_cpu);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path base = argc > 1 ? argv[1] : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  struct statvfs vfs {};
  const unsigned long long need = 3ull << 30;  // the two volumes and the restored copies
  if (::statvfs(base.c_str(), &vfs) != 0 || static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize < need) {
    std::fprintf(stderr, "tape_bench: %s needs 3 GiB free for the volumes: name another folder\n", base.c_str());
    return 1;
  }
  std::string templ = (base / "tape_bench_XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) {
    std::perror("tape_bench: mkdtemp");
    return 1;
  }
  fs::path dir = templ;
  fs::path out = dir / "out";
  fs::create_directories(out);

  std::printf("making a %zu MiB tar volume of %d members in %s ...\n", kVolumeBytes >> 20, kMembers, dir.c_str());
  std::fflush(stdout);
  bool ok = write_volume(dir / "vol.tar", nullptr) && write_volume(dir / "vol.tar.gz", "gzip");
  if (ok) {
    FILE* table = std::fopen((dir / "volumes").c_str(), "w");
    std::fprintf(table, "1 archive=vol.tar root=C:\\\n2 archive=vol.tar.gz root=C:\\\n");
    std::fclose(table);
    std::printf("gzip volume: %ju MiB\n", static_cast<std::uintmax_t>(fs::file_size(dir / "vol.tar.gz") >> 20));

    const std::string member = member_name(kMembers);
    const std::string env = "VELK_TAPE_VOLUMES=" + (dir / "volumes").string();
    const std::string dos = "C:\\FILES\\F2000.BIN";
    auto tape = [&](int runs, const char* volume) {
      return best(runs, {TAPE_PATH, "RESTORE", dos, (out / "F2000.BIN").string(), std::string("/O/P/-S/V=") + volume}, {env});
    };
    auto tool = [&](int runs, const char* program, const char* flags, const char* volume, bool flush = false) {
      std::vector<std::string> then;
      if (flush) then = {"sync", (out / member).string()};
      return best(runs, {program, flags, (dir / volume).string(), "-C", out.string(), member}, {}, then);
    };
    timed({"cat", (dir / "vol.tar").string(), (dir / "vol.tar.gz").string()});  // warm the page cache

    times t = tape(kRunsPlain, "1");
    // TAPE flushes DEST to disk before it renames it; "sync FILE" does the same after tar.
    ok = report("uncompressed volume (1 GiB)", t,
                {{"tar -xf", tool(kRunsPlain, "tar", "-xf", "vol.tar")},
                 {"bsdtar -xf", tool(kRunsPlain, "bsdtar", "-xf", "vol.tar")},
                 {"tar -xf; sync", tool(kRunsPlain, "tar", "-xf", "vol.tar", true), false}}) && ok;
    t = tape(kRunsGzip, "2");
    ok = report("gzip volume", t, {{"tar -xzf", tool(kRunsGzip, "tar", "-xzf", "vol.tar.gz")},
                                   {"bsdtar -xzf", tool(kRunsGzip, "bsdtar", "-xzf", "vol.tar.gz")}}) && ok;
    if (!ok) std::fprintf(stderr, "tape_bench: a run failed\n");
  }
  fs::remove_all(dir);
  return ok ? 0 : 1;
}
