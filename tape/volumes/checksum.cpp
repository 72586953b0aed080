/*
 * Computes XXH3-128 digests of data fed in ascending order, of a whole buffer or of a file.
 * length_ is the position hashed so far, gaps included; add() moves it forward and digest() may
 * extend it with zeros before reading the result. file_checksum() feeds a file through the same
 * class, so its digest can be compared with one taken from a member's pieces.
 */
#include "checksum.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>
#if defined(__x86_64__)
// The library picks the widest vector unit the CPU has (AVX2, AVX-512) at run time: five
// times the speed of the SSE2 build the compiler would give for any x86-64.
#include <xxh_x86dispatch.h>
#define VELK_XXH3_128_UPDATE XXH3_128bits_update_dispatch
#else
#define VELK_XXH3_128_UPDATE XXH3_128bits_update
#endif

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
  // The hash only runs forward, so bytes before length_ can no longer be put in.
  if (offset < length_) throw std::logic_error("checksum: member data out of order");
  while (length_ < offset) {
    // From length_ 1000 to offset 10000 the gap of 9000 goes in as 4096, 4096 and 808 zeros.
    auto n = static_cast<std::size_t>(std::min<std::int64_t>(offset - length_, sizeof zeros));
    VELK_XXH3_128_UPDATE(state_of(state_), zeros, n);
    length_ += static_cast<std::int64_t>(n);
  }
  VELK_XXH3_128_UPDATE(state_of(state_), data, size);
  length_ += static_cast<std::int64_t>(size);
}

std::string checksum::digest(std::int64_t length) {
  // A length at or below what was hashed, such as the default 0, adds nothing and cuts nothing
  // off.
  if (length > length_) add(nullptr, 0, length);
  XXH128_canonical_t canonical;
  // The canonical form has a fixed byte order, so digests match between machines of different
  // endianness.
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
  // Unsigned, as a negative char would index outside digits; 0xA7 gives "a7".
  for (unsigned char c : digest) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace tape

namespace tape {

bool file_checksum(const std::string& path, std::string& digest, std::int64_t& length) {
  // O_NONBLOCK keeps a FIFO at this path from blocking the open; the check on the open descriptor
  // then turns it away.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  checksum sum;
  std::unique_ptr<char[]> buffer(new char[1 << 20]);
  for (;;) {
    ssize_t n = ::read(fd, buffer.get(), 1 << 20);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    sum.add(buffer.get(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  // The results are set only here, so a failed read leaves the caller's values as they were.
  length = sum.length();
  digest = sum.digest();
  return true;
}

}  // namespace tape
