// A small door that exercises the kit for the tests: kit_test_door DROP MODE [ARGS...].
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "doorkit/opendoor.h"

namespace {

void mark_exit() {
  if (const char* mark = std::getenv("KIT_TEST_MARK")) {
    if (FILE* f = std::fopen(mark, "a")) {
      std::fputs("before_exit ran\n", f);
      std::fclose(f);
    }
  }
}

void show_info() {
  static const char* kTerminal[] = {"plain", "ansi", "avatar", "rip"};
  od_printf("NAME=%s\r\n", od_control.user_name);
  od_printf("REAL=%s\r\n", od_control.user_realname);
  od_printf("ALIAS=%s\r\n", od_control.user_handle);
  od_printf("SEC=%u\r\n", static_cast<unsigned>(od_control.user_security));
  od_printf("MIN=%d\r\n", od_control.user_timelimit);
  od_printf("BBS=%s\r\n", od_control.system_name);
  od_printf("BAUD=%u\r\n", static_cast<unsigned>(od_control.baud));
  od_printf("PORT=%d\r\n", od_control.port);
  od_printf("NODE=%d\r\n", od_control.node);
  od_printf("TERM=%s\r\n", kTerminal[static_cast<int>(od_control.terminal)]);
  od_printf("ROWS=%d\r\n", od_control.user_screen_length);
  od_printf("INFO DONE\r\n");
}

unsigned char byte_arg(const char* s) { return static_cast<unsigned char>(std::strtoul(s, nullptr, 0)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kit_test_door DROP MODE [ARGS...]\n");
    return 64;
  }
  std::snprintf(od_control.info_path, sizeof od_control.info_path, "%s", argv[1]);
  od_init();
  od_control.od_before_exit = mark_exit;
  std::snprintf(od_control.od_help_text2, sizeof od_control.od_help_text2, "Kit test door, for the tests");
  if (const char* idle = std::getenv("KIT_TEST_INACTIVITY")) od_control.od_inactivity = std::atoi(idle);
  std::string mode = argv[2];

  if (mode == "info") {
    show_info();
    od_get_key(true);
  } else if (mode == "printf" && argc > 3) {
    // The argument is printed through od_printf as the format's only substitution, so
    // "@" codes inside substituted text count as well.
    od_printf("%s", argv[3]);
    od_printf("@\x07|END");
    od_get_key(true);
  } else if (mode == "calls") {
    od_clr_scr();
    od_set_attrib(0x1E);
    od_disp_str("@plain@");
    od_set_cursor(5, 10);
    od_disp_str("AT5,10");
    od_set_attrib(0x07);
    od_printf("|END");
    od_get_key(true);
  } else if (mode == "input" && argc > 5) {
    char buffer[128] = {};
    od_printf("PROMPT:");
    od_input_str(buffer, std::atoi(argv[3]), byte_arg(argv[4]), byte_arg(argv[5]));
    od_printf("[%s]\r\nNEXT", buffer);
    od_get_key(true);
  } else if (mode == "keys") {
    od_printf("READY\r\n");
    for (;;) {
      char c = od_get_key(true);
      od_printf("KEY=%02X\r\n", static_cast<unsigned char>(c));
      if (c == 'q') break;
    }
  } else if (mode == "clear") {
    od_printf("READY\r\n");
    od_get_key(true);  // the test types more behind this key, then a marker
    od_sleep(200);
    od_clear_keybuffer();
    od_printf("CLEARED\r\n");
    od_printf("KEY=%02X\r\n", static_cast<unsigned char>(od_get_key(true)));
    od_get_key(true);
  } else if (mode == "sleep" && argc > 3) {
    od_printf("SLEEPING\r\n");
    od_sleep(static_cast<unsigned>(std::atoi(argv[3])));
    od_printf("AWAKE\r\n");
    od_get_key(true);
  } else if (mode == "say" && argc > 3) {
    od_printf("%s|END", argv[3]);  // a last screen, and the end without reading a key
  } else if (mode == "flood") {
    for (unsigned i = 0;; ++i) od_printf("LINE %u\r\n", i);  // never waits for a key
  } else if (mode == "poll") {
    od_printf("POLLING\r\n");
    for (;;) {
      char c = od_get_key(false);
      if (c != 0) {
        od_printf("KEY=%02X\r\n", static_cast<unsigned char>(c));
        if (c == 'q') break;
      }
      od_sleep(5);
    }
  } else if (mode == "wait") {
    od_printf("WAITING\r\n");
    for (;;) od_get_key(true);
  } else if (mode == "spawn" && argc > 3) {
    od_printf("SPAWNING\r\n");
    int status = od_spawn(argv[3]);
    od_printf("SPAWN=%d\r\n", status);
    od_get_key(true);
  } else if (mode == "key_spawn" && argc > 3) {
    // The caller's telnet answers are read with the key, before the child starts.
    od_printf("READY\r\n");
    od_get_key(true);
    od_printf("SPAWNING\r\n");
    od_printf("SPAWN=%d\r\n", od_spawn(argv[3]));
    od_get_key(true);
  } else if (mode == "spawn_words" && argc > 3) {
    // A key before, so the caller can hand its end of the line to a program before the
    // child starts, and one after, so nothing the door says reaches that program.
    std::vector<std::string> words(argv + 3, argv + argc);
    od_printf("READY\r\n");
    od_get_key(true);
    int status = od_spawn_words(words);
    od_get_key(true);
    od_printf("SPAWN=%d\r\n", status);
    od_get_key(true);
  } else if (mode == "status") {
    od_set_statusline(1);
    od_printf("STATUS ON\r\n");
    od_get_key(true);
    od_set_statusline(10);
    od_printf("STATUS OFF\r\n");
    od_get_key(true);
  } else if (mode == "minutes" && argc > 3) {
    od_control.user_timelimit = std::atoi(argv[3]);
    od_printf("SET\r\n");
    od_get_key(true);
  }
  od_exit(12, false);
}
