// A child for the command interpreter's tests, so they depend on no program of the host.
//   command_child args FILE CODE [WORDS...]  each word on a line of FILE; exits with CODE
//   command_child fds OUT_FD                 "N WHAT" on OUT_FD for each open descriptor
//   command_child signal N                   ends by signal N
//   command_child copy WORD                  standard input to output; "WORD in FOLDER" on stderr
//   command_child env NAME...                "NAME=VALUE" on stdout for each NAME that is set
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <dirent.h>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) return 64;
  std::string mode = argv[1];
  if (mode == "args" && argc >= 4) {
    FILE* f = std::fopen(argv[2], "w");
    if (f == nullptr) return 65;
    for (int i = 4; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
    std::fclose(f);
    return std::atoi(argv[3]);
  }
  if (mode == "fds") {
    int out = std::atoi(argv[2]);
    DIR* d = ::opendir("/proc/self/fd");
    if (d == nullptr) return 66;
    std::string listing;
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.' || std::atoi(e->d_name) == ::dirfd(d)) continue;
      char what[512] = {};
      std::string link = std::string("/proc/self/fd/") + e->d_name;
      if (::readlink(link.c_str(), what, sizeof what - 1) < 0) std::strcpy(what, "?");
      listing += std::string(e->d_name) + " " + what + "\n";
    }
    ::closedir(d);
    return ::write(out, listing.data(), listing.size()) == static_cast<ssize_t>(listing.size()) ? 0 : 67;
  }
  if (mode == "copy") {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(0, buffer, sizeof buffer)) > 0)
      if (::write(1, buffer, static_cast<std::size_t>(n)) != n) return 69;
    char here[PATH_MAX];
    if (::getcwd(here, sizeof here) == nullptr) return 70;
    std::fprintf(stderr, "%s in %s", argv[2], here);
    return 0;
  }
  if (mode == "env") {
    for (int i = 2; i < argc; ++i)
      if (const char* v = std::getenv(argv[i])) std::printf("%s=%s\n", argv[i], v);
    return 0;
  }
  if (mode == "signal") {
    std::raise(std::atoi(argv[2]));
    return 68;
  }
  return 64;
}
