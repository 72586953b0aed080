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

pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& cwd,
            int in, int out, int err, int line) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in, 0);
  posix_spawn_file_actions_adddup2(&fa, out, 1);
  posix_spawn_file_actions_adddup2(&fa, err, 2);
  if (line >= 0) posix_spawn_file_actions_adddup2(&fa, line, 3);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawn_file_actions_addclosefrom_np(&fa, line >= 0 ? 4 : 3);
  // Ours, then env in order: a later NAME= replaces an earlier one.
  std::vector<std::string> env_store;
  for (char** e = environ; *e != nullptr; ++e) env_store.emplace_back(*e);
  for (const auto& add : env) {
    std::string name = add.substr(0, add.find('=') + 1);
    std::erase_if(env_store, [&](const std::string& have) { return have.starts_with(name); });
    env_store.push_back(add);
  }
  std::vector<char*> args, envp;
  std::vector<std::string> argv_store = argv;
  for (auto& a : argv_store) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

int wait_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

telnet_peer::telnet_peer(int program_side, int dsz_side, bool binary)
    : program_(program_side), dsz_(dsz_side), binary_(binary), thread_([this] { run(); }) {}

void telnet_peer::finish() {
  if (thread_.joinable()) thread_.join();
}

telnet_peer::~telnet_peer() {
  finish();
  ::close(program_);
  ::close(dsz_);
}

void telnet_peer::run() {
  ::fcntl(program_, F_SETFL, O_NONBLOCK);
  ::fcntl(dsz_, F_SETFL, O_NONBLOCK);
  std::string to_program, to_dsz;
  bool dsz_open = true, program_open = true;
  bool iac = false, cr = false;  // decoding state of what dsz sends
  char buf[65536];
  while ((dsz_open || !to_program.empty()) && (program_open || !to_dsz.empty())) {
    pollfd p[2] = {{dsz_, static_cast<short>((dsz_open && to_program.empty() ? POLLIN : 0) | (to_dsz.empty() ? 0 : POLLOUT)), 0},
                   {program_, static_cast<short>((program_open && to_dsz.empty() ? POLLIN : 0) | (to_program.empty() ? 0 : POLLOUT)), 0}};
    if (::poll(p, 2, 10000) <= 0) break;  // a stuck transfer fails the test, never hangs it
    if (p[0].revents & (POLLIN | POLLHUP)) {
      ssize_t n = ::read(dsz_, buf, sizeof buf);
      if (n <= 0) {
        dsz_open = false;
        ::shutdown(program_, SHUT_WR);
      }
      for (ssize_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(buf[i]);
        if (iac) {
          iac = false;
          if (c == 0xFF) ++doubled_from_dsz_, to_program += '\xFF';
          else ++lone_iac_from_dsz_;
          continue;
        }
        if (c == 0xFF) {
          iac = true;
          continue;
        }
        if (cr && c == 0 && !binary_) {
          cr = false;
          continue;
        }
        cr = c == '\r';
        to_program += static_cast<char>(c);
      }
    }
    if (p[1].revents & (POLLIN | POLLHUP)) {
      ssize_t n = ::read(program_, buf, sizeof buf);
      if (n <= 0) {
        program_open = false;
        ::shutdown(dsz_, SHUT_WR);
      }
      for (ssize_t i = 0; i < n; ++i) {
        to_dsz += buf[i];
        if (buf[i] == '\xFF') to_dsz += '\xFF';
        if (buf[i] == '\r' && !binary_ && (i + 1 == n || buf[i + 1] != '\n')) to_dsz += '\0';
      }
    }
    for (auto [fd, pending] : {std::pair{dsz_, &to_dsz}, std::pair{program_, &to_program}}) {
      if (pending->empty()) continue;
      ssize_t n = ::write(fd, pending->data(), pending->size());
      if (n > 0) pending->erase(0, static_cast<std::size_t>(n));
      else if (n < 0 && errno != EAGAIN) pending->clear();
    }
  }
}

void DszTransfer::SetUp() {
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
    c = static_cast<char>(x >> 16);
  }
  return out;
}

DszTransfer::outcome DszTransfer::run(const std::string& words, const std::vector<std::string>& peer,
                                      const std::string& peer_dir, const std::vector<std::string>& env, line_setup how) {
  outcome o;
  bool telnet = how.telnet, binary = how.binary;
  int line[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line) != 0) return o;
  int program_end = line[1];
  std::unique_ptr<telnet_peer> layer;
  int relay[2] = {-1, -1};
  if (telnet) {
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
  e.insert(e.end(), {"VELK_CALLER_FD=3", "VELK_CALLER_OUT_FD=3"});
  if (telnet) e.push_back("VELK_CALLER_TELNET=1");
  if (binary) e.push_back("VELK_CALLER_TELNET_BINARY=1");
  e.insert(e.end(), env.begin(), env.end());
  pid_t dsz = start(argv, e, tree.root(), null_fd, null_fd, screen, line[0]);
  std::string peer_program = dos::resolve_program(peer[0], {});
  std::vector<std::string> peer_argv = peer;
  peer_argv[0] = peer_program.empty() ? peer[0] : peer_program;
  pid_t other = start(peer_argv, {"LC_ALL=C"}, tree.path(peer_dir), program_end, program_end, perr);
  ::close(line[0]);
  ::close(null_fd);
  ::close(screen);
  ::close(perr);
  if (telnet) {
    ::close(relay[1]);
    layer = std::make_unique<telnet_peer>(relay[0], line[1], binary);
  } else {
    ::close(line[1]);
  }
  if (dsz > 0) o.dsz = wait_exit(dsz);
  if (other > 0 && how.peer_waits) ::kill(other, SIGTERM);
  if (other > 0) o.peer = wait_exit(other);
  if (layer) {
    layer->finish();
    o.doubled_iac = layer->doubled_from_dsz();
    o.lone_iac = layer->lone_iac_from_dsz();
  }
  layer.reset();
  o.screen = tree.read("dsz.screen");
  o.log_text = tree.read("DSZ.LOG");
  std::size_t pos = 0;
  while (pos < o.log_text.size()) {
    std::size_t end = o.log_text.find('\n', pos);
    if (end == std::string::npos) end = o.log_text.size();
    if (auto entry = dszlog::parse_line(o.log_text.substr(pos, end - pos))) o.log.push_back(*entry);
    pos = end + 1;
  }
  return o;
}

}  // namespace dsztest
