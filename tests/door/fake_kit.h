// A scripted stand-in for the door kit, for tests that look at the door's globals after
// an operation: keys and input lines come from queues, output is collected as text.
#pragma once

#include <deque>
#include <stdexcept>
#include <string>

namespace fake_kit {

inline std::deque<char> keys;           // what od_get_key returns, in order
inline std::deque<std::string> lines;   // what od_input_str returns, in order
inline std::string output;              // everything printed, "@" codes included

struct out_of_keys : std::runtime_error {
  out_of_keys() : std::runtime_error("the door waited for a key the test did not give") {}
};

inline void reset() {
  keys.clear();
  lines.clear();
  output.clear();
}

}  // namespace fake_kit
