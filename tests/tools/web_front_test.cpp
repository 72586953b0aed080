// velk-telnetd --web without a browser: which pages may call (a table), the page's files
// and nothing else served, the WebSocket handshake refused to another site's page and
// taken from the board's own (its door hung up when the line drops), and the command line.
// The browser itself is in tests/web.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "demo_fixture.h"
#include "web_origin.h"

namespace {

using demo_test::demo_tree;
using demo_test::listening;

TEST(WebOrigin, NormalFormsAndWhoMayCall) {
  struct row {
    const char* text;
    const char* normal;  // "" : no origin
  };
  const row rows[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"HTTP://LocalHost:8080/", "http://localhost:8080"},
      {"https://bbs.example.org:443", "https://bbs.example.org"},
      {"http://bbs.example.org:80", "http://bbs.example.org"},
      {"https://bbs.example.org:8443", "https://bbs.example.org:8443"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"null", ""},
      {"bbs.example.org", ""},
      {"http://", ""},
      {"http://user@bbs.example.org", ""},
      {"http://bbs.example.org/door/", ""},
      {"http://bbs.example.org:80x", ""},
      {"http://bbs.example.org:", ""},
      {"1http://x", ""},
  };
  for (const row& r : rows) EXPECT_EQ(telnetd::normal_origin(r.text), r.normal) << r.text;

  std::vector<std::string> own = telnetd::own_origins("127.0.0.1", 8080);
  std::vector<std::string> allowed = own;
  allowed.push_back("https://bbs.example.org");
  struct call {
    const char* origin;
    bool allowed;
  };
  const call calls[] = {
      {"http://127.0.0.1:8080", true},
      {"http://localhost:8080", true},
      {"http://[::1]:8080", true},
      {"https://bbs.example.org", true},
      {"", true},                            // no browser sends none
      {"http://127.0.0.1:8081", false},      // another port is another site
      {"http://evil.example:8080", false},   // a page of another site, also one whose name points here
      {"https://127.0.0.1:8080", false},
      {"http://bbs.example.org", false},
      {"null", false},                       // a sandboxed frame or a file
  };
  for (const call& c : calls) EXPECT_EQ(telnetd::origin_allowed(c.origin, allowed), c.allowed) << c.origin;
  // An address that is no loopback's has only itself.
  EXPECT_EQ(telnetd::own_origins("192.0.2.7", 80), std::vector<std::string>{"http://192.0.2.7"});
}

// One HTTP exchange on a fresh connection: what the listener answered, up to its end (or
// to the end of the head for a handshake it took).
struct exchange {
  explicit exchange(int port, const std::string& request) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    char buffer[65536];
    for (;;) {
      if (!harness::wait_readable(fd)) break;
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
      if (answer.starts_with("HTTP/1.1 101") && answer.find("\r\n\r\n") != std::string::npos) break;
    }
  }
  ~exchange() {
    if (fd >= 0) ::close(fd);
  }
  std::string status() const { return answer.substr(0, answer.find("\r\n")); }
  bool has(const std::string& text) const { return answer.find(text) != std::string::npos; }

  int fd = -1;
  std::string answer;
};

std::string get(const std::string& target, const std::string& method = "GET") {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

std::string handshake(int port, const std::string& origin) {
  std::string r = "GET /call HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                  "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                  "Sec-WebSocket-Version: 13\r\n";
  if (!origin.empty()) r += "Origin: " + origin + "\r\n";
  return r + "\r\n";
}

TEST(WebFront, ServesThePageOnlyAndTakesCallsFromItsOwnPage) {
  demo_tree t;
  listening l(t, {"--web", "0", VELKT200_PATH});
  ASSERT_GT(l.port, 0);

  exchange page(l.port, get("/"));
  EXPECT_EQ(page.status(), "HTTP/1.1 200 OK") << page.answer;
  EXPECT_TRUE(page.has("Content-Type: text/html; charset=utf-8"));
  EXPECT_TRUE(page.has("Content-Security-Policy: default-src 'self'"));
  EXPECT_TRUE(page.has("frame-ancestors 'none'"));
  EXPECT_TRUE(page.has("X-Content-Type-Options: nosniff"));
  EXPECT_TRUE(page.has("<script src=\"xterm.js\"></script>"));
  for (const char* file : {"/xterm.js", "/zmodem.js", "/addon-canvas.js", "/velk.js", "/xterm.css"}) {
    exchange e(l.port, get(file));
    EXPECT_EQ(e.status(), "HTTP/1.1 200 OK") << file;
    EXPECT_GT(e.answer.size(), 1000u) << file;
  }
  struct refusal {
    std::string request;
    const char* status;
  };
  const refusal refusals[] = {
      {get("/../CMakeLists.txt"), "HTTP/1.1 404 Not Found"},
      {get("/%2e%2e/index.html"), "HTTP/1.1 404 Not Found"},
      {get("//etc/passwd"), "HTTP/1.1 404 Not Found"},
      {get("/nothing.js"), "HTTP/1.1 404 Not Found"},
      {get("/", "POST"), "HTTP/1.1 405 Method Not Allowed"},
      {"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello", "HTTP/1.1 400 Bad Request"},
      {"NONSENSE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
  };
  for (const refusal& r : refusals) {
    exchange e(l.port, r.request);
    EXPECT_EQ(e.status(), r.status) << r.request;
  }

  // Another site's page may not call; the board's own may, and its door hangs up with the line.
  exchange foreign(l.port, handshake(l.port, "http://evil.example:" + std::to_string(l.port)));
  EXPECT_EQ(foreign.status(), "HTTP/1.1 403 Forbidden");
  EXPECT_TRUE(l.says("refused a web call from 127\\.0\\.0\\.1:[0-9]+: its page's origin \"http://evil\\.example:")) << l.said();
  // A handshake the WebSocket would refuse starts no door: no node is taken, no call is written.
  std::string own_origin = "Origin: http://127.0.0.1:" + std::to_string(l.port) + "\r\n";
  std::string upgrade = "GET /call HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + own_origin;
  for (const std::string& bad : {upgrade + "Sec-WebSocket-Version: 13\r\n\r\n",
                                 upgrade + "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 8\r\n\r\n",
                                 upgrade + "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
                                 upgrade + "Sec-WebSocket-Key: " + std::string(40, 'A') + "\r\nSec-WebSocket-Version: 13\r\n\r\n"}) {
    exchange e(l.port, bad);
    EXPECT_EQ(e.status(), "HTTP/1.1 400 Bad Request") << bad << e.answer;
  }
  EXPECT_TRUE(l.doors().empty()) << l.said();
  {
    exchange own(l.port, handshake(l.port, "http://127.0.0.1:" + std::to_string(l.port)));
    EXPECT_EQ(own.status(), "HTTP/1.1 101 Switching Protocols") << own.answer;
    EXPECT_TRUE(own.has("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
    EXPECT_TRUE(l.says("node 1: 127\\.0\\.0\\.1:[0-9]+ called from the web \\(door pid")) << l.said();
    // Its line comes after any the refused handshakes would have made: this is the only call.
    EXPECT_EQ(l.doors().size(), 1u) << l.said();
    EXPECT_EQ(demo_test::dos_lines(t.bbs.read("node1/DOOR32.SYS"))[5], "Web Caller 1");
  }
  EXPECT_TRUE(l.says("node 1: [0-9.:]+: the caller hung up \\(status 1\\)")) << l.said();

  ::kill(l.process->pid(), SIGINT);
  EXPECT_EQ(l.process->wait_exit(), 0) << l.said() << l.process->stderr_text();
}

TEST(WebFront, CommandLineRefusalsSayWhatToGive) {
  demo_tree t;
  struct row {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const row rows[] = {
      {{"--web-calls", "9", "--web", "0", VELKT200_PATH}, 2, "--web-calls \"9\" is not a number from 1 to 8"},
      {{"--web", "0", "--origin", "bbs.example.org", VELKT200_PATH}, 2, "is no scheme://host[:port]"},
      {{"--origin", "https://bbs.example.org", "0", VELKT200_PATH}, 2, "give --web WEBPORT too"},
      {{"--web", "70000", VELKT200_PATH}, 2, "the web port \"70000\" is not a number"},
      {{"--web", "0", "--bind", "localhost", VELKT200_PATH}, 2, "is no IPv4 or IPv6 address"},
      {{"--web"}, 2, "--web wants a value"},
      {{"--web", "0", "--page", t.bbs.path("no-such-folder"), VELKT200_PATH}, 1, "the page's folder"},
      {{"--web", "0", "--page", t.bbs.root(), VELKT200_PATH}, 1, "has no index.html; give --page FOLDER"},
      {{"--web", "0", "--frobnicate", VELKT200_PATH}, 2, "unknown option \"--frobnicate\""},
      // Every address: no browser names the page http://0.0.0.0:WEBPORT, so every call would be refused.
      {{"--web", "0", "--bind", "0.0.0.0", VELKT200_PATH}, 2, "name it with --origin (for example --origin http://"},
      {{"--web", "0", "--bind", "::", VELKT200_PATH}, 2, "name it with --origin (for example --origin http://"},
  };
  for (const row& r : rows) {
    harness::launch how;
    how.program = TELNETD_PATH;
    how.args = r.args;
    how.cwd = t.bbs.root();
    how.line = harness::line_kind::pipes;
    harness::caller c(how);
    EXPECT_EQ(c.wait_exit(), r.status) << r.says;
    EXPECT_NE(c.stderr_text().find(r.says), std::string::npos) << c.stderr_text();
  }
  // With the page's address named, it starts and names that, never 0.0.0.0, for the browser.
  {
    listening any(t, {"--web", "0", "--bind", "0.0.0.0", "--origin", "http://bbs.example.org:8080", VELKT200_PATH},
                  "0\\.0\\.0\\.0");
    EXPECT_TRUE(any.says("open http://bbs\\.example\\.org:8080/ in a browser")) << any.said();
    EXPECT_EQ(any.said().find("http://0.0.0.0"), std::string::npos) << any.said();
    ::kill(any.process->pid(), SIGINT);
    EXPECT_EQ(any.process->wait_exit(), 0) << any.said();
  }
  harness::launch how;
  how.program = TELNETD_PATH;
  how.args = {"--help"};
  how.line = harness::line_kind::pipes;
  harness::caller help(how);
  EXPECT_EQ(help.wait_exit(), 0);
  EXPECT_TRUE(help.wait_for_bytes("--web WEBPORT")) << help.received();
}

}  // namespace
