// progress_bench [--size 1G] [--runs 7] [FOLDER]: what TAPE INDEX's progress costs. Each
// volume (plain tar, and gzip as tar -czf writes it, of 4 MiB members) is indexed in turn,
// A B C A B C, with its output on a terminal (a pty the bench reads: the line kept in place),
// into a file (a plain line every 5 %, as from cron) and with /Q (none), beside tar -xOf of
// the same volume as the yardstick of a plain read; warm page cache, process start included.
// It prints each one's best and median and the median of each round's ratio to /Q; the goal
// is within 2 %.
#include "bench_run.h"
#include "bench_volume.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMember = std::size_t{4} << 20;

// One run with its output on a pty, read as a terminal would take it; seconds, or -1.
double timed_on_terminal(const std::vector<std::string>& words, const std::vector<std::string>& env) {
  int master = -1, slave = -1;
  winsize ws{};
  ws.ws_col = 120;
  ws.ws_row = 40;
  if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return -1;
  std::thread reader([master] {
    char buffer[65536];
    while (::read(master, buffer, sizeof buffer) > 0) {
    }
  });
  bench_run::spawn_words run(words, env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, slave, 1);
  posix_spawn_file_actions_adddup2(&actions, slave, 2);
  posix_spawn_file_actions_addclose(&actions, master);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, run.argv[0], &actions, nullptr, run.argv.data(), run.envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(slave);
  int status = 0;
  if (rc == 0) ::waitpid(pid, &status, 0);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  reader.join();  // the pty's end reads as an error once the child has gone
  ::close(master);
  return rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? wall : -1;
}

std::size_t parse_size(const std::string& text) {
  std::size_t n = std::strtoull(text.c_str(), nullptr, 10);
  char unit = text.empty() ? 0 : text.back();
  if (unit == 'G' || unit == 'g') n <<= 30;
  if (unit == 'M' || unit == 'm') n <<= 20;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t size = std::size_t{1} << 30;
  int runs = 7;
  fs::path base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--size" && i + 1 < argc) size = parse_size(argv[++i]);
    else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else base = a;
  }
  fs::path dir = base / ("progress_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::printf("TAPE INDEX of %zu MiB, output on a terminal, into a file, and /Q, alternated, best and median of %d\n",
              size >> 20, runs);
  std::printf("%-6s %-10s %9s %9s %9s\n", "volume", "output", "best s", "median s", "to /Q");
  struct kind {
    const char* name;
    const char* filter;
    const char* file;
  } kinds[] = {{"plain", nullptr, "v.tar"}, {"gzip", "gzip", "v.tar.gz"}};
  int volume = 0;
  for (const auto& k : kinds) {
    ++volume;
    fs::path file = dir / k.file;
    if (!bench_volume::write_volume(file, k.filter, static_cast<int>((size + kMember - 1) / kMember), kMember)) return 1;
    std::ofstream(dir / "volumes") << volume << " archive=" << file.string() << "\n";
    const std::vector<std::string> env{"VELK_TAPE_VOLUMES=" + (dir / "volumes").string()};
    const std::string v = "/V=" + std::to_string(volume);
    const std::string log = (dir / "index.log").string();
    bench_run::command plain{{TAPE_PATH, "INDEX", v}, env, log};
    bench_run::command quiet{{TAPE_PATH, "INDEX", v, "/Q"}, env, log};
    bench_run::command tar{{"sh", "-c", "tar -xOf \"$0\" >/dev/null", file.string()}, {}, {}};
    bench_run::timed(quiet);  // the page cache warm, the catalogue made
    std::vector<double> times[4];
    for (int r = 0; r < runs; ++r) {
      times[0].push_back(timed_on_terminal(plain.words, env));
      times[1].push_back(bench_run::timed(plain));
      times[2].push_back(bench_run::timed(quiet));
      times[3].push_back(bench_run::timed(tar));
    }
    const char* names[] = {"terminal", "file", "/Q", "tar -xOf"};
    // Each round's ratio to the /Q run beside it, then their median: a round's noise is shared.
    double ratio[4];
    for (int i = 0; i < 4; ++i) {
      std::vector<double> each;
      for (int r = 0; r < runs; ++r) each.push_back(times[i][r] / times[2][r]);
      std::sort(each.begin(), each.end());
      ratio[i] = each[each.size() / 2];
    }
    double best[4], median[4];
    for (int i = 0; i < 4; ++i) {
      std::sort(times[i].begin(), times[i].end());
      best[i] = times[i].front();
      median[i] = times[i][times[i].size() / 2];
    }
    for (int i = 0; i < 4; ++i)
      std::printf("%-6s %-10s %9.3f %9.3f %9.3f\n", k.name, names[i], best[i], median[i], ratio[i]);
    fs::remove(file);
    fs::remove(dir / "catalogue.db");
  }
  fs::remove_all(dir);
  return 0;
}
