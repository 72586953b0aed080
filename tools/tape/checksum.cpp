/*
 * Hashes member data as a stream with XXH3 (128 bits) and gives the digest as 16 raw bytes, which
 * hex turns into text. Pieces must come in rising offset order; gaps between them, and a gap up to
 * the length asked of digest, are hashed as zeros, so a sparse member sums like its full contents.
 */
#include "checksum.h"

#include <algorithm>
#include <new>
#include <stdexcept>
// Inlined: no library to load at each start for a few functions.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace tape {

namespace {
XXH3_state_t* state_of(void* p) { return static_cast<XXH3_state_t*>(p); }
}  // namespace

checksum::checksum() : state_(XXH3_createState()) {
  if (state_ == nullptr) throw std::bad_alloc();
  XXH3_128bits_reset(state_of(state_));
}

checksum::~checksum() { XXH3_freeState(state_of(state_)); }

void checksum::add(const char* data, std::size_t size, std::int64_t offset) {
  static const char zeros[4096] = {};
  if (offset < length_) throw std::logic_error("checksum: member data out of order");
  while (length_ < offset) {
    // From length 100 to offset 5000 the 4900 zeros go in as 4096 and then 804.
    auto n = static_cast<std::size_t>(std::min<std::int64_t>(offset - length_, sizeof zeros));
    XXH3_128bits_update(state_of(state_), zeros, n);
    length_ += static_cast<std::int64_t>(n);
  }
  XXH3_128bits_update(state_of(state_), data, size);
  length_ += static_cast<std::int64_t>(size);
}

std::string checksum::digest(std::int64_t length) {
  if (length > length_) add(nullptr, 0, length);
  XXH128_canonical_t canonical;
  // The canonical form is big-endian, so the digest bytes do not depend on the host.
  XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(state_of(state_)));
  return std::string(reinterpret_cast<const char*>(canonical.digest), sizeof canonical.digest);
}

std::string checksum_of(std::string_view data) {
  checksum sum;
  sum.add(data.data(), data.size());
  return sum.digest();
}

std::string hex(std::string_view digest) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : digest) {
    // High half first: 0x3A gives "3a".
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace tape
