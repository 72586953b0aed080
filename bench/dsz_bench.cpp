// A 64 MiB ZMODEM download: bare sz to rz over a socket pair, then the same through dsz,
// then through dsz's telnet relay (received through the bench's own telnet layer, which
// undoes IAC IAC). Prints throughputs and ratios to the bare figure; the goal is 0.95 or
// more for both. The best of five rounds counts, so a busy moment of the machine does not.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "dos_command.h"
#include "dsz_peer.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSize = 64u << 20;
constexpr int kRounds = 5;

struct way {
  const char* name;
  bool through_dsz;
  bool telnet;       // dsz relays telnet; the receiver sits behind the bench's telnet layer
  bool layer_only;   // bare sz to rz through the bench's layer copying only: what it costs
};

bool same_file(const fs::path& a, const fs::path& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> p(1 << 20), q(1 << 20);
  while (x && y) {
    x.read(p.data(), p.size());
    y.read(q.data(), q.size());
    if (x.gcount() != y.gcount() || std::memcmp(p.data(), q.data(), static_cast<std::size_t>(x.gcount())) != 0) return false;
  }
  return x.eof() && y.eof();
}

// Seconds for one download, or a negative number when it failed.
double download(const way& w, const fs::path& root) {
  fs::path got = root / "caller" / "BIG.BIN";
  fs::remove(got);
  int line[2], relay[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line) != 0) return -1;
  bool layered = w.telnet || w.layer_only;
  if (layered && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, relay) != 0) return -1;
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  std::string sz = dos::resolve_program("sz", {}), rz = dos::resolve_program("rz", {});

  auto begun = std::chrono::steady_clock::now();
  pid_t sender;
  if (w.through_dsz) {
    std::vector<std::string> env{"VELK_DRIVE_C=" + root.string(), "VELK_CALLER_FD=3", "VELK_CALLER_OUT_FD=3",
                                 std::string("VELK_CALLER_TELNET=") + (w.telnet ? "1" : "0"), "VELK_CALLER_TELNET_BINARY=1"};
    sender = dsztest::start({DSZ_PATH, "port", "1", "sz", "C:\\BIG.BIN"}, env, root.string(), null_fd, null_fd, null_fd, line[0]);
  } else {
    sender = dsztest::start({sz, "-q", "--binary", (root / "BIG.BIN").string()}, {}, root.string(), line[0], line[0], null_fd);
  }
  int receiver_end = layered ? relay[1] : line[1];
  pid_t receiver = dsztest::start({rz, "-q", "--binary"}, {}, (root / "caller").string(), receiver_end, receiver_end, null_fd);
  ::close(line[0]);
  ::close(null_fd);
  std::unique_ptr<dsztest::telnet_peer> layer;
  if (layered) {
    ::close(relay[1]);
    layer = std::make_unique<dsztest::telnet_peer>(relay[0], line[1], true, w.telnet);
  } else {
    ::close(line[1]);
  }
  int a = dsztest::wait_exit(sender), b = dsztest::wait_exit(receiver);
  layer.reset();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  if (a != 0 || b != 0 || !same_file(root / "BIG.BIN", got)) {
    std::printf("  %s: failed (sender %d, receiver %d)\n", w.name, a, b);
    return -1;
  }
  return seconds;
}

}  // namespace

int main() {
  if (dos::resolve_program("sz", {}).empty() || dos::resolve_program("rz", {}).empty()) {
    std::printf("lrzsz is not installed (scripts/bootstrap installs it)\n");
    return 1;
  }
  std::string pattern = (fs::temp_directory_path() / "velk-dsz-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  fs::path root = pattern;
  fs::create_directory(root / "caller");
  {
    std::mt19937_64 random(20261220);
    std::vector<uint64_t> block(kSize / 8);
    for (auto& v : block) v = random();
    std::ofstream(root / "BIG.BIN", std::ios::binary).write(reinterpret_cast<const char*>(block.data()), kSize);
  }

  const way ways[] = {
      {"bare sz to rz", false, false, false},
      {"dsz sz to rz", true, false, false},
      {"dsz sz, telnet relay, to rz", true, true, false},
      {"bare sz to rz through the bench's layer (copying only)", false, false, true},
  };
  double best[4] = {0, 0, 0, 0};
  for (int round = 0; round < kRounds; ++round)
    for (int i = 0; i < 4; ++i) {
      double s = download(ways[i], root);
      if (s > 0 && (best[i] == 0 || s < best[i])) best[i] = s;
    }

  std::printf("64 MiB ZMODEM download over a socket pair, best of %d:\n", kRounds);
  for (int i = 0; i < 4; ++i) {
    if (best[i] == 0) continue;
    double mbs = kSize / best[i] / (1 << 20);
    std::printf("  %-56s %7.1f MiB/s", ways[i].name, mbs);
    if (i > 0 && best[0] > 0) std::printf("   ratio %.3f", best[0] / best[i]);
    std::printf("\n");
  }
  if (best[3] > 0 && best[2] > 0)
    std::printf("  telnet relay against the same layer copying only: ratio %.3f\n", best[3] / best[2]);
  fs::remove_all(root);
  bool ok = best[0] > 0 && best[1] > 0 && best[2] > 0 && best[0] / best[1] >= 0.95 && best[0] / best[2] >= 0.95;
  std::printf("goal (both at least 0.95 of bare): %s\n", ok ? "met" : "NOT met");
  return 0;
}
