// Bytes from the caller into keys, in one place (on a telnet line, after the codec's
// telnet filter): one Enter for CR, CR LF, CR NUL or a lone LF, Backspace for 0x08 and
// 0x7F, escape sequences swallowed whole and a lone ESC told apart by a short timer,
// UTF-8 turned back into code page 437. Pure: no I/O, so tests and fuzzing drive it
// directly.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace odkit {

// Sysop keys of the local console, given as events after the 256 key values.
enum sysop_event : int {
  kSysopHelp = 256,      // F1: the kit's help page on the status rows
  kSysopStatus,          // F2: the standard status line
  kSysopHangUp,          // Alt-H: end the call
  kSysopMoreTime,        // Alt-U: one minute more
  kSysopLessTime,        // Alt-D: one minute less
};

inline constexpr int kEscapeMs = 80;  // the rest of a sequence follows this soon, even at 2400 bit/s

class key_decoder {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  bool local = false;  // sysop keys count; ESC and a key close together are Alt and that key
  bool utf8 = false;   // the caller sends UTF-8

  void add(std::string_view bytes, time_point now);
  // Keys (0 to 255) and sysop events that are complete by now.
  void decode(time_point now, std::vector<int>& events);
  bool waiting() const { return !pending_.empty(); }  // an unfinished sequence is held
  std::size_t held() const { return pending_.size(); }  // bytes added and not yet decoded
  void clear() { pending_.clear(); }
  void reset() { pending_.clear(); after_cr_ = false; }

 private:
  std::string pending_;
  time_point since_{};
  bool after_cr_ = false;
};

}  // namespace odkit
