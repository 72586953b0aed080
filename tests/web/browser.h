// A headless Chromium for the browser tests, worked by browser_driver.cjs (playwright-core
// from the page's own npm install, pointed at Debian's chromium). ask() sends one request
// and waits for its answer, as JSON; the driver's errors come back as {"ok": false, ...}.
// page_call is a caller on one tab of it. chromium_path() is where Chromium is (VELK_CHROMIUM, else chromium on PATH): a test skips
// with a clear line where there is none.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "caller_harness.h"
#include "dos_command.h"

namespace web_test {

using json = nlohmann::json;

inline std::string chromium_path() {
  const char* set = std::getenv("VELK_CHROMIUM");
  if (set != nullptr && *set != '\0') return dos::resolve_program(set, {});
  for (const char* name : {"chromium", "chromium-browser"}) {
    std::string found = dos::resolve_program(name, {});
    if (!found.empty()) return found;
  }
  return {};
}

class browser {
 public:
  // Downloads land in the folder downloads.
  explicit browser(const std::string& downloads) {
    ::signal(SIGPIPE, SIG_IGN);  // a driver that died is an answer that never comes, not our end
    host::command_setup setup;
    setup.stdin_fd = host::kPipe;
    setup.stdout_fd = host::kPipe;
    std::string node = dos::resolve_program("node", {});
    if (node.empty()) {
      error_ = "node is not on PATH";
      return;
    }
    host::started_command d =
        dos::start_command(std::vector<std::string>{node, VELK_BROWSER_DRIVER, VELK_NODE_MODULES, chromium_path(), downloads},
                           setup);
    if (d.pid < 0) {
      error_ = d.error;
      return;
    }
    pid_ = d.pid;
    to_ = d.pipe_fd[0];
    from_ = d.pipe_fd[1];
    json hello = answer(60000);
    if (!hello.value("ok", false)) error_ = hello.value("error", std::string("the driver said nothing"));
  }
  ~browser() {
    if (pid_ > 0 && error_.empty()) ask({{"op", "quit"}}, 10000);
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  browser(const browser&) = delete;
  browser& operator=(const browser&) = delete;

  const std::string& error() const { return error_; }

  // The answer to one request, given ms for its work (and a margin for the driver's own); a
  // wait the request asks of the driver ("ms") is as patient as the test's own (patience.h).
  json ask(json request, int ms = harness::kWaitMs) {
    if (request.contains("ms")) request["ms"] = harness::patient(request["ms"].get<int>());
    std::string line = request.dump() + "\n";
    if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      return {{"ok", false}, {"error", "the driver has gone"}};
    return answer(ms + 10000);
  }

 private:
  json answer(int ms) {
    harness::deadline until(ms);
    for (;;) {
      std::size_t end = got_.find('\n');
      if (end != std::string::npos) {
        std::string line = got_.substr(0, end);
        got_.erase(0, end + 1);
        json a = json::parse(line, nullptr, false);
        if (a.is_discarded()) return {{"ok", false}, {"error", "the driver said: " + line}};
        return a;
      }
      pollfd p{from_, POLLIN, 0};
      if (until.passed() || ::poll(&p, 1, until.left_ms()) <= 0) return {{"ok", false}, {"error", "no answer in time"}};
      char buffer[65536];
      ssize_t n = ::read(from_, buffer, sizeof buffer);
      if (n <= 0) return {{"ok", false}, {"error", "the driver has gone"}};
      got_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string got_;
  std::string error_;
};

inline constexpr int kDoorLine = 3;  // the door's line, as velk-telnetd's DOOR32.SYS gives it

// A caller on one tab: keys typed once the door waits for them (it clears keys typed ahead
// at each prompt), the screen read from xterm.js's buffer.

class page_call {
 public:
  page_call(browser& b, std::string tab) : b_(b), tab_(std::move(tab)) {}

  bool open(int port) {
    json a = b_.ask({{"op", "open"}, {"tab", tab_}, {"url", "http://127.0.0.1:" + std::to_string(port) + "/"}}, 20000);
    if (!a.value("ok", false)) said_ = a.dump();
    return a.value("ok", false);
  }
  void door_is(pid_t door) { door_ = door; }

  bool wait_for(const std::string& text, int ms = 10000) {
    json a = b_.ask({{"op", "wait"}, {"tab", tab_}, {"text", text}, {"ms", ms}}, ms);
    if (!a.value("ok", false)) said_ = a.dump();
    return a.value("ok", false);
  }
  bool press(const std::string& keys) {
    if (!harness::wait_until([&] { return harness::sleeps_reading(door_, kDoorLine); }, 10000, 1)) {
      said_ = "the door never waited for a key";
      return false;
    }
    json a = b_.ask({{"op", "type"}, {"tab", tab_}, {"keys", keys}});
    if (!a.value("ok", false)) said_ = a.dump();
    return a.value("ok", false);
  }
  // Each step's keys once the door waits, then the screen they bring; false at the first
  // that does not come.
  bool steps(const std::vector<std::pair<std::string, std::string>>& keys_then_screen, int ms = 10000) {
    for (const auto& [keys, screen] : keys_then_screen)
      if (!press(keys) || !wait_for(screen, ms)) return false;
    return true;
  }
  std::string screen() { return b_.ask({{"op", "screen"}, {"tab", tab_}}).value("screen", std::string()); }
  std::string status() { return b_.ask({{"op", "status"}, {"tab", tab_}}).value("status", std::string()); }
  json ask(json request, int ms = harness::kWaitMs) {
    request["tab"] = tab_;
    return b_.ask(request, ms);
  }
  // What went wrong last, with the screen where the driver gave it.
  const std::string& said() const { return said_; }

  // The letter that tags a file on the listing's page.
  char letter_of(const std::string& name) {
    std::smatch m;
    std::string s = screen();
    if (!std::regex_search(s, m, std::regex("(^|\n)([A-V]) " + name))) return 0;
    return static_cast<char>(std::tolower(static_cast<unsigned char>(m[2].str()[0])));
  }

 private:
  browser& b_;
  std::string tab_;
  pid_t door_ = -1;
  std::string said_;
};

}  // namespace web_test
