// The door's memory as the kernel counts it, for tests that flood the door: its peak
// resident size, and the bound it must stay under.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/types.h>

namespace door_test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// The bound on the door's peak; under the sanitizers the door carries their shadow too.
inline constexpr long kPeakMostKb = (kSanitized ? 160 : 64) * 1024;

// The door's peak resident memory in kB (VmHWM), 0 when it cannot be read.
inline long peak_rss_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// For the door's environment: AddressSanitizer keeps freed memory aside (256 MB of it by
// default), which would be counted as the door's; a small quarantine leaves the door's own.
inline std::string small_quarantine() {
  const char* options = std::getenv("ASAN_OPTIONS");
  std::string o = options != nullptr ? options : "";
  return "ASAN_OPTIONS=" + o + (o.empty() ? "" : ":") + "quarantine_size_mb=8:thread_local_quarantine_size_kb=64";
}

}  // namespace door_test
