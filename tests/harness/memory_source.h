// A volume in memory for the decoders and the archive readers, read in pieces of at most
// `piece` bytes (so every cut a drive or a pipe may make gets tried), standing at `start`.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "byte_source.h"

namespace harness {

class memory_source final : public tape::byte_source {
 public:
  explicit memory_source(std::string_view bytes, std::int64_t start = 0, std::size_t piece = 1 << 20)
      : bytes_(bytes), at_(static_cast<std::size_t>(start)), piece_(piece) {}
  std::size_t read(char* buffer, std::size_t size) override {
    std::size_t n = std::min({size, piece_, bytes_.size() - at_});
    std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    return n;
  }
  std::int64_t position() const override { return static_cast<std::int64_t>(at_); }

 private:
  std::string_view bytes_;
  std::size_t at_;
  std::size_t piece_;
};

}  // namespace harness
