#include "transfer_fixture.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dos_command.h"

extern char** environ;

namespace dsztest {

void DszTransfer::SetUp() {
  // Skipping returns from SetUp at once and the test body does not run, so the paths below may
  // stay unset.
  if (dos::resolve_program("rz", {}).empty() || dos::resolve_program("sz", {}).empty())
    GTEST_SKIP() << "lrzsz is not installed (scripts/bootstrap installs it)";
  log_path = tree.path("DSZ.LOG");
  path_dir = tree.make_dir("bin");
}

std::vector<std::string> DszTransfer::dsz_env() const {
  const char* path = std::getenv("PATH");
  return {"VELK_DRIVE_C=" + tree.root(), "DSZLOG=" + log_path,
          "PATH=" + path_dir + ":" + (path != nullptr ? path : "/usr/bin:/bin")};
}

std::string DszTransfer::stand_in(const std::string& name, const std::string& body) {
  std::string path = tree.write("bin/" + name, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}

std::string DszTransfer::bytes(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (auto& c : out) {
    x = x * 1103515245u + 12345u;
    // Takes bits 16 to 23, as the low bits of such a generator repeat after short periods. With
    // seed 0, x goes from 1 to 0x41C67EA6 and the first byte is 0xC6.
    c = static_cast<char>(x >> 16);
  }
  return out;
}

DszTransfer::outcome DszTransfer::run(const std::string& words, const std::vector<std::string>& peer,
                                      const std::string& peer_dir, const std::vector<std::string>& env, line_setup how) {
  outcome o;
  bool telnet = how.telnet, binary = how.binary;
  bool layered = telnet || how.counted || how.cut_after > 0;
  int line[2];
  // Close-on-exec keeps stray copies of the ends out of the children; one left open there would
  // hide the end of the line from the other side.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line) != 0) return o;
  int program_end = line[1];
  std::unique_ptr<telnet_peer> layer;
  int relay[2] = {-1, -1};
  if (layered) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, relay) != 0) return o;
    program_end = relay[1];
  }
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  std::string screen_path = tree.path("dsz.screen");
  int screen = ::open(screen_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::string peer_err = tree.path("peer.err");
  int perr = ::open(peer_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

  std::vector<std::string> argv{DSZ_PATH};
  for (auto& w : dos::split_words(words)) argv.push_back(w);
  std::vector<std::string> e = dsz_env();
  if (!how.stdio) e.insert(e.end(), {"VELK_CALLER_FD=3", "VELK_CALLER_OUT_FD=3"});
  if (telnet) e.push_back("VELK_CALLER_TELNET=1");
  if (binary) e.push_back("VELK_CALLER_TELNET_BINARY=1");
  // Added last: tests that give PATH or VELK_CALLER_FD a second time count on the later entry
  // winning.
  e.insert(e.end(), env.begin(), env.end());
  pid_t dsz = how.stdio ? start(argv, e, tree.root(), line[0], line[0], line[0])
                       : start(argv, e, tree.root(), null_fd, null_fd, screen, line[0]);
  std::string peer_program = dos::resolve_program(peer[0], {});
  std::vector<std::string> peer_argv = peer;
  peer_argv[0] = peer_program.empty() ? peer[0] : peer_program;
  pid_t other = start(peer_argv, {"LC_ALL=C"}, tree.path(peer_dir), program_end, program_end, perr);
  ::close(line[0]);
  ::close(null_fd);
  ::close(screen);
  ::close(perr);
  if (layered) {
    ::close(relay[1]);
    std::function<std::string()> at_cut;
    // The peer is stopped before the words are returned, so it adds nothing after them, and its
    // socket stays open: dsz meets silence, not a hang-up.
    if (how.stall) at_cut = [other, words = how.stall_words] {
      ::kill(other, SIGSTOP);
      return words;
    };
    layer = std::make_unique<telnet_peer>(relay[0], line[1], binary, telnet, how.cut_after, at_cut);
  } else {
    ::close(line[1]);
  }
  if (dsz > 0) o.dsz = wait_exit(dsz);
  if (other > 0 && (how.peer_waits || how.stall)) ::kill(other, SIGTERM);
  // A stopped process acts on the SIGTERM above only once it is continued; without this the wait
  // below would not end.
  if (other > 0 && how.stall) ::kill(other, SIGCONT);
  if (other > 0) o.peer = wait_exit(other);
  if (layer) {
    layer->finish();
    o.doubled_iac = layer->doubled_from_dsz();
    o.lone_iac = layer->lone_iac_from_dsz();
    o.carried = layer->carried_to_dsz();
  }
  layer.reset();
  o.screen = tree.read("dsz.screen");
  o.log_text = tree.read("DSZ.LOG");
  std::size_t pos = 0;
  while (pos < o.log_text.size()) {
    std::size_t end = o.log_text.find('\n', pos);
    if (end == std::string::npos) end = o.log_text.size();
    // Lines that do not parse are left out of the log but remain in log_text, which tests print on
    // failure.
    if (auto entry = dszlog::parse_line(o.log_text.substr(pos, end - pos))) o.log.push_back(*entry);
    pos = end + 1;
  }
  return o;
}

}  // namespace dsztest
