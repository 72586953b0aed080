// A headless Chromium for the browser tests, worked by browser_driver.cjs (playwright-core
// from the page's own npm install, pointed at Debian's chromium). ask() sends one request
// and waits for its answer, as JSON; the driver's errors come back as {"ok": false, ...}.
// chromium_path() is where Chromium is (VELK_CHROMIUM, else chromium on PATH): a test skips
// with a clear line where there is none.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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
    dos::command_setup setup;
    setup.stdin_fd = dos::kPipe;
    setup.stdout_fd = dos::kPipe;
    std::string node = dos::resolve_program("node", {});
    if (node.empty()) {
      error_ = "node is not on PATH";
      return;
    }
    dos::started_command d =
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

  // The answer to one request, given ms for its work (and a margin for the driver's own).
  json ask(const json& request, int ms = 5000) {
    std::string line = request.dump() + "\n";
    if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      return {{"ok", false}, {"error", "the driver has gone"}};
    return answer(ms + 10000);
  }

 private:
  json answer(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      std::size_t end = got_.find('\n');
      if (end != std::string::npos) {
        std::string line = got_.substr(0, end);
        got_.erase(0, end + 1);
        json a = json::parse(line, nullptr, false);
        if (a.is_discarded()) return {{"ok", false}, {"error", "the driver said: " + line}};
        return a;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      pollfd p{from_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return {{"ok", false}, {"error", "no answer in time"}};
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

}  // namespace web_test
