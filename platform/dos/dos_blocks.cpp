#include "dos_blocks.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos_path.h"

namespace dos {

namespace {

constexpr std::size_t kAlign = 64;  // a read to a cache line's start copies fastest
constexpr char kCtrlZ = 0x1A;       // ends a DOS text file

std::size_t aligned(std::size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

}  // namespace

block_reader::block_reader(std::size_t line_buffer, std::size_t block)
    : line_buffer_(std::max<std::size_t>(line_buffer, 2)),
      block_(std::max<std::size_t>(block, 1)),
      room_(aligned(line_buffer_)) {}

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
  // Not zeroed: no byte of it is looked at before a read has filled it.
  if (!storage_) {
    storage_.reset(new char[room_ + block_ + kAlign]);
    auto at = reinterpret_cast<std::uintptr_t>(storage_.get());
    base_ = storage_.get() + (aligned(at) - at);
  }
  fd_ = fd;
  pos_ = end_ = checked_ = room_;
  at_end_ = false;
  ended_ = false;
  return true;
}

void block_reader::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pos_ = end_ = checked_ = 0;
  at_end_ = true;
  ended_ = false;
}

bool block_reader::fill() {
  if (at_end_) return false;
  // What is kept is less than a piece (the callers pass every whole one first), so it fits
  // in the room just before the block.
  std::size_t kept = end_ - pos_;
  assert(kept <= room_ && checked_ >= pos_);
  std::memmove(base_ + room_ - kept, base_ + pos_, kept);
  checked_ = room_ - kept + (checked_ - pos_);
  pos_ = room_ - kept;
  end_ = room_;
  ssize_t n;
  do n = ::read(fd_, base_ + room_, block_);
  while (n < 0 && errno == EINTR);
  if (n <= 0) {
    at_end_ = true;
    return false;
  }
  end_ += static_cast<std::size_t>(n);
  return true;
}

void block_reader::check(std::size_t upto) {
  upto = std::min(upto, end_);
  if (checked_ >= upto) return;
  if (const void* ctrl_z = std::memchr(base_ + checked_, kCtrlZ, upto - checked_)) {
    end_ = static_cast<std::size_t>(static_cast<const char*>(ctrl_z) - base_);
    at_end_ = true;
    upto = end_;
  }
  checked_ = upto;
}

void block_reader::fill_to_piece() {
  while (end_ - pos_ < line_buffer_ && fill()) {
  }
}

block_reader::piece block_reader::piece_at(std::size_t at) const {
  const char* p = base_ + at;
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
  const void* nul = std::memchr(base_ + at, '\0', p.length);
  return nul == nullptr ? p.length : static_cast<std::size_t>(static_cast<const char*>(nul) - (base_ + at));
}

void block_reader::hand_out(piece p, std::string_view& line) {
  std::size_t length = shown(pos_, p);
  line = std::string_view(base_ + pos_, length);
  ended_ = p.end > 0 && length == p.length;
  pos_ += p.length + p.end;
}

bool block_reader::next(std::string_view& line) {
  fill_to_piece();
  check(pos_ + line_buffer_);
  if (pos_ == end_) return false;
  hand_out(piece_at(pos_), line);
  return true;
}

void block_reader::pass_searched() {
  const char* base = base_;
  // Whole lines before the last line end, then the whole pieces of the line after it.
  if (const void* lf = ::memrchr(base + pos_, '\n', end_ - pos_))
    pos_ = static_cast<std::size_t>(static_cast<const char*>(lf) - base) + 1;
  std::size_t full = line_buffer_ - 1;
  while (end_ - pos_ > full) pos_ += full;
}

bool block_reader::next_holding(const text_search& text, std::string_view& line) {
  if (text.empty()) return next(line);
  for (;;) {
    const char* base = base_;
    const char* hit = text.find_or_stop(base + pos_, base + end_, kCtrlZ);
    // The search looked at every byte before where it stopped: none is a Ctrl-Z.
    checked_ = std::max(checked_, static_cast<std::size_t>(hit - base));
    if (hit < base + end_ && *hit == kCtrlZ) check(checked_ + 1);  // the file ends there
    if (hit >= base + end_) {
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
      check(pos_ + line_buffer_);  // a Ctrl-Z here is past the hit, which the search saw before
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
