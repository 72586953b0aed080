#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fake_kit.h"
#include "opendoor.h"

od_control_t od_control;

void od_init() {}
void od_printf(const char* format, ...) {
  va_list a;
  va_start(a, format);
  va_list b;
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
  if (fake_kit::keys.empty()) throw fake_kit::out_of_keys();
  char k = fake_kit::keys.front();
  fake_kit::keys.pop_front();
  return k;
}
void od_clear_keybuffer() {}  // the script holds only keys meant for the door
void od_input_str(char* buffer, int max, unsigned char, unsigned char) {
  if (fake_kit::lines.empty()) throw fake_kit::out_of_keys();
  std::string l = fake_kit::lines.front().substr(0, static_cast<std::size_t>(max));
  fake_kit::lines.pop_front();
  std::memcpy(buffer, l.c_str(), l.size() + 1);
}
void od_sleep(unsigned) {}
int od_spawn(const char*) { return kOdSpawnFailed; }
int od_spawn_words(const std::vector<std::string>& words) {
  fake_kit::spawned.push_back(words);
  return fake_kit::on_spawn ? fake_kit::on_spawn(words) : kOdSpawnFailed;
}
void od_sysop_message(const char* text) { fake_kit::sysop += std::string(text) + "\n"; }
const char* od_drop_file_path() { return ""; }
void od_set_statusline(int) {}
void od_exit(int, bool) { throw std::runtime_error("od_exit"); }
