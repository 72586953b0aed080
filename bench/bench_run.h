// What the benchmarks that time whole programs share: a program's run timed as the shell
// would see it, and text-like bytes for volumes and parts.
#pragma once

#include <chrono>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace bench_run {

struct command {
  std::vector<std::string> words;
  std::vector<std::string> env;  // added to ours
  std::string out = {};          // file for standard output and errors, else both to /dev/null
  std::string folder = {};       // where it runs, else here
};

// A program's words and environment (ours with `env` added) as posix_spawn takes them; they
// point into this object.
struct spawn_words {
  spawn_words(const std::vector<std::string>& words, const std::vector<std::string>& env) : env_text(env) {
    for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  std::vector<std::string> env_text;
  std::vector<char*> argv, envp;
};

// One run: its seconds, process start included, and its peak resident memory in KiB (its
// own, from wait4); seconds negative when it failed.
struct measure {
  double seconds = -1;
  long peak_kib = -1;
};
inline measure measured(const command& c) {
  spawn_words run(c.words, c.env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, c.out.empty() ? "/dev/null" : c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (c.out.empty()) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  else posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (!c.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, c.folder.c_str());
  auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, run.argv[0], &actions, nullptr, run.argv.data(), run.envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {};
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return {wall, usage.ru_maxrss};
}

// Seconds of one run, process start included; negative when it failed.
inline double timed(const command& c) { return measured(c).seconds; }

// Text-like bytes (words from a small vocabulary) that gzip shrinks about threefold, so a
// compressed volume costs real work to write and to read.
inline void fill_text(std::string& data, std::size_t size, unsigned seed) {
  static const char* words[] = {"tape ", "volume ", "restore ", "caller ", "door ", "file ", "area ", "listing ",
                                "BBS ", "node ", "upload ", "ZMODEM ", "queue ", "sysop ", "disk ", "\r\n"};
  unsigned x = seed * 2654435761u + 1;
  data.clear();
  while (data.size() < size) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    data += words[x % 16];
    if (x % 7 == 0) data += std::to_string(x % 100000);
  }
  data.resize(size);
}

}  // namespace bench_run
