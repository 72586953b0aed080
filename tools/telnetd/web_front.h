// velk-telnetd's web front: the page (its files, read once at start) and the WebSocket
// that carries a call, on the listener's loop. Each call is a door run as a telnet
// caller's, on its own node: the door gets one end of a socket pair as its line, and the
// front relays the other end to the WebSocket, both ways, bytes as they are. A page that
// closes is a caller who hangs up.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "listener.h"

namespace telnetd {

struct web_settings {
  std::string address = "127.0.0.1";
  int port = 0;                      // 0: any free port, which it names
  std::vector<std::string> origins;  // pages allowed to call besides its own (normal_origin)
  int max_calls = kMaxNodes;         // web calls at once
  std::string page_folder;           // the page's files
};

class web_front {
 public:
  web_front(boost::asio::io_context& io, listener& nodes, web_settings settings);
  ~web_front();
  web_front(const web_front&) = delete;
  web_front& operator=(const web_front&) = delete;

  // Reads the page and listens; false with the reason on stderr.
  bool open();

  struct front;  // what the connections and calls share, web_front.cpp's own

 private:
  std::shared_ptr<front> front_;
};

}  // namespace telnetd
