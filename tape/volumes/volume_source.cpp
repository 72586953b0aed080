/*
 * Supplies a volume's bytes from an archive file or a tape drive, counting the position itself in
 * both cases. The file side reads at explicit offsets and can feed a content hash along the way,
 * filling the gaps that seeks leave. The tape side holds one block at a time and hands it out in
 * pieces, fetching the next when that one is used up. Neither closes the descriptor it is given.
 */
#include "volume_source.h"

#include "tape_error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tape {

namespace {
constexpr std::size_t kCopyBlock = std::size_t{1} << 20;
}  // namespace

file_source::file_source(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
  struct stat st {};
  if (::fstat(fd_, &st) == 0) size_ = st.st_size;
}

std::size_t file_source::read(char* buffer, std::size_t size) {
  while (true) {
    ssize_t n = ::pread(fd_, buffer, size, offset_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw error(status::device, name_ + " could not be read: " + std::strerror(errno));
    // Hashed before offset_ moves, because add_to_hash needs the offset where these bytes begin.
    if (sum_ != nullptr) add_to_hash(buffer, static_cast<std::size_t>(n), offset_);
    offset_ += n;
    return static_cast<std::size_t>(n);
  }
}

void file_source::add_to_hash(const char* data, std::size_t size, std::int64_t at) {
  std::int64_t end = at + static_cast<std::int64_t>(size);
  if (end <= hashed_) return;
  if (at > hashed_) {  // skipped by a seek: read for the hash
    std::unique_ptr<char[]> gap(new char[kCopyBlock]);
    while (hashed_ < at) {
      std::size_t n = read_into(hashed_, gap.get(), static_cast<std::size_t>(std::min<std::int64_t>(kCopyBlock, at - hashed_)));
      // The file ended before the gap did; hashed_ still counts just the bytes that were added.
      if (n == 0) return;
      sum_->add(gap.get(), n);
      hashed_ += static_cast<std::int64_t>(n);
    }
  }
  // Only the unhashed tail is added: with hashed_ at 100, a block of 50 bytes at 80 gives the 30
  // bytes from data + 20.
  sum_->add(data + (hashed_ - at), static_cast<std::size_t>(end - hashed_));
  hashed_ = end;
}

std::string file_source::finish_content_hash() {
  std::unique_ptr<char[]> rest(new char[kCopyBlock]);
  for (std::size_t n; (n = read_into(hashed_, rest.get(), kCopyBlock)) > 0;) {
    sum_->add(rest.get(), n);
    hashed_ += static_cast<std::int64_t>(n);
  }
  std::string digest = sum_->digest();
  // Later reads are no longer hashed. hash_as_read must have set a checksum before this method is
  // called.
  sum_ = nullptr;
  return digest;
}

std::string file_source::read_at(std::int64_t offset, std::size_t size) const {
  std::string bytes(size, '\0');
  bytes.resize(read_into(offset, bytes.data(), size));
  return bytes;
}

std::size_t file_source::read_into(std::int64_t offset, char* buffer, std::size_t size) const {
  std::size_t got = 0;
  while (got < size) {
    // pread may return less than asked, so the loop goes on until the buffer is full or the file
    // ends.
    ssize_t n = ::pread(fd_, buffer + got, size - got, offset + static_cast<std::int64_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw error(status::device, name_ + " could not be read: " + std::strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

tape_source::tape_source(int fd, std::size_t block_size, std::string name, std::int64_t position)
    : fd_(fd), name_(std::move(name)), block_(new char[block_size]), capacity_(block_size), position_(position) {}

bool tape_source::fill() {
  // A tape read gives 0 at a file mark, and reading again could run on into the next file, so the
  // end is remembered.
  if (ended_) return false;
  ssize_t n;
  while ((n = ::read(fd_, block_.get(), capacity_)) < 0 && errno == EINTR) {
  }
  if (n < 0) {
    std::string why = errno == ENOMEM || errno == EINVAL
                          ? std::string(std::strerror(errno)) + ": its blocks may be larger than blocksize= allows"
                          : std::strerror(errno);
    throw error(status::device, name_ + " could not be read: " + why);
  }
  if (n == 0) {
    ended_ = true;
    return false;
  }
  auto size = static_cast<std::size_t>(n);
  if (blocks_ == 0) first_size_ = size;
  else if (last_size_ != first_size_) irregular_ = true;  // only the last block may be shorter
  last_size_ = size;
  ++blocks_;
  have_ = size;
  taken_ = 0;
  return true;
}

std::size_t tape_source::read(char* buffer, std::size_t size) {
  if (taken_ == have_ && !fill()) return 0;
  // A read never crosses a block: a block of 10240 read 4096 at a time gives 4096, 4096 and 2048.
  // A short count is therefore not the end.
  std::size_t n = std::min(size, have_ - taken_);
  std::memcpy(buffer, block_.get() + taken_, n);
  taken_ += n;
  position_ += static_cast<std::int64_t>(n);
  return n;
}

std::string_view tape_source::peek() {
  if (taken_ == have_ && !fill()) return {};
  // The view points into block_, so it holds only until the next block is read over it.
  return std::string_view(block_.get() + taken_, have_ - taken_);
}

}  // namespace tape
