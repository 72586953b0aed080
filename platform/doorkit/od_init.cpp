// Start of the call: the drop file into od_control, then the connection taken over.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos_write.h"
#include "od_kit.h"
#include "opendoor.h"

od_control_t od_control;

namespace odkit {

namespace {

std::string setting(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

double scale_setting(const char* name) {
  std::string v = setting(name);
  if (v.empty()) return 1.0;
  char* end = nullptr;
  double d = std::strtod(v.c_str(), &end);
  if (end == v.c_str() || d < 0) {
    std::fprintf(stderr, "velk door kit: the setting %s=\"%s\" is no factor; using 1\n", name, v.c_str());
    return 1.0;
  }
  return d;
}

bool locale_is_utf8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    std::string v = setting(name);
    if (v.empty()) continue;
    for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return v.find("utf-8") != std::string::npos || v.find("utf8") != std::string::npos;
  }
  return false;
}

[[noreturn]] void refuse(int code, const std::string& message) {
  std::fprintf(stderr, "velk door kit: %s\n", message.c_str());
  std::exit(code);
}

void copy_field(char* to, std::size_t size, const std::string& from) {
  std::snprintf(to, size, "%s", from.c_str());
}

bool read_whole(const std::string& path, std::string& content) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char buffer[4096];
  std::size_t n;
  content.clear();
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) content.append(buffer, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

void restore_at_exit() { release_terminal(); }

// Where the door had to cut its argument to fit info_path, a path that cannot be used may
// be the cut one: say so, with both, so the sysop knows to give a shorter path.
std::string cut_argument_note() {
  const char* whole = od_control.info_path_whole;
  std::size_t kept = strnlen(od_control.info_path, sizeof od_control.info_path);
  if (whole == nullptr || std::strlen(whole) <= kept) return {};
  return ". The door's argument was cut to its first " + std::to_string(kept) + " characters: \"" + whole +
         "\" became \"" + std::string(od_control.info_path, kept) + "\"; give the door a drop-file path of at most " +
         std::to_string(sizeof od_control.info_path - 1) + " characters.";
}

}  // namespace

bool take_terminal(bool first) {
  kit_state& k = kit();
  if (::isatty(k.in_fd)) {
    if (!k.raw_set) {
      if (::tcgetattr(k.in_fd, &k.saved_mode) != 0) return false;
    }
    termios raw = k.saved_mode;
    ::cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(k.in_fd, TCSANOW, &raw) != 0) return false;
    k.raw_set = true;
  }
  if (k.local) {
    // The door's screen lives in the terminal's second buffer, which keeps it while a
    // child uses the first.
    flush_output();
    k.model_paused = true;
    emit_code("\x1b[?1049h");
    flush_output();
    k.model_paused = false;
    k.in_second_buffer = true;
    k.shown_attribute = codec::kUnknownAttribute;
    if (first) emit_code("\x1b[0m\x1b[2J\x1b[H");
    else emit_code(screen_model_redraw(k.utf8));
    draw_status();
    send_attribute(k.attribute);
  }
  return true;
}

void release_terminal() {
  kit_state& k = kit();
  if (!k.started) return;
  flush_output();
  if (k.local && k.in_second_buffer) {
    k.in_second_buffer = false;
    // Written straight out, also when the call ended by a signal and the kit no longer
    // writes to the line: the sysop's terminal is still there and gets its screen back.
    static constexpr char kRestore[] = "\x1b[r\x1b[0m\x1b[?1049l";
    dos::write_wait bounded;
    bounded.timeout_ms = 1000;
    if (k.write_fd >= 0) dos::write_all(k.write_fd, kRestore, bounded);
    k.shown_attribute = codec::kUnknownAttribute;
    show_missed_sysop_lines();
  }
  if (k.raw_set) {
    ::tcsetattr(k.in_fd, TCSADRAIN, &k.saved_mode);
    k.raw_set = false;
  }
}

void hang_up() {
  kit_state& k = kit();
  close_line_writer();
  if (k.is_socket) ::shutdown(k.in_fd, SHUT_RDWR);
  if (k.out_fd >= 0 && k.out_fd != k.in_fd) ::close(k.out_fd);
  if (k.in_fd >= 0) ::close(k.in_fd);
  k.in_fd = k.out_fd = -1;
}

}  // namespace odkit

using namespace odkit;

const char* od_drop_file_path() { return kit().drop.path.c_str(); }

void od_sysop_message(const char* text) { sysop_line(text, program_invocation_short_name); }

void od_init() {
  kit_state& k = kit();
  if (k.started) return;
  k.pause_scale = scale_setting("VELK_PAUSE_SCALE");
  k.limit_scale = scale_setting("VELK_LIMIT_SCALE");
  std::string node_setting = setting("VELK_NODE");
  if (node_setting.empty()) node_setting = setting("SBBSNNUM");  // what Synchronet sets
  int wanted_node = std::atoi(node_setting.c_str());

  // The drop file.
  std::string info_path(od_control.info_path, strnlen(od_control.info_path, sizeof od_control.info_path));
  std::string message;
  if (!find_drop_file(info_path, wanted_node, k.drop, message)) refuse(kOdExitNoDropFile, message + cut_argument_note());
  if (!read_whole(k.drop.path, k.drop_content))
    refuse(kOdExitNoDropFile,
           "the drop file " + k.drop.path + " cannot be read: " + std::strerror(errno) + cut_argument_note());
  drop_info info;
  drop_error error;
  if (!parse_drop_file(k.drop.kind, k.drop_content, info, error)) {
    std::string where = error.line > 0 ? ", line " + std::to_string(error.line) : "";
    refuse(kOdExitNoDropFile, "the drop file " + k.drop.path + where + " cannot be used: " + error.what +
                                  ". Check the BBS's drop-file setting for this door.");
  }
  k.drop_read = true;

  copy_field(od_control.user_name, sizeof od_control.user_name, info.user_name);
  copy_field(od_control.user_realname, sizeof od_control.user_realname, info.real_name);
  copy_field(od_control.user_handle, sizeof od_control.user_handle, info.alias);
  std::string bbs = info.system_name;
  if (bbs.empty()) bbs = setting("VELK_BBS_NAME");
  if (bbs.empty()) bbs = "the BBS";
  copy_field(od_control.system_name, sizeof od_control.system_name, bbs);
  od_control.user_security = info.security;
  od_control.user_timelimit = info.minutes;
  k.minutes_read = info.minutes;
  od_control.terminal = info.terminal;
  // The sysop's terminal knows ANSI, not AVATAR.
  if (info.local && info.terminal == od_terminal::avatar) od_control.terminal = od_terminal::ansi;
  od_control.user_screen_length = info.rows;
  od_control.node = info.node > 0 ? info.node : k.drop.node > 0 ? k.drop.node : wanted_node > 0 ? wanted_node : 1;
  od_control.port = static_cast<int8_t>(info.local ? -1 : info.port);
  od_control.baud = info.baud;
  if (!info.local && od_control.baud == 0) {
    long long b = std::atoll(setting("VELK_BAUD").c_str());
    od_control.baud = b > 0 ? static_cast<uint32_t>(b) : 115200;
  }

  // The connection.
  k.local = info.local;
  // A socket handed over in DOOR32.SYS is taken to be the caller's own telnet line, unless
  // the setting says the BBS relays it, or the BBS is Synchronet, whose socket is a relay
  // that already did the telnet work; standard input and output are taken to be clean.
  std::string telnet = setting("VELK_TELNET");
  bool door32_socket = info.door32_type == 2 && info.door32_handle >= 0;
  bool synchronet = !setting("SBBSNNUM").empty();
  k.telnet = !k.local && (telnet == "1" || (telnet != "0" && door32_socket && !synchronet));
  if (k.local) {
    k.utf8 = locale_is_utf8();
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      k.opened_fd = fd;
      k.in_fd = k.out_fd = fd;
    } else if (::isatty(0) && ::isatty(1)) {
      k.in_fd = 0;
      k.out_fd = 1;
    } else {
      refuse(kOdExitNoConnection, "the drop file " + k.drop.path +
                                      " says this is a local log-on, but the door has no terminal to use");
    }
    winsize ws {};
    int columns = 80;
    if (::ioctl(k.out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row >= 5) {
      k.screen_rows = ws.ws_row;
      if (ws.ws_col >= 20) columns = ws.ws_col;
    }
    screen_model_start(k.screen_rows, columns);
    k.status_setting = 1;
  } else {
    k.utf8 = setting("VELK_UTF8") == "1";
    if (info.door32_type == 1)
      refuse(kOdExitNoConnection, "the drop file " + k.drop.path +
                                      ", line 1: serial connections (type 1) are not supported; let the BBS run the door on standard input and output or a socket (type 2)");
    if (info.door32_type == 2 && info.door32_handle >= 0) {
      if (::fcntl(info.door32_handle, F_GETFD) < 0)
        refuse(kOdExitNoConnection, "the drop file " + k.drop.path + ", line 2: the socket handle " +
                                        std::to_string(info.door32_handle) + " was not passed to the door");
      k.in_fd = k.out_fd = info.door32_handle;
    } else {
      // Standard input and output; a DOOR32.SYS handle of -1 means the same.
      k.in_fd = 0;
      k.out_fd = 1;
      if (::fcntl(0, F_GETFD) < 0 || ::fcntl(1, F_GETFD) < 0)
        refuse(kOdExitNoConnection, "standard input or output is closed; the BBS must connect the caller to them");
    }
    int type = 0;
    socklen_t len = sizeof type;
    k.is_socket = ::getsockopt(k.in_fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0;
  }
  // No O_NONBLOCK: the descriptor may be shared with the BBS; reads follow a poll instead,
  // and writes go through a non-blocking way of their own.
  open_line_writer();

  if (!install_signals()) refuse(kOdExitNoConnection, std::string("no pipe for the kit's signals: ") + std::strerror(errno));
  k.started = true;
  k.started_at = k.last_key = clock::now();
  k.decoder.local = k.local;
  k.decoder.utf8 = k.utf8;
  if (!take_terminal(true))
    refuse(kOdExitNoConnection, std::string("the caller's terminal cannot be put in raw mode: ") + std::strerror(errno));
  if (k.telnet) {
    // A plain telnet client stays in line mode with its own echo unless asked: we echo,
    // send no go-aheads, and ask for 8-bit data both ways, which the transfers need. The
    // input is right whatever the client answers.
    namespace tn = codec::telnet;
    std::string offers;
    k.telnet_line.offer_will(tn::kEcho, offers);
    k.telnet_line.offer_will(tn::kSuppressGoAhead, offers);
    k.telnet_line.offer_will(tn::kBinary, offers);
    k.telnet_line.offer_do(tn::kBinary, offers);
    send_now(offers);
  }
  std::atexit(restore_at_exit);
}
