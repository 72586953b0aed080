// velk-telnetd [options] PORT DOOR, or --web WEBPORT [PORT] DOOR: a small BBS front end for
// trying the door over telnet and from a web browser, without a BBS. The nodes, the door's
// start and the stop are listener.cpp's; the page and the WebSocket are web_front.cpp's.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "config_record.h"
#include "doorkit/hand_over.h"
#include "dos_command.h"
#include "host_printable.h"
#include "listener.h"
#include "program_options.h"
#include "web_front.h"
#include "web_origin.h"

namespace {

// Has no newline at its end because usage_error's format adds one.
constexpr const char* kUsage =
    "usage: velk-telnetd [--bind ADDRESS] PORT DOOR\n"
    "       velk-telnetd --web WEBPORT [--bind ADDRESS] [--origin URL]... [--web-calls N] [--page FOLDER] [PORT] DOOR\n"
    "       (velk-telnetd --help, velk-telnetd(1))";
// The eight nodes, level 100 and 60 minutes are plain text here: a change to kMaxNodes, or to
// kCallerLevel or kCallerMinutes in listener.cpp, must be made here by hand too.
constexpr const char* kHelp =
    "usage: velk-telnetd [--bind ADDRESS] PORT DOOR\n"
    "       velk-telnetd --web WEBPORT [options] [PORT] DOOR\n"
    "A small BBS front end for trying the VELK TAPE door over telnet or from a web browser,\n"
    "without a BBS. Start it in the door's working folder (the one with DORIZAVU.DAT); it\n"
    "listens on 127.0.0.1:PORT for telnet and, with --web, on 127.0.0.1:WEBPORT for browsers\n"
    "(0: any free port, which it names). For each caller it takes a free node of eight, writes\n"
    "nodeN/DOOR32.SYS there (a socket, level 100, 60 minutes) and runs \"DOOR nodeN\" on the\n"
    "caller's line. DOOR is the door, or the script a BBS would run in its place. Ctrl-C stops\n"
    "it, ending the calls as a BBS does.\n"
    "\n"
    "  --web WEBPORT    serve the door's web page and take calls from it on WEBPORT; PORT\n"
    "                   (telnet) may then be left out\n"
    "  --bind ADDRESS   listen on ADDRESS instead of 127.0.0.1 (put the web behind a reverse\n"
    "                   proxy for TLS rather than on a public address)\n"
    "  --origin URL     also take web calls from a page served at URL, as the browser names\n"
    "                   it (https://bbs.example.org behind a proxy); may be given again\n"
    "  --web-calls N    web calls at once, 1 to 8 (default 8; the nodes are shared with telnet)\n"
    "  --page FOLDER    the page's files (default: share/velk/web beside the program's folder)\n"
    "  --help           show this text and leave\n"
    "  --version        show the version and leave\n"
    "\n"
    "See velk-telnetd(1).\n";

// Filled by parse and used by main only when parse returns -1. The ports are optional because 0 is
// a real choice (any free port), so "not given" needs a state of its own.
struct command_line {
  std::optional<int> telnet_port;
  std::optional<int> web_port;
  std::string bind = "127.0.0.1";
  bool bind_any = false;  // 0.0.0.0 or ::, an address no browser can name the page by
  std::vector<std::string> origins;
  int web_calls = telnetd::kMaxNodes;
  std::string page;
  std::string door;
};

// The 2 travels through parse to main as the exit status; start-up failures found later in main
// leave with 1.
int usage_error(const std::string& what) {
  std::fprintf(stderr, "velk-telnetd: %s\n%s\n", what.c_str(), kUsage);
  return 2;
}

// True only when the whole text is one decimal number from low to high: "80x" stops at the x and
// fails, while strtol lets "+80" pass. value is written even when the answer is false.
bool number(std::string_view text, long low, long high, long& value) {
  std::string s(text);
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so an older error would make a good number
  // fail.
  errno = 0;
  value = std::strtol(s.c_str(), &end, 10);
  return !s.empty() && end != s.c_str() && *end == '\0' && errno == 0 && value >= low && value <= high;
}

// The status to leave with, or -1 to listen with the command line in c.
int parse(int argc, char** argv, command_line& c) {
  // The words that are not value options or their values, in order: the port, the door, --help,
  // --version and unknown options.
  std::vector<std::string_view> rest;
  for (int i = 1; i < argc; ++i) {
    std::string_view word = argv[i];
    bool takes_value = word == "--web" || word == "--bind" || word == "--origin" || word == "--web-calls" || word == "--page";
    if (!takes_value) {
      rest.push_back(word);
      continue;
    }
    if (i + 1 >= argc) return usage_error(std::string(word) + " wants a value after it");
    // Taken as it stands, even with dashes in front: "--page --help" makes "--help" the folder.
    std::string_view value = argv[++i];
    long n = 0;
    if (word == "--web") {
      if (!number(value, 0, 65535, n))
        return usage_error("the web port \"" + host::printable(value) + "\" is not a number from 0 to 65535");
      c.web_port = static_cast<int>(n);
    } else if (word == "--bind") {
      // Large enough for either family; size keeps how many bytes inet_pton filled (4 or 16), so
      // the zero test below reads no unset ones.
      unsigned char address[sizeof(in6_addr)];
      std::string text(value);
      std::size_t size = sizeof(in_addr);
      if (::inet_pton(AF_INET, text.c_str(), address) != 1) {
        size = sizeof(in6_addr);
        if (::inet_pton(AF_INET6, text.c_str(), address) != 1)
          return usage_error("--bind \"" + host::printable(value) + "\" is no IPv4 or IPv6 address (such as 127.0.0.1 or ::1)");
      }
      c.bind = text;
      c.bind_any = std::all_of(address, address + size, [](unsigned char b) { return b == 0; });
    } else if (word == "--origin") {
      std::string normal = telnetd::normal_origin(value);
      if (normal.empty())
        return usage_error("the origin \"" + host::printable(value) +
                           "\" is no scheme://host[:port] (for example https://bbs.example.org)");
      c.origins.push_back(normal);
    } else if (word == "--web-calls") {
      if (!number(value, 1, telnetd::kMaxNodes, n))
        return usage_error("--web-calls \"" + host::printable(value) + "\" is not a number from 1 to " +
                           std::to_string(telnetd::kMaxNodes));
      c.web_calls = static_cast<int>(n);
    } else {
      c.page = value;
    }
  }
  // Comes after the loop, so a bad value wins over help: "--web 99999 --help" ends in the usage
  // error.
  option_answer a = answer_help_or_version(rest, "velk-telnetd", kHelp);
  if (a.answered) return 0;
  if (!a.unknown.empty())
    return usage_error("unknown option \"" + host::printable(a.unknown) +
                       "\"; velk-telnetd knows --web, --bind, --origin, --web-calls, --page, --help and --version");
  bool web = c.web_port.has_value();
  // Checked once all words are read, so --web may stand after the options that need it.
  if (!web && (!c.origins.empty() || !c.page.empty() || c.web_calls != telnetd::kMaxNodes))
    return usage_error("--origin, --web-calls and --page are for the web: give --web WEBPORT too");
  // The page's own origin would be http://0.0.0.0:WEBPORT, which no browser sends.
  if (web && c.bind_any && c.origins.empty())
    return usage_error("--bind " + c.bind +
                       " listens on every address, so the page's own cannot be known: name it with --origin "
                       "(for example --origin http://bbs.example.org:8080)");
  // With "--web 8080 2323 ./door" the telnet port is 2323; with "--web 8080 ./door" the single
  // word is the door, telnet_port stays empty and main opens no telnet port.
  if (rest.size() != 2 && !(web && rest.size() == 1))
    return usage_error("give the port and the door, and run it in the door's working folder");
  if (rest.size() == 2) {
    long n = 0;
    if (!number(rest[0], 0, 65535, n))
      return usage_error("the port \"" + host::printable(rest[0]) + "\" is not a number from 0 to 65535");
    c.telnet_port = static_cast<int>(n);
  }
  c.door = rest.back();
  return -1;
}

// share/velk/web beside the program's folder: /usr/share/velk/web for /usr/bin, and the
// build's own share/velk/web for its bin.
std::string default_page() {
  // An empty folder gives an empty path, which load_page later reports as unreadable.
  std::string folder = host::program_folder();
  return folder.empty() ? std::string() : folder + "/../share/velk/web";
}

}  // namespace

int main(int argc, char** argv) {
  command_line c;
  if (int status = parse(argc, argv, c); status >= 0) return status;
  // Checked before any port is opened; otherwise each caller would be let in only to be turned
  // away by start_call.
  if (dos::resolve_program(c.door, {}).empty()) {
    std::fprintf(stderr, "velk-telnetd: the door \"%s\" was not found or cannot be run; give its path\n",
                 host::printable(c.door).c_str());
    return 1;
  }
  // Without it every call would end at the door's "Fatal Error!": say so now, once.
  if (::access(velk_file_path().c_str(), R_OK) != 0) {
    char here[PATH_MAX] = "?";
    // A failed getcwd leaves the buffer's content undefined, so the "?" is put back.
    if (::getcwd(here, sizeof here) == nullptr) std::strcpy(here, "?");
    std::fprintf(stderr, "velk-telnetd: there is no readable %s in %s; start me in the door's working folder\n",
                 kVelkFileName, here);
    return 1;
  }
  // say prints with printf, and a pipe or log file would otherwise hold its lines back until a
  // buffer filled. It must come before the first output on stdout.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const char* name = std::getenv(doorkit::kBbsNameSetting);
  // Declared before nodes and web, and so destroyed after them: both keep references to it.
  boost::asio::io_context io;
  telnetd::listener nodes(io, c.door, name != nullptr && *name != '\0' ? name : "the BBS");
  // Comes before any door can start, so that each door's SIGCHLD is already blocked and reaches
  // the loop, where reap collects it.
  if (!nodes.catch_signals()) return 1;
  if (c.telnet_port && !nodes.listen_telnet(c.bind, *c.telnet_port)) return 1;
  // Lives out here until run returns, because web_front's destructor closes the port it listens
  // on.
  std::optional<telnetd::web_front> web;
  if (c.web_port) {
    telnetd::web_settings s;
    s.address = c.bind;
    s.port = *c.web_port;
    s.origins = c.origins;
    s.max_calls = c.web_calls;
    s.page_folder = c.page.empty() ? default_page() : c.page;
    web.emplace(io, nodes, s);
    if (!web->open()) return 1;
  }
  return nodes.run();
}
