// velk-telnetd's nodes: a node per caller, nodeN/DOOR32.SYS and the door on the caller's
// socket, each end in words, and the BBS's way of stopping. Telnet callers come on a port
// of its own; web callers come through web_front, which hands the door one end of a socket
// pair. One Asio loop serves both, the signals and the stop's steps.
#pragma once

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange without it

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace telnetd {

inline constexpr int kMaxNodes = 8;

// The caller's words when the door cannot start here (its reason goes to the sysop's log).
inline constexpr const char* kCannotStart =
    "\r\nSorry, the door cannot be started just now; the sysop has been told why.\r\n";

// What the caller's line is to the door: a telnet socket, or a socket pair whose other end
// the web front relays to a WebSocket (8-bit clean, and UTF-8 for the browser).
enum class line_kind { telnet, web };

// A started call's node, or the words for a caller who cannot be let in (node 0).
struct call_start {
  int node = 0;
  std::string refusal;
};

// Tells the caller the last words and closes the line; called once the door has ended.
using call_end = std::function<void(const std::string& last_words)>;

// One line on standard output, with the time: who called, on which node, how it ended.
void say(const std::string& text);

class listener {
 public:
  listener(boost::asio::io_context& io, std::string door, std::string bbs);

  // Signals become events of the loop; false with the reason on stderr.
  bool catch_signals();
  // Telnet callers on address:port (0: any free port, which it names); false with the
  // reason on stderr.
  bool listen_telnet(const std::string& address, int port);
  // Starts the door on the lowest free node for a caller whose line is door_fd (passed to
  // the door; the caller keeps it). ended is called with the last words once it has ended.
  call_start start_call(const std::string& peer, int door_fd, line_kind kind, call_end ended);
  // Called when a stop begins, so the web front takes no more calls.
  void on_stop(std::function<void()> stop) { stop_hooks_.push_back(std::move(stop)); }
  // Called once every door has ended, with what ends the loop: the web front calls it once
  // its pages have been told (a page's last words go out on the loop).
  void on_last_call(std::function<void(std::function<void()> done)> drain) { drain_ = std::move(drain); }
  const std::string& bbs() const { return bbs_; }
  bool stopping() const { return stopping_; }
  // Runs the loop until stopped and every door has ended; the exit status.
  int run();

 private:
  struct call {
    pid_t pid = -1;
    int node = 0;
    std::string peer;
    call_end ended;
  };

  void wait_signal();
  void on_signals();
  void wait_telnet();
  void take_telnet_call();
  void reap();
  void begin_stop();
  void stop_step();
  void finish();
  int free_node() const;

  boost::asio::io_context& io_;
  std::string door_, bbs_;
  boost::asio::posix::stream_descriptor signals_;
  boost::asio::posix::stream_descriptor telnet_;
  boost::asio::steady_timer step_timer_;
  std::vector<call> calls_;
  std::vector<std::function<void()>> stop_hooks_;
  std::function<void(std::function<void()>)> drain_;
  bool stopping_ = false;
  int step_ = 0;  // shut-down: 1 SIGHUP sent, 2 SIGTERM, 3 SIGKILL
};

}  // namespace telnetd
