#include "relay.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "codec/telnet.h"
#include "host_write.h"

namespace dsz {

namespace {
constexpr std::size_t kChunk = 256 * 1024;
constexpr std::size_t kPipePiece = 4096;  // what a pipe that polls writable always takes
}

struct line_relay::codec_pair {
  codec::telnet_filter filter;
  codec::telnet_escaper escaper;
};

line_relay::line_relay(int line_in, int line_out, int child, bool telnet, bool binary)
    : line_in_(line_in), line_out_(line_out), child_(child), telnet_(telnet), codec_(std::make_unique<codec_pair>()) {
  if (binary) codec_->filter.assume(codec::telnet::kBinary, true, true);
  ::fcntl(child_, F_SETFL, ::fcntl(child_, F_GETFL) | O_NONBLOCK);
  buffer_.resize(kChunk);
  // The line's description is shared with the door kit, so its blocking mode stays; a pipe
  // or terminal is written through a non-blocking description of our own, as the kit
  // does, so a caller who reads slowly never holds up the other direction.
  struct stat st {};
  if (::fstat(line_out_, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) return;
  std::string own = "/proc/self/fd/" + std::to_string(line_out_);
  own_out_ = ::open(own.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (own_out_ < 0) return;  // without /proc, small pieces per poll block least
  line_out_ = own_out_;
  line_is_socket_ = false;
}

line_relay::~line_relay() {
  if (own_out_ >= 0) ::close(own_out_);
}

void line_relay::want(host::waiter& w) {
  short from_line = line_closed_ || !to_child_.empty() ? 0 : POLLIN;
  short from_child = (child_closed_ || !to_line_.empty() ? 0 : POLLIN) | (to_child_.empty() ? 0 : POLLOUT);
  w.add(line_in_, from_line);
  w.add(child_, from_child);
  w.add(line_out_, static_cast<short>(to_line_.empty() || line_closed_ ? 0 : POLLOUT));
}

// A line that is one socket both ways has one entry with both directions' events; each
// direction looks only at its own.
void line_relay::on_ready(const host::waiter& w) {
  if (w.revents(line_in_) & (POLLIN | POLLHUP | POLLERR)) read_line();
  short child = w.revents(child_);
  if (child & (POLLIN | POLLHUP | POLLERR) && to_line_.empty()) read_child();
  if (child & POLLOUT) {
    write_some(child_, to_child_, false);
    if (end_input_ && to_child_.empty()) ::shutdown(child_, SHUT_WR);
  }
  if (w.revents(line_out_) & (POLLOUT | POLLERR | POLLHUP)) write_some(line_out_, to_line_, true);
}

void line_relay::end_child_input() {
  end_input_ = true;
  if (to_child_.empty()) ::shutdown(child_, SHUT_WR);
}

void line_relay::read_line() {
  ssize_t n = ::read(line_in_, buffer_.data(), buffer_.size());
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  to_child_.bytes.clear();
  to_child_.done = 0;
  if (n <= 0) {
    line_closed_ = true;
    if (watch_ != nullptr) watch_->flush(to_child_.bytes);
    if (!to_child_.empty()) write_some(child_, to_child_, false);
    return;
  }
  owed_since_.reset();
  std::string_view got(buffer_.data(), static_cast<std::size_t>(n));
  std::string replies;
  std::string& plain = watch_ != nullptr ? watched_ : to_child_.bytes;
  plain.clear();
  if (telnet_) codec_->filter.take(got, plain, replies);
  else plain.assign(got);
  if (watch_ != nullptr) watch_->take(plain, to_child_.bytes);
  if (!replies.empty()) {
    to_line_.bytes.erase(0, to_line_.done);
    to_line_.done = 0;
    to_line_.bytes += replies;
  }
  if (!to_child_.empty()) write_some(child_, to_child_, false);
  if (!to_line_.empty()) write_some(line_out_, to_line_, true);
}

bool line_relay::read_child() {
  ssize_t n = ::read(child_, buffer_.data(), buffer_.size());
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
  to_line_.bytes.erase(0, to_line_.done);
  to_line_.done = 0;
  std::string_view got(buffer_.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
  if (n <= 0) {
    child_closed_ = true;
    if (telnet_) codec_->escaper.finish(to_line_.bytes);
  } else if (telnet_) {
    codec_->escaper.take(got, codec_->filter.binary_out(), to_line_.bytes);
  } else {
    to_line_.bytes += got;
  }
  if (n > 0 && !owed_since_) owed_since_ = std::chrono::steady_clock::now();
  if (!to_line_.empty()) write_some(line_out_, to_line_, true);
  return n > 0;
}

// Writes what the descriptor takes now, never waiting: the line's descriptor is shared
// with the door kit, so its blocking mode is left alone and each send says MSG_DONTWAIT.
// A line that is a pipe or terminal gets small pieces: written through its shared
// description (no /proc), one per poll blocks least.
bool line_relay::write_some(int fd, pending& p, bool to_line) {
  while (!p.empty()) {
    std::string_view rest(p.bytes.data() + p.done, p.bytes.size() - p.done);
    bool socket = !to_line || line_is_socket_;
    if (!socket) rest = rest.substr(0, kPipePiece);
    host::write_wait now_only;
    now_only.timeout_ms = 0;
    now_only.socket = socket;
    host::write_result r = host::write_all(fd, rest, now_only);
    p.done += r.written;
    if (r.end != host::write_end::failed) return true;
    if (r.error == ENOTSOCK && to_line) {
      line_is_socket_ = false;
      continue;
    }
    if (to_line) line_closed_ = true;
    p.done = p.bytes.size();  // nobody takes it any more
    return false;
  }
  return true;
}

void line_relay::drain_to_line(int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!line_closed_) {
    if (to_line_.empty() && (child_closed_ || !read_child())) {
      if (to_line_.empty()) break;
    }
    if (to_line_.empty()) continue;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{line_out_, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    write_some(line_out_, to_line_, true);
  }
}

}  // namespace dsz
