// A stand-in TAPE for the door's tests, placed as TAPE in a test's tape folder.
//   TAPE_STANDIN_RECORD  file to which each run appends its arguments (argv[0] included),
//                        one word per line, and an empty line after them
//   TAPE_STANDIN_FAIL    NAME=STATUS,...: a run whose DEST ends in NAME (any case) exits
//                        with STATUS without writing it (0 makes a run that claims success)
//   TAPE_STANDIN_HOLD    NAME: a run whose DEST ends in NAME (any case) writes the first
//                        part of the copy into a hidden temporary file beside DEST, as TAPE
//                        does, and waits; SIGTERM removes the file and ends it
//   TAPE_STANDIN_SAY     a line each run writes to its standard output first, at once, as
//                        TAPE tells what it restores
// Any other run writes "tape copy of SOURCE" to DEST, as the door maps DOS paths, and
// exits 0.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

#include "dos_name.h"
#include "dos_path.h"

namespace {

std::string last_component(std::string_view path) {
  std::size_t cut = path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// The status the test asks for DEST, or -1 when it asks for none.
int wanted_failure(const std::string& dest) {
  const char* setting = std::getenv("TAPE_STANDIN_FAIL");
  if (setting == nullptr) return -1;
  std::string_view rest(setting);
  std::string name = last_component(dest);
  while (!rest.empty()) {
    std::string_view item = rest.substr(0, rest.find(','));
    rest = item.size() < rest.size() ? rest.substr(item.size() + 1) : std::string_view();
    std::size_t eq = item.find('=');
    if (eq != std::string_view::npos && dos::same_name(item.substr(0, eq), name))
      return std::atoi(std::string(item.substr(eq + 1)).c_str());
  }
  return -1;
}

volatile sig_atomic_t g_terminated = 0;

void on_sigterm(int) { g_terminated = 1; }

// A restore that never gets the rest of its file, until SIGTERM.
int hold(const std::string& dest, const std::string& source) {
  sigset_t term, others;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, &others);  // no SIGTERM between the file and the wait
  struct sigaction sa {};
  sa.sa_handler = on_sigterm;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  std::string host = dos::host_path(dest);
  std::size_t cut = host.find_last_of('/') + 1;
  std::string temp = host.substr(0, cut) + "." + host.substr(cut) + ".standin";
  std::ofstream(temp, std::ios::binary) << "tape copy of " << source.substr(0, source.size() / 2);
  while (g_terminated == 0) sigsuspend(&others);
  ::unlink(temp.c_str());
  return 128 + SIGTERM;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* record = std::getenv("TAPE_STANDIN_RECORD")) {
    std::ofstream out(record, std::ios::app | std::ios::binary);
    for (int i = 0; i < argc; ++i) out << argv[i] << '\n';
    out << '\n';
  }
  if (const char* say = std::getenv("TAPE_STANDIN_SAY")) {
    std::printf("%s\n", say);
    std::fflush(stdout);
  }
  if (argc < 4) {
    std::fprintf(stderr, "TAPE: stand-in given %d words\n", argc);
    return 2;
  }
  std::string dest = argv[3];
  const char* held = std::getenv("TAPE_STANDIN_HOLD");
  if (held != nullptr && dos::same_name(held, last_component(dest))) return hold(dest, argv[2]);
  if (int status = wanted_failure(dest); status >= 0) {
    std::fprintf(stderr, "TAPE: stand-in told to end with status %d\n", status);
    return status;
  }
  std::ofstream(dos::host_path(dest), std::ios::binary) << "tape copy of " << argv[2];
  return 0;
}
