// A child for od_spawn tests: writes its arguments and the line it was handed (with the
// telnet binary state on a telnet line) to a file, a line to its screen, a line
// to the caller's connection, echoes one line the caller sends, and exits with a code.
//   kit_test_child OUT_FILE EXIT_CODE [WORDS...]
//   kit_test_child --on-line PROGRAM [ARGS...]  runs PROGRAM with the caller's line as its
//                                               standard input and output (as dsz runs lrzsz)
//   kit_test_child --family PID_FILE [deaf]     starts a grandchild that ignores SIGTERM,
//                                               writes "CHILD GRANDCHILD" pids, and waits;
//                                               deaf: the child ignores SIGTERM too
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

int on_line(char** argv) {
  const char* in = std::getenv("VELK_CALLER_FD");
  const char* out = std::getenv("VELK_CALLER_OUT_FD");
  if (in == nullptr || out == nullptr) return 65;
  if (::dup2(std::atoi(in), 0) < 0 || ::dup2(std::atoi(out), 1) < 0) return 66;
  ::execvp(argv[0], argv);
  return 127;
}

int family(const std::string& pid_file, bool deaf) {
  std::signal(SIGTERM, SIG_IGN);  // inherited by the grandchild before it can be signalled
  pid_t grandchild = ::fork();
  if (grandchild == 0) {
    for (;;) ::pause();
  }
  if (!deaf) std::signal(SIGTERM, SIG_DFL);
  std::string temp = pid_file + ".new";
  FILE* f = std::fopen(temp.c_str(), "w");
  if (f == nullptr) return 65;
  std::fprintf(f, "%d %d\n", static_cast<int>(::getpid()), static_cast<int>(grandchild));
  std::fclose(f);
  std::rename(temp.c_str(), pid_file.c_str());
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 64;
  if (std::string(argv[1]) == "--on-line") return on_line(argv + 2);
  if (std::string(argv[1]) == "--family") return family(argv[2], argc > 3 && std::string(argv[3]) == "deaf");
  if (FILE* f = std::fopen(argv[1], "w")) {
    for (int i = 3; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
    const char* fd = std::getenv("VELK_CALLER_FD");
    const char* out = std::getenv("VELK_CALLER_OUT_FD");
    const char* telnet = std::getenv("VELK_CALLER_TELNET");
    std::fprintf(f, "fd=%s out=%s telnet=%s\n", fd ? fd : "-", out ? out : "-", telnet ? telnet : "-");
    const char* binary = std::getenv("VELK_CALLER_TELNET_BINARY");
    if (telnet != nullptr && std::string(telnet) == "1") std::fprintf(f, "binary=%s\n", binary ? binary : "-");
    std::fclose(f);
  }
  std::printf("CHILD SCREEN OUTPUT\n");
  std::fflush(stdout);
  const char* in_env = std::getenv("VELK_CALLER_FD");
  const char* out_env = std::getenv("VELK_CALLER_OUT_FD");
  if (in_env && out_env && std::getenv("KIT_CHILD_TALK")) {
    int in = std::atoi(in_env), out = std::atoi(out_env);
    std::string hello = "CHILD ON LINE\r\n";
    (void)!write(out, hello.data(), hello.size());
    std::string got;
    char c;
    while (read(in, &c, 1) == 1 && c != '\r') got += c;
    std::string reply = "CHILD GOT " + got + "\r\n";
    (void)!write(out, reply.data(), reply.size());
  }
  return std::atoi(argv[2]);
}
