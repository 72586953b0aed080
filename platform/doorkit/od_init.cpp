// od_init, the start of the call: the kit's settings read, the drop file into od_control,
// the caller's connection opened (the terminal of a local log-on, a DOOR32.SYS socket, or
// standard input and output), and the telnet offers.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "doorkit/hand_over.h"
#include "doorkit/opendoor.h"
#include "host_file.h"
#include "host_printable.h"
#include "host_settings.h"
#include "host_trace.h"
#include "od_end.h"

od_control_t od_control;

namespace odkit {

namespace {

std::string setting(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// The start-up's words quote drop-file values and paths: their control bytes are written
// out, as in every sysop line.
void say(const std::string& message) {
  std::fprintf(stderr, "velk door kit: %s\n", host::printable(message).c_str());
}

[[noreturn]] void refuse(int code, const std::string& message) {
  say(message);
  std::exit(code);
}

double scale_setting(const char* name) {
  std::optional<double> factor = host::factor_setting(name);
  if (factor) return *factor;
  say(std::string("the setting ") + name + "=\"" + setting(name) + "\" is no factor; using 1");
  return 1.0;
}

// A whole number the setting holds, up to most; when_unset when it is unset, or holds no such
// number (which is said).
long long whole_number_setting(const char* name, long long when_unset, long long most) {
  std::optional<long long> n = host::whole_setting(name, when_unset);
  if (n && *n <= most) return *n;
  say(std::string("the setting ") + name + "=\"" + setting(name) + "\" is no whole number up to " +
      std::to_string(most) + "; it is left out");
  return when_unset;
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

// The environment's settings of the kit (see opendoor.h; those a front end gives are named in
// doorkit/hand_over.h).
struct kit_settings {
  int wanted_node = 0;      // VELK_NODE, else Synchronet's SBBSNNUM; 0: any
  std::string telnet;       // VELK_TELNET: "1", "0", or unset
  bool synchronet = false;  // SBBSNNUM is set: a DOOR32.SYS socket is Synchronet's relay
  bool utf8 = false;        // VELK_UTF8=1, for a remote caller
  long long baud = 0;       // VELK_BAUD
  std::string bbs_name;     // VELK_BBS_NAME
};

kit_settings read_settings() {
  limits_state& k = kit_limits();
  k.pause_scale = scale_setting("VELK_PAUSE_SCALE");
  k.limit_scale = scale_setting("VELK_LIMIT_SCALE");
  kit_settings s;
  constexpr long long kMostNode = 65535;
  long long node = whole_number_setting(doorkit::kNodeSetting, -1, kMostNode);
  if (node < 0) node = whole_number_setting("SBBSNNUM", 0, kMostNode);  // what Synchronet sets
  s.wanted_node = static_cast<int>(node);
  s.telnet = setting(doorkit::kTelnetSetting);
  s.synchronet = !setting("SBBSNNUM").empty();
  s.utf8 = setting(doorkit::kUtf8Setting) == "1";
  s.baud = whole_number_setting("VELK_BAUD", 0, UINT32_MAX);
  s.bbs_name = setting(doorkit::kBbsNameSetting);
  return s;
}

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

// The newest drop file in info_path, read whole and taken apart; the end of the program
// with the kit's message where there is none to use.
drop_info read_drop_file(int wanted_node) {
  drop_state& k = kit_drop();
  std::string info_path(od_control.info_path, strnlen(od_control.info_path, sizeof od_control.info_path));
  std::string message;
  if (!find_drop_file(info_path, wanted_node, k.found, message)) refuse(kOdExitNoDropFile, message + cut_argument_note());
  host::whole_file file = host::read_file(k.found.path);
  if (!file.ok()) {
    std::string why = file.regular ? std::strerror(file.error) : "it is no regular file";
    refuse(kOdExitNoDropFile, "the drop file " + k.found.path + " cannot be read: " + why + cut_argument_note());
  }
  k.content = std::move(file.bytes);
  drop_info info;
  drop_error error;
  if (!parse_drop_file(k.found.kind, k.content, info, error)) {
    std::string where = error.line > 0 ? ", line " + std::to_string(error.line) : "";
    refuse(kOdExitNoDropFile, "the drop file " + k.found.path + where + " cannot be used: " + error.what +
                                  ". Check the BBS's drop-file setting for this door.");
  }
  k.read = true;
  k.minutes_read = info.minutes;
  return info;
}

void copy_field(char* to, std::size_t size, const std::string& from) { std::snprintf(to, size, "%s", from.c_str()); }

void fill_control(const drop_info& info, const kit_settings& s) {
  const found_drop& drop = kit_drop().found;
  copy_field(od_control.user_name, sizeof od_control.user_name, info.user_name);
  copy_field(od_control.user_realname, sizeof od_control.user_realname, info.real_name);
  copy_field(od_control.user_handle, sizeof od_control.user_handle, info.alias);
  std::string bbs = info.system_name;
  if (bbs.empty()) bbs = s.bbs_name;
  if (bbs.empty()) bbs = "the BBS";
  copy_field(od_control.system_name, sizeof od_control.system_name, bbs);
  od_control.user_security = info.security;
  od_control.user_timelimit = info.minutes;
  od_control.terminal = info.terminal;
  // The sysop's terminal knows ANSI, not AVATAR.
  if (info.local && info.terminal == od_terminal::avatar) od_control.terminal = od_terminal::ansi;
  od_control.user_screen_length = info.rows;
  od_control.node = info.node > 0 ? info.node : drop.node > 0 ? drop.node : s.wanted_node > 0 ? s.wanted_node : 1;
  od_control.port = static_cast<int8_t>(info.local ? -1 : info.port);
  od_control.baud = info.baud;
  if (!info.local && od_control.baud == 0) od_control.baud = s.baud > 0 ? static_cast<uint32_t>(s.baud) : 115200;
}

// The caller's connection: the terminal of a local log-on, a socket handed over in
// DOOR32.SYS, or standard input and output.
void open_connection(const drop_info& info, const kit_settings& s) {
  line_state& k = kit_line();
  const std::string& path = kit_drop().found.path;
  k.local = info.local;
  // A socket handed over in DOOR32.SYS is taken to be the caller's own telnet line, unless
  // the setting says the BBS relays it, or the BBS is Synchronet, whose socket is a relay
  // that already did the telnet work; standard input and output are taken to be clean.
  bool door32_socket = info.door32_type == 2 && info.door32_handle >= 0;
  k.telnet = !k.local && (s.telnet == "1" || (s.telnet != "0" && door32_socket && !s.synchronet));
  int in_fd = 0, out_fd = 1, opened_fd = -1;
  if (k.local) {
    kit_output().utf8 = locale_is_utf8();
    opened_fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (opened_fd >= 0) in_fd = out_fd = opened_fd;
    else if (!::isatty(0) || !::isatty(1))
      refuse(kOdExitNoConnection, "the drop file " + path + " says this is a local log-on, but the door has no terminal to use");
  } else {
    kit_output().utf8 = s.utf8;
    if (info.door32_type == 1)
      refuse(kOdExitNoConnection, "the drop file " + path +
                                      ", line 1: serial connections (type 1) are not supported; let the BBS run the door on standard input and output or a socket (type 2)");
    if (door32_socket) {
      if (::fcntl(info.door32_handle, F_GETFD) < 0)
        refuse(kOdExitNoConnection, "the drop file " + path + ", line 2: the socket handle " +
                                        std::to_string(info.door32_handle) + " was not passed to the door");
      in_fd = out_fd = info.door32_handle;
    } else if (::fcntl(0, F_GETFD) < 0 || ::fcntl(1, F_GETFD) < 0) {
      // Standard input and output; a DOOR32.SYS handle of -1 means the same.
      refuse(kOdExitNoConnection, "standard input or output is closed; the BBS must connect the caller to them");
    }
  }
  bool caught = line_open(in_fd, out_fd, opened_fd);
  VELK_TRACE("call begins: drop file %s, %s, telnet %s, %s, %d minutes left", path.c_str(),
             k.local ? "local log-on" : door32_socket ? "socket handed down" : "standard input and output",
             k.telnet ? "on" : "off", kit_output().utf8 ? "UTF-8" : "code page 437", od_control.user_timelimit);
  if (k.local) local_screen_start();
  if (!catch_child_ends() || !caught)
    refuse(kOdExitNoConnection, std::string("no pipe for the kit's signals: ") + std::strerror(errno));
}

// A plain telnet client stays in line mode with its own echo unless asked: we echo, send
// no go-aheads, and ask for 8-bit data both ways, which the transfers need. The input is
// right whatever the client answers.
void offer_telnet() {
  namespace tn = codec::telnet;
  codec::telnet_filter& telnet = kit_line().telnet_line;
  std::string offers;
  telnet.offer_will(tn::kEcho, offers);
  telnet.offer_will(tn::kSuppressGoAhead, offers);
  telnet.offer_will(tn::kBinary, offers);
  telnet.offer_do(tn::kBinary, offers);
  send_now(offers);
}

void restore_at_exit() {
  try {
    release_terminal();
  } catch (const call_ends&) {
    // The program ends without od_exit, and the caller is gone: nothing more to give back.
  }
}

void start_call() {
  line_state& k = kit_line();
  kit_call().state = call_state::running;
  kit_limits().started_at = k.last_key = clock::now();
  k.decoder.local = k.local;
  k.decoder.utf8 = kit_output().utf8;
  if (!take_terminal(true))
    refuse(kOdExitNoConnection, std::string("the caller's terminal cannot be put in raw mode: ") + std::strerror(errno));
  if (k.telnet) offer_telnet();
  std::atexit(restore_at_exit);
}

}  // namespace

}  // namespace odkit

using namespace odkit;

void od_init() {
  if (kit_call().state != call_state::before) return;
  host::trace_as("kit");
  kit_settings settings = read_settings();
  drop_info info = read_drop_file(settings.wanted_node);
  fill_control(info, settings);
  open_connection(info, settings);
  at_boundary(start_call);
}
