// The checksum the catalogue keeps of a member's data: XXH3-128, fast enough to take while
// a volume is read at disk speed. A member's data may come in pieces with holes (sparse
// members): the holes count as the zeros a restored file reads there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tape {

class checksum {
 public:
  checksum();
  ~checksum();
  checksum(const checksum&) = delete;
  checksum& operator=(const checksum&) = delete;

  // The bytes at `offset` of the member; a gap since the last piece is taken as zeros.
  void add(const char* data, std::size_t size, std::int64_t offset);
  void add(const char* data, std::size_t size) { add(data, size, length_); }
  // Zeros up to `length` (a member that ends in a hole), then the 16 bytes of the digest.
  std::string digest(std::int64_t length = 0);
  std::int64_t length() const { return length_; }

 private:
  void* state_;  // XXH3_state_t, kept out of this header
  std::int64_t length_ = 0;
};

// The digest of a file on disk (a host path), read whole; false when it cannot be read.
bool file_checksum(const std::string& path, std::string& digest, std::int64_t& length);

// The digest of whole bytes, and 32 hexadecimal digits of a digest for messages.
std::string checksum_of(std::string_view data);
std::string hex(std::string_view digest);

}  // namespace tape
