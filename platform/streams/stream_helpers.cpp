// What every format uses: the errors of damage, the volume's bytes in a large buffer, the
// decoded stream served from another, the access points kept once an offset.
#include "stream_private.h"

#include <algorithm>
#include <cstring>

namespace tape {

namespace {

// The point case breaks out to the sentence after the switch, so each cause gets a message and the
// function has a return on its last path.
std::string message_of(stream_error::cause why, const std::string& stream, const std::string& detail) {
  switch (why) {
    case stream_error::cause::damage: return stream + " is damaged: " + detail;
    case stream_error::cause::limits: return stream + " cannot be read: " + detail;
    case stream_error::cause::point: break;
  }
  return "the access point into " + stream + " cannot be used: " + detail;
}

}  // namespace

stream_error::stream_error(cause why, const std::string& stream, const std::string& detail)
    : std::runtime_error(message_of(why, stream, detail)), why_(why), stream_(stream), detail_(detail) {}

// Skips by decoding into scratch memory, at most 64 KiB at a time: a count of 100,000 asks read()
// for up to 65,536 bytes, then for what is left. A count of zero or less reads nothing and
// succeeds; false means the stream ended before the count was reached.
bool stream_decoder::skip(std::int64_t count) {
  if (count <= 0) return true;
  std::size_t piece = static_cast<std::size_t>(std::min<std::int64_t>(count, std::int64_t{64} << 10));
  std::unique_ptr<char[]> scratch(new char[piece]);
  while (count > 0) {
    std::size_t n = read(scratch.get(), static_cast<std::size_t>(std::min<std::int64_t>(count, piece)));
    if (n == 0) return false;
    count -= static_cast<std::int64_t>(n);
  }
  return true;
}

namespace detail {

void damaged(const std::string& name, const std::string& what) {
  throw stream_error(stream_error::cause::damage, name, what);
}

void beyond_limits(const std::string& name, const std::string& what) {
  throw stream_error(stream_error::cause::limits, name, what);
}

void bad_point(const std::string& name, const std::string& what) {
  throw stream_error(stream_error::cause::point, name, what);
}

// The mask accepts the sixteen magics 0x184D2A50 to 0x184D2A5F. Each frame is 8 bytes of header
// plus the length stored at byte 4, so a frame at 0 with length 4 moves `at` to 12. The sum is 64
// bits wide because a length near 2^32 would wrap a 32-bit size.
std::size_t after_skippable_frames(std::string_view b) {
  std::size_t at = 0;
  while (b.size() >= at + 8 && (le32(b, at) & 0xFFFFFFF0u) == 0x184D2A50u) {
    std::uint64_t next = at + 8 + std::uint64_t{le32(b, at + 4)};
    if (next > b.size()) return std::string_view::npos;
    at = static_cast<std::size_t>(next);
  }
  return at;
}

input::input(byte_source& source, const std::string& name, const char* format)
    : source_(source), name_(name), format_(format), buffer_(new unsigned char[kBufferSize]) {}

// Reads only once the buffer is used up, since a read overwrites it from the start; pointers taken
// from data() go stale here. A read of zero bytes sets ended_, and the source is not asked again.
bool input::fill() {
  if (available_ > 0) return true;
  if (ended_) return false;
  std::size_t n = source_.read(reinterpret_cast<char*>(buffer_.get()), kBufferSize);
  next_ = buffer_.get();
  available_ = n;
  ended_ = n == 0;
  return n > 0;
}

void input::take(void* out, std::size_t n) {
  auto* to = static_cast<unsigned char*>(out);
  while (n > 0) {
    if (at_end()) truncated();
    std::size_t piece = std::min(n, available_);
    std::memcpy(to, next_, piece);
    consume(piece);
    to += piece;
    n -= piece;
  }
}

// A run of zeros may cross buffers: reaching `end` without another byte leads to a refill, and
// finding one stops the loop with that byte unconsumed.
std::int64_t input::skip_zeros() {
  std::int64_t zeros = 0;
  while (!at_end()) {
    const unsigned char* end = next_ + available_;
    const unsigned char* other = std::find_if(next_, end, [](unsigned char b) { return b != 0; });
    std::size_t n = static_cast<std::size_t>(other - next_);
    zeros += static_cast<std::int64_t>(n);
    consume(n);
    if (other != end) break;
  }
  return zeros;
}

bool input::ends_after(const char* last) {
  std::int64_t zeros = skip_zeros();
  if (at_end()) return true;
  if (zeros > 0)
    damaged(name_, std::string("bytes that are not ") + format_ + " data follow the zeros after its last " + last + ", " +
                       at(position()));
  return false;
}

void input::truncated() const {
  damaged(name_, std::string("it ends before its ") + format_ + " data does, at byte " + std::to_string(position()));
}

// True does not promise bytes: decode() may end or throw having made none. Callers therefore test
// begin_ == end_ again and come back, and that second call reports the end or rethrows the error.
bool buffered_decoder::refill() {
  if (error_) std::rethrow_exception(error_);
  if (ended_) return false;
  std::size_t made = 0;
  try {
    ended_ = decode(buffer_.get(), kBufferSize, made);
  } catch (...) {
    error_ = std::current_exception();
  }
  begin_ = 0;
  end_ = made;
  return true;
}

bool buffered_decoder::skip(std::int64_t count) {
  while (count > 0) {
    if (begin_ == end_) {
      if (!refill()) return false;
      continue;
    }
    std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(count, static_cast<std::int64_t>(end_ - begin_)));
    begin_ += n;
    offset_ += static_cast<std::int64_t>(n);
    count -= static_cast<std::int64_t>(n);
  }
  return true;
}

std::size_t buffered_decoder::read(char* buffer, std::size_t size) {
  if (size == 0) return 0;
  // A large read with nothing buffered is decoded straight into the reader's buffer: a
  // volume read in order is not copied once more on its way.
  if (begin_ == end_ && !error_ && !ended_ && size >= kDirectRead) {
    std::size_t made = 0;
    try {
      ended_ = decode(reinterpret_cast<unsigned char*>(buffer), size, made);
    } catch (...) {
      error_ = std::current_exception();
    }
    // Returning 0 here would look like the stream's end, so an error with no bytes before it is
    // thrown at once. With some bytes made, they are returned first and the next read reaches
    // refill(), which throws.
    if (made == 0 && error_) std::rethrow_exception(error_);
    offset_ += static_cast<std::int64_t>(made);
    return made;
  }
  while (begin_ == end_)
    if (!refill()) return 0;
  std::size_t n = std::min(size, end_ - begin_);
  std::memcpy(buffer, buffer_.get() + begin_, n);
  begin_ += n;
  offset_ += static_cast<std::int64_t>(n);
  return n;
}

// Comparing with the last point is enough while points arrive in order of offset. Of several at
// one offset the first stays. A null `points` means the caller wants none.
void add_point(std::vector<access_point>* points, access_point p) {
  if (!points) return;
  if (!points->empty() && points->back().offset == p.offset) return;
  points->push_back(std::move(p));
}

}  // namespace detail

}  // namespace tape
