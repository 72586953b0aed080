#include "dos_blocks.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos_path.h"

namespace dos {

namespace {

unsigned char upper(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }
unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

bool same_ignoring_case(const char* at, std::string_view upper_text) {
  for (std::size_t i = 0; i < upper_text.size(); ++i)
    if (upper(static_cast<unsigned char>(at[i])) != static_cast<unsigned char>(upper_text[i])) return false;
  return true;
}

// Sixteen places at a time: a place can hold the text only where its first and its last
// character match (in either case, when case is ignored), and only those few places are
// compared whole. On listing text this runs ahead of memmem, and no C library function
// finds a text ignoring case in bytes that are not one C string (strcasestr is slower still).
using bytes16 = unsigned char __attribute__((vector_size(16)));

bytes16 all(unsigned char c) { return bytes16{} + c; }

}  // namespace

text_search::text_search(std::string_view text, letter_case how) : text_(text), how_(how) {
  if (how_ == letter_case::ignored)
    for (char& c : text_) c = static_cast<char>(upper(static_cast<unsigned char>(c)));
}

bool text_search::stands_at(const char* at) const {
  if (how_ == letter_case::exact) return std::memcmp(at, text_.data(), text_.size()) == 0;
  return same_ignoring_case(at, text_);
}

const char* text_search::find(const char* first, const char* last) const {
  std::size_t n = text_.size();
  if (n == 0) return first;
  if (static_cast<std::size_t>(last - first) < n) return last;
  bool fold = how_ == letter_case::ignored;
  auto a = static_cast<unsigned char>(text_.front());
  auto z = static_cast<unsigned char>(text_.back());
  bytes16 a1 = all(a), a2 = all(fold ? lower(a) : a);
  bytes16 z1 = all(z), z2 = all(fold ? lower(z) : z);
  const char* p = first;
  const char* stop = last - n + 1;  // a match starts before stop
  for (; stop - p >= 16; p += 16) {
    bytes16 heads, tails;
    std::memcpy(&heads, p, 16);
    std::memcpy(&tails, p + n - 1, 16);
    auto candidates = ((heads == a1) | (heads == a2)) & ((tails == z1) | (tails == z2));
    std::uint64_t halves[2];
    std::memcpy(halves, &candidates, 16);
    if ((halves[0] | halves[1]) == 0) continue;
    for (int i = 0; i < 16; ++i)
      if (candidates[i] != 0 && stands_at(p + i)) return p + i;
  }
  for (; p < stop; ++p)
    if (stands_at(p)) return p;
  return last;
}

block_reader::block_reader(std::size_t line_buffer, std::size_t block)
    : line_buffer_(std::max<std::size_t>(line_buffer, 2)), block_(std::max<std::size_t>(block, 1)) {}

bool block_reader::open(std::string_view path) {
  close();
  int fd = ::open(host_path(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Linux opens a folder for reading; DOS would not, and a folder is no text file.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return false;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // A line's start is kept when the next block comes in, so the room is a block and a line.
  if (buffer_.empty()) buffer_.resize(block_ + line_buffer_);
  fd_ = fd;
  pos_ = end_ = 0;
  at_end_ = false;
  ended_ = false;
  return true;
}

void block_reader::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pos_ = end_ = 0;
  at_end_ = true;
  ended_ = false;
}

bool block_reader::fill() {
  if (at_end_) return false;
  std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
  end_ -= pos_;
  pos_ = 0;
  ssize_t n;
  do n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
  while (n < 0 && errno == EINTR);
  if (n <= 0) {
    at_end_ = true;
    return false;
  }
  char* fresh = buffer_.data() + end_;
  if (const void* ctrl_z = std::memchr(fresh, 0x1A, static_cast<std::size_t>(n))) {
    n = static_cast<const char*>(ctrl_z) - fresh;
    at_end_ = true;
  }
  end_ += static_cast<std::size_t>(n);
  return n > 0;
}

void block_reader::fill_to_piece() {
  while (end_ - pos_ < line_buffer_ && fill()) {
  }
}

block_reader::piece block_reader::piece_at(std::size_t at) const {
  const char* p = buffer_.data() + at;
  std::size_t avail = std::min(line_buffer_, end_ - at);
  std::size_t full = line_buffer_ - 1;
  const void* lf = std::memchr(p, '\n', avail);
  if (lf == nullptr) return {std::min(avail, full), 0};
  std::size_t d = static_cast<std::size_t>(static_cast<const char*>(lf) - p);
  bool cr = d > 0 && p[d - 1] == '\r';
  // A CR LF counts as one character, so its CR may stand last in a full piece; a bare LF
  // just past a full piece is read as the next line, an empty one.
  if (d == full && !cr) return {full, 0};
  return cr ? piece{d - 1, 2} : piece{d, 1};
}

std::size_t block_reader::shown(std::size_t at, piece p) const {
  const void* nul = std::memchr(buffer_.data() + at, '\0', p.length);
  return nul == nullptr ? p.length : static_cast<std::size_t>(static_cast<const char*>(nul) - (buffer_.data() + at));
}

void block_reader::hand_out(piece p, std::string_view& line) {
  std::size_t length = shown(pos_, p);
  line = std::string_view(buffer_.data() + pos_, length);
  ended_ = p.end > 0 && length == p.length;
  pos_ += p.length + p.end;
}

bool block_reader::next(std::string_view& line) {
  fill_to_piece();
  if (pos_ == end_) return false;
  hand_out(piece_at(pos_), line);
  return true;
}

void block_reader::pass_searched() {
  const char* base = buffer_.data();
  // Whole lines before the last line end, then the whole pieces of the line after it.
  if (const void* lf = ::memrchr(base + pos_, '\n', end_ - pos_))
    pos_ = static_cast<std::size_t>(static_cast<const char*>(lf) - base) + 1;
  std::size_t full = line_buffer_ - 1;
  while (end_ - pos_ > full) pos_ += full;
}

bool block_reader::next_holding(const text_search& text, std::string_view& line) {
  if (text.empty()) return next(line);
  for (;;) {
    const char* base = buffer_.data();
    const char* hit = text.find(base + pos_, base + end_);
    if (hit == base + end_) {
      if (at_end_) {
        pos_ = end_;
        return false;
      }
      // Nothing in the block: no line read so far holds the text, whatever follows.
      pass_searched();
      fill();
      continue;
    }
    // The first candidate: no line before the one it lies in holds the text.
    std::size_t h = static_cast<std::size_t>(hit - base);
    if (const void* lf = ::memrchr(base + pos_, '\n', h - pos_))
      pos_ = static_cast<std::size_t>(static_cast<const char*>(lf) - base) + 1;
    for (;;) {
      if (end_ - pos_ < line_buffer_ && !at_end_) {
        fill();
        break;
      }
      piece p = piece_at(pos_);
      std::size_t after = pos_ + p.length + p.end;
      if (h >= after) {
        pos_ = after;
        continue;
      }
      if (h + text.size() <= pos_ + shown(pos_, p)) {
        hand_out(p, line);
        return true;
      }
      // It runs past the text of its piece, and so would any later place in that piece.
      pos_ = after;
      break;
    }
  }
}

}  // namespace dos
