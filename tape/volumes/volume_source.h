// The raw bytes of a volume: an archive file, read with pread and moved about freely, or a
// tape drive, read one block at a time (a tape gives a whole block to each read, so every
// read asks for the largest block it may hold).
#pragma once

#include "byte_source.h"
#include "checksum.h"
#include "stream_decoder.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tape {

class file_source : public byte_source {
 public:
  // `name` says which volume in messages, e.g. "volume 3 (/srv/tape/v3.tar)".
  file_source(int fd, std::string name);
  std::size_t read(char* buffer, std::size_t size) override;
  std::int64_t position() const override { return offset_; }
  void seek(std::int64_t offset) { offset_ = offset; }
  std::int64_t size() const { return size_; }
  // Up to `size` bytes at `offset`, without moving.
  std::string read_at(std::int64_t offset, std::size_t size) const;
  // The same into a buffer: how many (fewer only at the file's end).
  std::size_t read_into(std::int64_t offset, char* buffer, std::size_t size) const;
  const std::string& name() const { return name_; }

  // From now on every byte of the file goes into `sum` in order as reads pass it: bytes a
  // reader skipped by seeking ahead are read for it then, bytes read again are not added
  // twice. finish_content_hash adds the rest of the file and gives the digest: the content
  // hash INDEX takes in the same pass as its scan.
  void hash_as_read(checksum* sum) { sum_ = sum; }
  std::string finish_content_hash();

 private:
  void add_to_hash(const char* data, std::size_t size, std::int64_t at);

  int fd_;
  std::string name_;
  std::int64_t offset_ = 0;
  std::int64_t size_ = 0;
  checksum* sum_ = nullptr;
  std::int64_t hashed_ = 0;  // bytes of the file from its start that went into sum_
};

class tape_source : public byte_source {
 public:
  // Reads in blocks of up to `block_size` bytes; `position` is where the drive stands, in
  // bytes from the volume's start (a restore that moved to a block).
  tape_source(int fd, std::size_t block_size, std::string name, std::int64_t position = 0);
  std::size_t read(char* buffer, std::size_t size) override;
  std::int64_t position() const override { return position_; }
  // The first block, read but not taken: what the volume begins with.
  std::string_view peek();
  // The size of every block read so far but the last, when they were all the same; else 0.
  std::size_t block_size_seen() const { return irregular_ ? 0 : first_size_; }
  std::int64_t blocks_read() const { return blocks_; }

 private:
  bool fill();

  int fd_;
  std::string name_;
  std::unique_ptr<char[]> block_;
  std::size_t capacity_;
  std::size_t have_ = 0;       // bytes of the current block
  std::size_t taken_ = 0;      // of those, handed out
  std::int64_t position_;
  std::size_t first_size_ = 0;
  std::size_t last_size_ = 0;
  bool irregular_ = false;
  bool ended_ = false;
  std::int64_t blocks_ = 0;
};

// A decoded stream read as a source, for a reader that starts in its middle.
class decoded_source : public byte_source {
 public:
  explicit decoded_source(stream_decoder& decoder) : decoder_(decoder) {}
  std::size_t read(char* buffer, std::size_t size) override { return decoder_.read(buffer, size); }
  std::int64_t position() const override { return decoder_.offset(); }

 private:
  stream_decoder& decoder_;
};

}  // namespace tape
