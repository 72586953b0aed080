// The web front with Boost.Beast: HTTP for the page's files, the WebSocket handshake at
// /call (its Origin checked first), then the relay between the WebSocket and the door's
// socket pair. One read and one write at a time each way, so a slow side holds the other
// back instead of filling memory.
#include "web_front.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

#include "host_file.h"
#include "host_printable.h"
#include "web_origin.h"

namespace telnetd {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

constexpr int kMaxConnections = 64;            // page requests at once, beside the calls
constexpr std::size_t kMaxPageMessage = 1 << 20;  // the page sends keys and ZMODEM data in smaller pieces
constexpr std::size_t kDoorRead = 64 * 1024;
constexpr auto kRequestTime = std::chrono::seconds(15);
constexpr std::size_t kKeySize = 24;           // a WebSocket key: 16 bytes in base64
constexpr auto kDoorLinger = std::chrono::seconds(2);  // for the door's last bytes once it has ended

// The page's own policy: its scripts and styles come from here, it talks only to here, and
// no other site may frame it.
constexpr const char* kPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'; "
    "frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

struct page_file {
  std::string content;
  std::string type;
};

std::string content_type(const std::filesystem::path& name) {
  static const std::map<std::string, std::string> kTypes = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".png", "image/png"},
      {".svg", "image/svg+xml"},             {".ico", "image/x-icon"},
      {".txt", "text/plain; charset=utf-8"},
  };
  auto it = kTypes.find(name.extension().string());
  return it != kTypes.end() ? it->second : "application/octet-stream";
}

}  // namespace

struct web_front::front : std::enable_shared_from_this<web_front::front> {
  front(asio::io_context& i, listener& n, web_settings s) : io(i), nodes(n), settings(std::move(s)), acceptor(i) {}

  bool load_page();
  bool listen();
  void accept();
  void stop() {
    error_code ignored;
    acceptor.close(ignored);
  }

  asio::io_context& io;
  listener& nodes;
  web_settings settings;
  std::vector<std::string> allowed;  // origins that may open a call
  std::map<std::string, page_file> page;
  tcp::acceptor acceptor;
  // The calls' last words have gone out, or the time for them is up: done once.
  void drained() {
    if (!when_drained) return;
    auto done = std::move(when_drained);
    when_drained = nullptr;
    drain_timer.cancel();
    asio::post(io, done);
  }

  int connections = 0;  // page requests being read or answered
  int calls = 0;        // doors running for web callers
  int live = 0;         // calls whose WebSocket is not yet closed
  std::function<void()> when_drained;
  asio::steady_timer drain_timer{io};
};

namespace {

using front_ptr = std::shared_ptr<web_front::front>;

// A call: the WebSocket on one side, the door's end of the socket pair on the other.
class web_call : public std::enable_shared_from_this<web_call> {
 public:
  web_call(tcp::socket socket, front_ptr f, std::string peer)
      : ws_(std::move(socket)), door_(f->io), linger_(f->io), front_(std::move(f)), peer_(std::move(peer)),
        from_door_(kDoorRead) {
    ++front_->live;
  }
  ~web_call() {
    if (--front_->live == 0) front_->drained();
  }

  // The door starts as the handshake is answered, so its first screen is on its way when
  // the page learns the call is open.
  void accept(http::request<http::empty_body> request) {
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = std::chrono::seconds(30);
    // The browser answers the pings by itself: a page that has gone (a machine asleep, a
    // network that broke) is a hang-up within a minute.
    timeout.idle_timeout = std::chrono::seconds(60);
    timeout.keep_alive_pings = true;
    ws_.set_option(timeout);
    ws_.read_message_max(kMaxPageMessage);
    ws_.binary(true);
    start_door();
    ws_.async_accept(request, [self = shared_from_this()](const error_code& ec) { self->on_accept(ec); });
  }

 private:
  // The door on a node, or the words that turn the caller away (refusal_).
  void start_door() {
    if (front_->calls >= front_->settings.max_calls) {
      say(peer_ + " called from the web, but all " + std::to_string(front_->settings.max_calls) +
          " web lines are busy");
      refusal_ = "\r\nAll web lines of " + front_->nodes.bbs() + " are busy. Please call again in a few minutes.\r\n";
      return;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      say(peer_ + " called from the web, but there is no socket pair for the door's line: " + std::strerror(errno));
      refusal_ = kCannotStart;
      return;
    }
    call_start started = front_->nodes.start_call(peer_, pair[1], line_kind::web,
                                                  [self = shared_from_this()](const std::string& words) {
                                                    self->door_ended(words);
                                                  });
    ::close(pair[1]);
    if (started.node == 0) {
      ::close(pair[0]);
      refusal_ = started.refusal;
      return;
    }
    ++front_->calls;
    door_.assign(asio::local::stream_protocol(), pair[0]);
  }

  void on_accept(const error_code& ec) {
    handshaking_ = false;
    if (ec) {
      // The browser gave up during the handshake: a hang-up before the first word.
      hang_up();
      maybe_finish();
      return;
    }
    page_open_ = true;
    if (!door_.is_open()) {
      finish_with(refusal_);
      return;
    }
    read_page();
    read_door();
    if (ended_) linger();  // it ended during the handshake: what it wrote is still to come
  }

  // Keys and uploads, to the door.
  void read_page() {
    ws_.async_read(from_page_, [self = shared_from_this()](const error_code& ec, std::size_t) {
      if (ec) {
        self->hang_up();
        return;
      }
      if (!self->door_.is_open() || self->ended_) {
        self->from_page_.clear();
        self->read_page();
        return;
      }
      asio::async_write(self->door_, self->from_page_.data(), [self](const error_code& wrote, std::size_t) {
        // A door that stopped reading has ended or is ending: its end closes the call.
        (void)wrote;
        self->from_page_.clear();
        self->read_page();
      });
    });
  }

  // The screen and downloads, to the page.
  void read_door() {
    door_reading_ = true;
    door_.async_read_some(asio::buffer(from_door_), [self = shared_from_this()](const error_code& ec, std::size_t n) {
      self->door_reading_ = false;
      if (ec || !self->page_open_ || self->finished_) {
        self->maybe_finish();
        return;
      }
      self->page_writing_ = true;
      self->ws_.async_write(asio::buffer(self->from_door_.data(), n), [self](const error_code& wrote, std::size_t) {
        self->page_writing_ = false;
        if (wrote) {
          self->hang_up();
          self->maybe_finish();
          return;
        }
        self->read_door();
      });
    });
  }

  // The page closed or went away: the door sees its line end, as at a hang-up.
  void hang_up() {
    page_open_ = false;
    error_code ignored;
    if (door_.is_open()) door_.shutdown(asio::socket_base::shutdown_both, ignored);
  }

  // What the door wrote last is read first, unless something of its own holds the line open.
  void linger() {
    linger_.expires_after(kDoorLinger);
    linger_.async_wait([self = shared_from_this()](const error_code& ec) {
      if (ec) return;
      error_code ignored;
      self->door_.cancel(ignored);
    });
  }

  void door_ended(const std::string& words) {
    ended_ = true;
    last_words_ = words;
    --front_->calls;
    if (door_reading_) linger();
    maybe_finish();
  }

  void maybe_finish() {
    if (!ended_ || finished_ || handshaking_ || door_reading_ || page_writing_) return;
    linger_.cancel();
    error_code ignored;
    door_.close(ignored);
    finish_with(last_words_);
  }

  // The last words to a page still there, then the WebSocket's closing handshake.
  void finish_with(const std::string& words) {
    finished_ = true;
    if (!page_open_) return;
    page_open_ = false;
    last_words_ = words;
    ws_.async_write(asio::buffer(last_words_), [self = shared_from_this()](const error_code& ec, std::size_t) {
      if (ec) return;
      self->ws_.async_close(websocket::close_reason(websocket::close_code::normal, "the call has ended"),
                            [self](const error_code&) {});
    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  asio::local::stream_protocol::socket door_;
  asio::steady_timer linger_;
  front_ptr front_;
  std::string peer_;
  beast::flat_buffer from_page_;
  std::vector<char> from_door_;
  std::string last_words_;
  std::string refusal_;
  bool handshaking_ = true;    // the WebSocket's handshake is under way
  bool page_open_ = false;     // the WebSocket is open and ours to write to
  bool door_reading_ = false;  // a read of the door's line is under way
  bool page_writing_ = false;  // a write to the page is under way
  bool ended_ = false;         // the door has ended and been reaped
  bool finished_ = false;      // the last words are on their way, or nobody is left to read them
};

// A connection before it is a call: requests for the page's files, or the handshake.
class http_session : public std::enable_shared_from_this<http_session> {
 public:
  http_session(tcp::socket socket, front_ptr f) : stream_(std::move(socket)), front_(std::move(f)) {
    ++front_->connections;
    error_code ec;
    tcp::endpoint from = stream_.socket().remote_endpoint(ec);
    peer_ = ec ? "?" : (from.address().is_v6() ? "[" + from.address().to_string() + "]" : from.address().to_string()) +
                           ":" + std::to_string(from.port());
  }
  ~http_session() { --front_->connections; }

  void read() {
    parser_.emplace();
    parser_->header_limit(16 * 1024);
    stream_.expires_after(kRequestTime);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](const error_code& ec, std::size_t) { self->on_request(ec); });
  }

 private:
  void on_request(const error_code& ec) {
    if (ec == http::error::end_of_stream) {
      error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      return;
    }
    if (ec) {
      if (ec != beast::error::timeout && ec != asio::error::operation_aborted && ec != asio::error::connection_reset)
        answer(error_page(http::status::bad_request, "That request cannot be read.\n", 11, false));
      return;
    }
    http::request<http::empty_body>& request = parser_->get();
    std::string target(request.target());
    target = target.substr(0, target.find('?'));
    if (websocket::is_upgrade(request)) {
      call(target);
      return;
    }
    answer(page_answer(request, target));
  }

  void call(const std::string& target) {
    http::request<http::empty_body>& request = parser_->get();
    if (target != "/call") {
      answer(error_page(http::status::not_found, "Calls come in at /call.\n", request.version(), false));
      return;
    }
    // What Beast's accept would refuse after the door had started (the door starts with the
    // handshake): refused here, before a node is taken.
    beast::string_view key = request[http::field::sec_websocket_key];
    beast::string_view version = request[http::field::sec_websocket_version];
    if (key.empty() || key.size() > kKeySize || version != "13" || request.count(http::field::host) == 0) {
      auto res = error_page(http::status::bad_request, "That is no WebSocket handshake of version 13.\n",
                            request.version(), false);
      res.set(http::field::sec_websocket_version, "13");
      answer(std::move(res));
      return;
    }
    std::string origin(request[http::field::origin]);
    std::string peer = peer_;
    std::string forwarded(request["X-Forwarded-For"]);
    if (!forwarded.empty()) peer += " for " + host::printable(forwarded.substr(0, 100));
    if (!origin_allowed(origin, front_->allowed)) {
      say("refused a web call from " + peer + ": its page's origin \"" + host::printable(origin.substr(0, 200)) +
          "\" is not this board's (give --origin with it if it is)");
      answer(error_page(http::status::forbidden, "Calls are taken only from this board's own page.\n",
                        request.version(), false));
      return;
    }
    std::make_shared<web_call>(stream_.release_socket(), front_, peer)->accept(parser_->release());
  }

  http::response<http::string_body> page_answer(const http::request<http::empty_body>& request,
                                                const std::string& target) {
    bool keep = request.keep_alive();
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
      auto res = error_page(http::status::method_not_allowed, "Only GET and HEAD are answered.\n", request.version(), keep);
      res.set(http::field::allow, "GET, HEAD");
      return res;
    }
    std::string name = target == "/" ? "index.html" : target.substr(1);
    auto it = target.empty() || target[0] != '/' || name.find('/') != std::string::npos ? front_->page.end()
                                                                                        : front_->page.find(name);
    if (it == front_->page.end())
      return error_page(http::status::not_found, "There is no such page here.\n", request.version(), keep);
    http::response<http::string_body> res{http::status::ok, request.version()};
    res.set(http::field::content_type, it->second.type);
    res.set(http::field::cache_control, "no-cache");
    res.set("Content-Security-Policy", kPolicy);
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Referrer-Policy", "no-referrer");
    res.keep_alive(keep);
    if (request.method() == http::verb::head) {
      res.content_length(it->second.content.size());
    } else {
      res.body() = it->second.content;
      res.prepare_payload();
    }
    return res;
  }

  static http::response<http::string_body> error_page(http::status status, const std::string& text, unsigned version,
                                                      bool keep) {
    http::response<http::string_body> res{status, version};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set("X-Content-Type-Options", "nosniff");
    res.keep_alive(keep);
    res.body() = text;
    res.prepare_payload();
    return res;
  }

  void answer(http::response<http::string_body> res) {
    auto held = std::make_shared<http::response<http::string_body>>(std::move(res));
    stream_.expires_after(kRequestTime);
    http::async_write(stream_, *held, [self = shared_from_this(), held](const error_code& ec, std::size_t) {
      if (ec) return;
      if (held->keep_alive()) {
        self->read();
      } else {
        error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      }
    });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  front_ptr front_;
  std::string peer_;
};

}  // namespace

bool web_front::front::load_page() {
  namespace fs = std::filesystem;
  const std::string& folder = settings.page_folder;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    host::whole_file file = host::read_file(it->path().string());
    if (!file.ok()) continue;  // folders and whatever else lies there are no part of the page
    page[it->path().filename().string()] = {std::move(file.bytes), content_type(it->path().filename())};
  }
  if (ec) {
    std::fprintf(stderr, "velk-telnetd: the page's folder %s cannot be read: %s; give --page FOLDER\n",
                 host::printable(folder).c_str(), ec.message().c_str());
    return false;
  }
  if (page.count("index.html") == 0) {
    std::fprintf(stderr, "velk-telnetd: the page's folder %s has no index.html; give --page FOLDER\n",
                 host::printable(folder).c_str());
    return false;
  }
  return true;
}

bool web_front::front::listen() {
  error_code ec;
  asio::ip::address address = asio::ip::make_address(settings.address, ec);
  tcp::endpoint at(address, static_cast<unsigned short>(settings.port));
  if (!ec) acceptor.open(at.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(at, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::fprintf(stderr, "velk-telnetd: cannot listen for the web on %s port %d: %s; choose another PORT\n",
                 host::printable(settings.address).c_str(), settings.port, ec.message().c_str());
    return false;
  }
  int port = acceptor.local_endpoint().port();
  allowed = own_origins(settings.address, port);
  for (const auto& o : settings.origins) allowed.push_back(o);
  std::string host = address.is_v6() ? "[" + settings.address + "]" : settings.address;
  // On every address the page is known only by the --origin it was given (the command line
  // asks for one): no browser opens http://0.0.0.0/.
  std::string url = address.is_unspecified() && !settings.origins.empty()
                        ? settings.origins.front()
                        : "http://" + host + ":" + std::to_string(port);
  say("listening on " + host + ":" + std::to_string(port) + " for web callers to " + nodes.bbs() + " (open " + url +
      "/ in a browser); Ctrl-C stops");
  return true;
}

void web_front::front::accept() {
  acceptor.async_accept([self = shared_from_this()](const error_code& ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !self->acceptor.is_open()) return;
    if (!ec) {
      if (self->connections >= kMaxConnections) {
        error_code ignored;
        socket.close(ignored);  // more requests at once than a board's callers make
      } else {
        error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);  // keys go out as they are typed
        std::make_shared<http_session>(std::move(socket), self)->read();
      }
    }
    self->accept();
  });
}

web_front::web_front(asio::io_context& io, listener& nodes, web_settings settings)
    : front_(std::make_shared<front>(io, nodes, std::move(settings))) {}

web_front::~web_front() { front_->stop(); }

bool web_front::open() {
  if (!front_->load_page() || !front_->listen()) return false;
  std::weak_ptr<front> f = front_;
  front_->nodes.on_stop([f] {
    if (auto held = f.lock()) held->stop();
  });
  // The pages' last words and closing handshakes, a second or two at most, before the loop ends.
  front_->nodes.on_last_call([f](std::function<void()> done) {
    auto held = f.lock();
    if (!held || held->live == 0) {
      done();
      return;
    }
    held->when_drained = std::move(done);
    held->drain_timer.expires_after(std::chrono::seconds(2));
    held->drain_timer.async_wait([f](const error_code& ec) {
      if (auto again = f.lock(); again && !ec) again->drained();
    });
  });
  front_->accept();
  return true;
}

}  // namespace telnetd
