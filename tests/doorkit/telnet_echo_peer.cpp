// Two ends for testing the harness's telnet layer without a door:
//   telnet_echo_peer peer          plays a telnet-speaking door on standard input and output:
//                                  opens with option requests and a subnegotiation, then
//                                  sends back every data byte it gets (0xFF doubled), with
//                                  an IAC NOP after every 100 bytes and in writes of 7 bytes
//   telnet_echo_peer check FILE    plays the caller's program: sends FILE, reads as many
//                                  bytes back and exits 0 when they are the same
#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

int peer() {
  const std::string opening = "\xff\xfb\x01\xff\xfd\x03\xff\xfa\x18\x01\xff\xf0";  // WILL ECHO, DO SGA, SB TTYPE SEND SE
  if (!write_all(1, opening)) return 1;
  int state = 0;  // 0 data, 1 after IAC, 2 option byte, 3 subnegotiation, 4 IAC in it
  long count = 0;
  char buffer[8192];
  ssize_t n;
  while ((n = ::read(0, buffer, sizeof buffer)) > 0) {
    std::string out;
    for (ssize_t i = 0; i < n; ++i) {
      unsigned char c = static_cast<unsigned char>(buffer[i]);
      if (state == 1) {
        state = c == 0xFF ? 0 : c == 250 ? 3 : c >= 251 ? 2 : 0;
        if (c != 0xFF) continue;
      } else if (state == 2) {
        state = 0;
        continue;
      } else if (state >= 3) {
        state = state == 3 ? (c == 0xFF ? 4 : 3) : (c == 240 ? 0 : 3);
        continue;
      } else if (c == 0xFF) {
        state = 1;
        continue;
      }
      out += static_cast<char>(c);
      if (c == 0xFF) out += static_cast<char>(c);
      if (++count % 100 == 0) out += "\xff\xf1";
    }
    for (std::size_t at = 0; at < out.size(); at += 7)
      if (!write_all(1, out.substr(at, 7))) return 1;
  }
  return 0;
}

int check(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::string sent((std::istreambuf_iterator<char>(in)), {});
  std::string got;
  std::size_t written = 0;
  char buffer[8192];
  // Neither direction may wait for the other, or a full echo would stop both.
  for (int fd : {0, 1}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  while (got.size() < sent.size()) {
    pollfd p[2] = {{0, POLLIN, 0}, {written < sent.size() ? 1 : -1, POLLOUT, 0}};
    if (::poll(p, 2, -1) < 0 && errno != EINTR) return 2;
    if (p[1].revents & POLLOUT) {
      ssize_t n = ::write(1, sent.data() + written, std::min<std::size_t>(4096, sent.size() - written));
      if (n > 0) written += static_cast<std::size_t>(n);
    }
    if (p[0].revents & (POLLIN | POLLHUP)) {
      ssize_t n = ::read(0, buffer, sizeof buffer);
      if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
      else if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;
    }
  }
  if (got == sent) return 0;
  std::size_t at = 0;
  while (at < got.size() && at < sent.size() && got[at] == sent[at]) ++at;
  std::fprintf(stderr, "got %zu of %zu bytes; first difference at %zu\n", got.size(), sent.size(), at);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "peer") return peer();
  if (mode == "check" && argc > 2) return check(argv[2]);
  std::fprintf(stderr, "usage: telnet_echo_peer peer | check FILE\n");
  return 64;
}
