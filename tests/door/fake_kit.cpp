/*
 * Stands in for the door kit, so door code can run inside a test without a caller or terminal.
 * Text the door shows piles up in fake_kit::output, while keys and typed lines come from queues
 * the test fills first. Spawned commands are recorded and handed to the test's on_spawn, if it set
 * one.
 */
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "fake_kit.h"
#include "doorkit/opendoor.h"

od_control_t od_control;

void od_init() {}
void od_printf(const char* format, ...) {
  va_list a;
  va_start(a, format);
  va_list b;
  // The first vsnprintf, which only measures the length, uses up its va_list; the second needs a
  // copy.
  va_copy(b, a);
  int n = std::vsnprintf(nullptr, 0, format, a);
  va_end(a);
  std::vector<char> buf(static_cast<std::size_t>(n) + 1);
  std::vsnprintf(buf.data(), buf.size(), format, b);
  va_end(b);
  fake_kit::output += buf.data();
}
void od_disp_str(const char* text) { fake_kit::output += text; }
void od_clr_scr() { fake_kit::output += "<clear>"; }
void od_set_attrib(int) {}
void od_set_cursor(int, int) {}
char od_get_key(bool) {
  // Throwing ends a door loop that would otherwise wait forever for input once the script has run
  // out.
  if (fake_kit::keys.empty()) throw fake_kit::out_of_keys();
  char k = fake_kit::keys.front();
  fake_kit::keys.pop_front();
  return k;
}
void od_clear_keybuffer() {}  // the script holds only keys meant for the door
void od_input_str(char* buffer, int max, unsigned char, unsigned char) {
  if (fake_kit::lines.empty()) throw fake_kit::out_of_keys();
  // Cut to max characters as a real prompt would be; the buffer needs max + 1 bytes for the
  // closing zero.
  std::string l = fake_kit::lines.front().substr(0, static_cast<std::size_t>(max));
  fake_kit::lines.pop_front();
  std::memcpy(buffer, l.c_str(), l.size() + 1);
}
void od_sleep(unsigned) {}
int od_spawn(const char*) { return kOdSpawnFailed; }
int od_spawn_words(const std::vector<std::string>& words, const std::vector<std::string>& extra_env, int) {
  fake_kit::spawned.push_back(words);
  if (!fake_kit::on_spawn) return kOdSpawnFailed;
  // The child played here sees extra_env as a real child would; the door's own is put back.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const std::string& e : extra_env) {
    std::string name = e.substr(0, e.find('='));
    const char* old = std::getenv(name.c_str());
    // Saved before the change, with nullopt marking a variable that was not set, so that it can be
    // unset again.
    saved.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), e.substr(e.find('=') + 1).c_str(), 1);
  }
  int status = fake_kit::on_spawn(words);
  // Backwards, so a name given twice ends at its first saved value: with A=1 then A=2, A returns
  // to 1 and then to what it was before.
  for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
    if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
    else ::unsetenv(it->first.c_str());
  }
  return status;
}
void od_sysop_message(const char* text) { fake_kit::sysop += std::string(text) + "\n"; }
const char* od_drop_file_path() { return ""; }
void od_set_statusline(int) {}
// Leaves the door by an exception, so the test process lives on.
void od_exit(int, bool) { throw std::runtime_error("od_exit"); }
