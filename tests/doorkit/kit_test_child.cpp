// A child for od_spawn tests: writes its arguments and the line it was handed (with the
// telnet binary state on a telnet line) to a file, a line to its screen, a line
// to the caller's connection, echoes one line the caller sends, and exits with a code.
//   kit_test_child OUT_FILE EXIT_CODE [WORDS...]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) return 64;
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
