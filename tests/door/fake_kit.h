// A scripted stand-in for the door kit, for tests that look at the door's globals after
// an operation: keys and input lines come from queues, output is collected as text.
#pragma once

#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fake_kit {

inline std::deque<char> keys;           // what od_get_key returns, in order
inline std::deque<std::string> lines;   // what od_input_str returns, in order
inline std::string output;              // everything printed, "@" codes included
inline std::string sysop;               // od_sysop_message lines, each ending in '\n'
// Every od_spawn_words call's words; on_spawn, when set, plays the child (it may write the
// DSZLOG the door passed, in its environment while it plays) and gives its exit status. Without it a spawn fails to start.
inline std::vector<std::vector<std::string>> spawned;
inline std::function<int(const std::vector<std::string>&)> on_spawn;

struct out_of_keys : std::runtime_error {
  out_of_keys() : std::runtime_error("the door waited for a key the test did not give") {}
};

inline void reset() {
  keys.clear();
  lines.clear();
  output.clear();
  sysop.clear();
  spawned.clear();
  on_spawn = nullptr;
}

}  // namespace fake_kit
