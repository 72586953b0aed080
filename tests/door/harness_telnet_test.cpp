// The door on a raw telnet line (a DOOR32.SYS socket): every client's form of Enter is
// one key, and a real telnet client is put in character mode, so a key typed once acts once.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "door_fixture.h"

extern char** environ;

namespace {

using door_test::door_bbs;

const char* const kNoArea = "File Area Does Not Exist!";

// The list carries its own length, so a 0 in it becomes a byte of the string instead of ending it.
// Values above 127 keep their bit pattern in the cast.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

TEST(DoorTelnet, EachFormOfEnterIsOneKey) {
  struct enter_form {
    const char* what;
    std::string enter;
  };
  // CR NUL needs the explicit length 2: built from the bare literal, the string would stop at the
  // NUL and be the same as the lone CR.
  const enter_form forms[] = {
      {"CR NUL", std::string("\r\0", 2)}, {"CR LF", "\r\n"}, {"lone CR", "\r"}};
  // The client agrees to binary both ways, or refuses it.
  const std::string answers[] = {bytes({255, 253, 1, 255, 253, 3, 255, 253, 0, 255, 251, 0}),
                                 bytes({255, 253, 1, 255, 253, 3, 255, 254, 0, 255, 252, 0})};
  for (const auto& f : forms) {
    for (const std::string& answer : answers) {
      // Index 7 is the verb of the third three-byte answer (255, 253 or 254, 0): 253 is DO, 254 is
      // DONT, and option 0 is binary.
      const char* mode = answer[7] == '\xfd' ? "binary" : "not binary";
      door_bbs d;
      d.open_area(7, "Seven");
      d.telnet_socket = true;
      harness::caller& c = d.start();
      ASSERT_TRUE(c.wait_for("Any Key To Continue")) << c.stderr_text();
      c.send_raw(answer);
      c.send_raw(f.enter);  // Enter as the key the title screen waits for
      ASSERT_TRUE(c.wait_for("CHOOSE AREA:")) << f.what << ", " << mode;
      // Had the second byte of the Enter before counted as a key of its own, it would reach this
      // prompt ahead of the 7.
      c.send_raw("7" + f.enter);
      ASSERT_TRUE(c.wait_for("CURRENT FILE AREA:")) << f.what << ", " << mode << "\n" << c.screen();
      EXPECT_EQ(c.received().find(kNoArea), std::string::npos) << f.what << ", " << mode;
    }
  }
}

// A door started on a socket as a BBS does it: the descriptor inherited, named in DOOR32.SYS.
class door_on_socket {
 public:
  door_on_socket(door_bbs& d, int socket_fd) {
    constexpr int kHandle = 3;
    write_velk_file(d.rec, d.bbs.path(kVelkFileName));
    d.bbs.write("node1/DOOR32.SYS", harness::door32_sys(d.who, 2, kHandle));
    std::string program = VELKT200_PATH;
    std::string drop = d.bbs.path("node1");
    std::string root = d.bbs.root();
    std::string errors = d.bbs.path("door.err");
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string v = *e;
      if (v.rfind("VELK_", 0) != 0 && v.rfind("SBBSNNUM=", 0) != 0) env.push_back(v);
    }
    env.push_back("VELK_PAUSE_SCALE=0");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {program.data(), drop.data(), nullptr};
    pid_ = ::fork();
    if (pid_ == 0) {
      int null = ::open("/dev/null", O_RDWR);
      int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(err, 2);
      ::dup2(socket_fd, kHandle);
      ::close_range(kHandle + 1, ~0U, 0);
      for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
      if (::chdir(root.c_str()) != 0) ::_exit(126);
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
  }
  ~door_on_socket() {
    if (pid_ <= 0 || ended()) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // Waits for the door's end (an event on its pidfd, never a fixed pause).
  bool ended(int timeout_ms = 0) {
    if (status_ >= 0) return true;
    bool gone = harness::wait_ended(pid_, timeout_ms);
    int st = 0;
    if (gone && ::waitpid(pid_, &st, 0) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return gone;
  }
  int status() const { return status_; }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

TEST(DoorTelnet, RealTelnetClientGetsCharacterMode) {
  const char* telnet = "/usr/bin/telnet";
  if (::access(telnet, X_OK) != 0) GTEST_SKIP() << "no " << telnet;
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  door_bbs d;
  d.open_area(1, "Only Area");
  harness::launch how;
  how.program = telnet;
  how.args = {"127.0.0.1", std::to_string(ntohs(addr.sin_port))};
  how.line = harness::line_kind::pty;
  harness::caller client(how);
  ASSERT_TRUE(harness::wait_readable(listener)) << "telnet did not connect";
  int line = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener);
  ASSERT_GE(line, 0);
  door_on_socket door(d, line);
  ::close(line);

  // In line mode the client would hold each key until Enter and echo it itself.
  ASSERT_TRUE(client.wait_for("Any Key To Continue")) << client.screen() << d.bbs.read("door.err");
  client.type(" ");
  ASSERT_TRUE(client.wait_for("CHOOSE AREA:")) << client.screen();
  client.type("1");
  ASSERT_TRUE(client.wait_for(" CHOOSE AREA: 1")) << client.screen();
  client.type("\r");
  ASSERT_TRUE(client.wait_for("CURRENT FILE AREA:")) << client.screen();
  EXPECT_EQ(client.screen().find(kNoArea), std::string::npos) << client.screen();
  client.type("q");
  ASSERT_TRUE(door.ended(harness::kWaitMs)) << client.screen();
  EXPECT_EQ(door.status(), 12);
  client.wait_exit();
}

}  // namespace
