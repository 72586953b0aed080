/*
 * Starts programs on chosen descriptors and stands between a caller's program and dsz as a small
 * telnet relay. A thread started by the constructor polls both sides, translates what it reads
 * into one pending buffer for each direction, and writes those out as the descriptors take them.
 * The same loop can hold the flow toward dsz to a given speed, and can break or stall the line
 * after a given number of bytes. The counters are plain members written by that thread, so they
 * are to be read after finish has joined it.
 */
#include "dsz_peer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "patience.h"

extern char** environ;

namespace dsztest {

// Gives the new pid, or -1 when the program could not be started.
pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& cwd,
            int in, int out, int err, int line) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child carries out these steps in the order they are added, so the copies onto 0 to 3 come
  // before the closing of everything above them.
  posix_spawn_file_actions_adddup2(&fa, in, 0);
  posix_spawn_file_actions_adddup2(&fa, out, 1);
  posix_spawn_file_actions_adddup2(&fa, err, 2);
  if (line >= 0) posix_spawn_file_actions_adddup2(&fa, line, 3);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  // A stray copy of a pipe or socket end in the child would keep the other side from ever seeing
  // end of file.
  posix_spawn_file_actions_addclosefrom_np(&fa, line >= 0 ? 4 : 3);
  // Ours, then env in order: a later NAME= replaces an earlier one.
  std::vector<std::string> env_store;
  for (char** e = environ; *e != nullptr; ++e) env_store.emplace_back(*e);
  for (const auto& add : env) {
    // The name keeps its equals sign, so that setting TERM= does not also remove TERMINFO=.
    std::string name = add.substr(0, add.find('=') + 1);
    std::erase_if(env_store, [&](const std::string& have) { return have.starts_with(name); });
    env_store.push_back(add);
  }
  std::vector<char*> args, envp;
  std::vector<std::string> argv_store = argv;
  // These pointers lead into the stored strings, so both stores must be complete before this point
  // and stay untouched until the spawn.
  for (auto& a : argv_store) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// A signal that interrupts the wait only restarts it. A program ended by signal 9 gives 137.
int wait_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Takes over both descriptors, which the destructor closes. The thread is the last member, so all
// that run uses is set before it starts.
telnet_peer::telnet_peer(int program_side, int dsz_side, bool binary, bool telnet, std::size_t cut_after,
                         std::function<std::string()> at_cut, double bytes_per_second)
    : program_(program_side), dsz_(dsz_side), binary_(binary), telnet_(telnet), cut_after_(cut_after),
      at_cut_(std::move(at_cut)), rate_(bytes_per_second), thread_([this] { run(); }) {}

// May be called more than once; the destructor calls it again, so that the descriptors are closed
// only after the thread has stopped using them.
void telnet_peer::finish() {
  if (thread_.joinable()) thread_.join();
}

telnet_peer::~telnet_peer() {
  finish();
  ::close(program_);
  ::close(dsz_);
}

// The program has stalled: what is left goes to dsz, whose words are read and dropped until
// it closes the line.
void telnet_peer::stalled(std::string to_dsz) {
  char buf[65536];
  for (;;) {
    // Asks for room to write only while something is left, as a writable socket would otherwise
    // wake the poll at once, over and over.
    pollfd p{dsz_, static_cast<short>(POLLIN | (to_dsz.empty() ? 0 : POLLOUT)), 0};
    if (::poll(&p, 1, harness::patient(60000)) <= 0) return;  // dsz's own end of a silent receive comes sooner
    if (p.revents & POLLOUT) {
      ssize_t n = ::write(dsz_, to_dsz.data(), to_dsz.size());
      if (n > 0) to_dsz.erase(0, static_cast<std::size_t>(n));
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      if (::read(dsz_, buf, sizeof buf) <= 0) return;
    }
  }
}

void telnet_peer::run() {
  ::fcntl(program_, F_SETFL, O_NONBLOCK);
  ::fcntl(dsz_, F_SETFL, O_NONBLOCK);
  std::string to_program, to_dsz;
  bool dsz_open = true, program_open = true;
  bool iac = false, cr = false;  // decoding state of what dsz sends
  std::chrono::steady_clock::time_point begun;  // when the first byte went toward dsz
  char buf[65536];
  // Ends once either side has closed and what it had sent has been passed on.
  while ((dsz_open || !to_program.empty()) && (program_open || !to_dsz.empty())) {
    // A side is read only while the buffer it fills is empty, so a slow reader holds back the
    // sender and neither buffer grows past one translated read.
    pollfd p[2] = {{dsz_, static_cast<short>((dsz_open && to_program.empty() ? POLLIN : 0) | (to_dsz.empty() ? 0 : POLLOUT)), 0},
                   {program_, static_cast<short>((program_open && to_dsz.empty() ? POLLIN : 0) | (to_program.empty() ? 0 : POLLOUT)), 0}};
    if (::poll(p, 2, harness::patient(10000)) <= 0) break;  // a stuck transfer fails the test, never hangs it
    if (p[0].revents & (POLLIN | POLLHUP)) {
      ssize_t n = ::read(dsz_, buf, sizeof buf);
      if (n <= 0) {
        dsz_open = false;
        ::shutdown(program_, SHUT_WR);
      }
      if (!telnet_ && n > 0) to_program.append(buf, static_cast<std::size_t>(n)), n = 0;
      for (ssize_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(buf[i]);
        // The states outlive one read, so a pair split between two reads is still joined. FF FF
        // gives one FF and counts as doubled; FF followed by another byte counts as lone, and both
        // are dropped.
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
      if (!telnet_ && n > 0) to_dsz.append(buf, static_cast<std::size_t>(n)), n = 0;
      for (ssize_t i = 0; i < n; ++i) {
        to_dsz += buf[i];
        if (buf[i] == '\xFF') to_dsz += '\xFF';
        if (buf[i] == '\r' && !binary_ && (i + 1 == n || buf[i + 1] != '\n')) to_dsz += '\0';
      }
    }
    // Counts bytes as the line carries them, after doubling. With a cut at 1000, 900 carried and
    // 300 pending, 100 are kept. The test comes before each write, so the carried count cannot
    // already be past the cut.
    if (cut_after_ > 0 && carried_to_dsz_ + to_dsz.size() >= cut_after_) {
      to_dsz.resize(cut_after_ - carried_to_dsz_);
      carried_to_dsz_ = cut_after_;
      if (at_cut_) {
        to_dsz += at_cut_();
        stalled(to_dsz);
        return;
      }
      [[maybe_unused]] ssize_t n = ::write(dsz_, to_dsz.data(), to_dsz.size());  // what got through before the break
      ::shutdown(dsz_, SHUT_RDWR);
      ::shutdown(program_, SHUT_RDWR);
      return;
    }
    for (auto [fd, pending] : {std::pair{dsz_, &to_dsz}, std::pair{program_, &to_program}}) {
      if (pending->empty()) continue;
      std::size_t most = pending->size();
      if (fd == dsz_ && rate_ > 0) {  // the line's speed: no more than it has carried by now
        if (carried_to_dsz_ == 0) begun = std::chrono::steady_clock::now();
        // The line may run 16384 bytes ahead of its speed. At 1000 bytes a second, 18384 are
        // allowed after two seconds; with 18000 carried, 384 more may go.
        double allowed = rate_ * std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count() + 16384;
        if (allowed <= static_cast<double>(carried_to_dsz_)) {
          // Without this pause the loop would spin, since the poll returns at once while dsz can
          // take more.
          std::this_thread::sleep_for(std::chrono::microseconds(500));
          continue;
        }
        most = std::min(most, static_cast<std::size_t>(allowed - static_cast<double>(carried_to_dsz_)));
      }
      ssize_t n = ::write(fd, pending->data(), most);
      // A full descriptor keeps its bytes for the next pass; another error drops them, so the loop
      // does not wait on a side that is gone.
      if (n > 0) pending->erase(0, static_cast<std::size_t>(n));
      else if (n < 0 && errno != EAGAIN) pending->clear();
      if (n > 0 && fd == dsz_) carried_to_dsz_ += static_cast<std::size_t>(n);
    }
  }
}

}  // namespace dsztest
