// The drop-file formats' line layouts as a table, each field read by its kind, the newest
// file found in a folder, and the time written back with every other byte kept.
#include "od_dropfile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

#include "dos_path.h"
#include "host_folder.h"

namespace odkit {

namespace {

// What one line of a drop file carries.
enum class field {
  user_name, real_name, alias, first_name, last_name, system_name,
  security, minutes, seconds, node, rows,
  speed,             // "2400", "2400 BAUD,N,8,1"; 0 local
  chain_speed,       // a number, or "KB" when local
  callinfo_speed,    // speed code
  callinfo_dte,      // port speed, used for speed code 7
  com_port,          // "COM1:", "COM0" local
  dorinfo_port,      // "COM1", "COM0" or "0" local
  port_number,       // 1 for COM1, 0 local
  chain_remote,      // 1 remote, 0 local
  callinfo_where,    // LOCAL or REMOTE
  graphics_door_sys, // GR, NG, 7E, RIP
  graphics_digit,    // 0 plain, else ANSI
  graphics_colour,   // COLOR or MONO
  graphics_truth,    // TRUE or FALSE
  door32_type, door32_handle, door32_emulation,
};

struct line_field {
  int line;
  field what;
};

struct layout {
  drop_kind kind;
  const char* name;
  int needed_lines;                 // fewer lines: the file is cut short
  std::vector<line_field> fields;
  int minutes_line;                 // written back: minutes
  int seconds_line;                 // written back: seconds
};

const std::vector<layout>& layouts() {
  static const std::vector<layout> table = {
      {drop_kind::door32_sys, "DOOR32.SYS", 9,
       {{1, field::door32_type}, {2, field::door32_handle}, {3, field::speed},
        {6, field::real_name}, {7, field::alias}, {8, field::security}, {9, field::minutes},
        {10, field::door32_emulation}, {11, field::node}},
       9, 0},
      {drop_kind::door_sys, "DOOR.SYS", 19,
       {{1, field::com_port}, {2, field::speed}, {4, field::node}, {10, field::real_name},
        {15, field::security}, {18, field::seconds}, {19, field::minutes},
        {20, field::graphics_door_sys}, {21, field::rows}, {36, field::alias}},
       19, 18},
      {drop_kind::dorinfo, "DORINFO1.DEF", 12,
       {{1, field::system_name}, {4, field::dorinfo_port}, {5, field::speed},
        {7, field::first_name}, {8, field::last_name}, {10, field::graphics_digit},
        {11, field::security}, {12, field::minutes}},
       12, 0},
      {drop_kind::chain_txt, "CHAIN.TXT", 21,
       {{2, field::alias}, {3, field::real_name}, {11, field::security},
        {14, field::graphics_digit}, {15, field::chain_remote}, {16, field::seconds},
        {21, field::chain_speed}, {22, field::port_number}, {23, field::system_name}},
       0, 16},
      {drop_kind::callinfo_bbs, "CALLINFO.BBS", 29,
       {{1, field::user_name}, {2, field::callinfo_speed}, {4, field::security},
        {5, field::minutes}, {6, field::graphics_colour}, {28, field::callinfo_where},
        {29, field::com_port}, {31, field::callinfo_dte}, {35, field::node}},
       5, 0},
      {drop_kind::sfdoors_dat, "SFDOORS.DAT", 11,
       {{2, field::user_name}, {5, field::speed}, {6, field::port_number},
        {7, field::minutes}, {10, field::graphics_truth}, {11, field::security},
        {24, field::node}},
       7, 0},
  };
  return table;
}

const layout& layout_of(drop_kind kind) {
  for (const auto& l : layouts())
    if (l.kind == kind) return l;
  return layouts().front();
}

// A line: its text without CR and LF, and the line end that followed it.
struct text_line {
  std::string text;
  std::string end;
};

// Splits at LF, keeping each line end as found; a Ctrl-Z ends the text, and what follows
// it is kept apart in tail.
std::vector<text_line> split_lines(std::string_view content, std::string& tail) {
  std::vector<text_line> lines;
  std::size_t stop = content.find('\x1a');
  if (stop != std::string_view::npos) {
    tail = std::string(content.substr(stop));
    content = content.substr(0, stop);
  } else {
    tail.clear();
  }
  std::size_t pos = 0;
  while (pos < content.size()) {
    std::size_t lf = content.find('\n', pos);
    std::string_view piece = content.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    text_line line;
    std::size_t cut = piece.size();
    while (cut > 0 && piece[cut - 1] == '\r') --cut;
    line.text = std::string(piece.substr(0, cut));
    line.end = std::string(piece.substr(cut));
    if (lf != std::string_view::npos) line.end += '\n';
    lines.push_back(std::move(line));
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
  return lines;
}

std::string trim(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A leading decimal number (sign allowed); false when the text does not start with one.
bool leading_number(const std::string& s, long long& value) {
  if (s.empty()) return false;
  std::size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  errno = 0;
  value = std::strtoll(s.c_str(), nullptr, 10);
  if (errno == ERANGE) value = value < 0 ? -(1LL << 40) : (1LL << 40);
  return true;
}

// "COM1:" gives 1, "COM0" 0; -1 when the text is no COM port.
int com_number(const std::string& s) {
  std::string u = upper(s);
  if (u.rfind("COM", 0) != 0) return -1;
  std::string rest = u.substr(3);
  if (!rest.empty() && rest.back() == ':') rest.pop_back();
  long long n = 0;
  if (!leading_number(rest, n) || n < 0 || n > 127) return -1;
  return static_cast<int>(n);
}

int clamp_minutes(long long m) {
  // A negative value is a 16-bit field that overflowed on a large limit.
  if (m < 0 || m > 32767) return 32767;
  return static_cast<int>(m);
}

// Fields taken as they stand; an appended one goes after what is there, with a blank
// (DORINFO's last name after the first), where it is not blank.
struct text_field {
  field what;
  std::string drop_info::*to;
  bool appended = false;
};
const text_field kTextFields[] = {
    {field::user_name, &drop_info::user_name},     {field::real_name, &drop_info::real_name},
    {field::alias, &drop_info::alias},             {field::system_name, &drop_info::system_name},
    {field::first_name, &drop_info::real_name},    {field::last_name, &drop_info::real_name, true},
};

// Numbers the kit can do without: one that does not start the text, or lies outside the
// range, leaves the field as it was.
struct ranged_field {
  field what;
  int drop_info::*to;
  long long lowest, highest;
};
const ranged_field kRangedFields[] = {
    {field::node, &drop_info::node, 1, 99999},
    {field::rows, &drop_info::rows, 5, 200},
    {field::door32_handle, &drop_info::door32_handle, 0, 65535},
};

// Words (in any case) that name the caller's terminal; any other word of these fields,
// a blank one too, is ANSI.
struct terminal_word {
  field what;
  const char* word;
  od_terminal terminal;
};
const terminal_word kTerminalWords[] = {
    {field::graphics_door_sys, "NG", od_terminal::plain}, {field::graphics_door_sys, "RIP", od_terminal::rip},
    {field::graphics_digit, "0", od_terminal::plain},     {field::graphics_colour, "MONO", od_terminal::plain},
    {field::graphics_truth, "FALSE", od_terminal::plain},
};

// Words (in any case) that say where the caller sits; any other word says nothing.
struct where_word {
  field what;
  const char* word;
  bool local;
};
const where_word kWhereWords[] = {
    {field::chain_remote, "0", true},
    {field::chain_remote, "1", false},
    {field::callinfo_where, "LOCAL", true},
    {field::callinfo_where, "REMOTE", false},
};

template <typename Row, std::size_t N>
const Row* row_of(const Row (&table)[N], field f) {
  for (const Row& r : table)
    if (r.what == f) return &r;
  return nullptr;
}

struct reader {
  reader(drop_info& i, drop_error& e) : info(i), error(e) {}
  drop_info& info;
  drop_error& error;
  bool have_minutes = false;
  long long seconds = -1;
  int speed_code = -1;
  long long dte = 0;
  bool local_marker = false;   // speed 0, COM0, "KB", a local flag or speed code
  bool remote_marker = false;  // a COM port other than 0, a remote flag

  bool fail(int line, std::string what) {
    error.line = line;
    error.what = std::move(what);
    return false;
  }

  // A negative speed was once taken for 0, a local log-on.
  bool not_a_speed(int line, const std::string& v) {
    return fail(line, "the caller's speed \"" + v + "\" is not a speed; it must be the caller's speed in bit/s, or 0 for a local log-on");
  }

  bool number(int line, const std::string& v, long long& n, const char* what) {
    if (!leading_number(v, n)) return fail(line, std::string("expected ") + what + ", found \"" + v + "\"");
    return true;
  }

  bool read(int line, field f, const std::string& v) {
    if (const text_field* t = row_of(kTextFields, f)) {
      if (!t->appended) info.*t->to = v;
      else if (!v.empty()) info.*t->to += " " + v;
      return true;
    }
    if (const ranged_field* r = row_of(kRangedFields, f)) {
      long long n = 0;
      if (leading_number(v, n) && n >= r->lowest && n <= r->highest) info.*r->to = static_cast<int>(n);
      return true;
    }
    if (row_of(kTerminalWords, f) != nullptr) {
      info.terminal = od_terminal::ansi;
      std::string u = upper(v);
      for (const terminal_word& w : kTerminalWords)
        if (w.what == f && u == w.word) info.terminal = w.terminal;
      return true;
    }
    if (row_of(kWhereWords, f) != nullptr) {
      std::string u = upper(v);
      for (const where_word& w : kWhereWords)
        if (w.what == f && u == w.word) (w.local ? local_marker : remote_marker) = true;
      return true;
    }
    switch (f) {
      case field::security: return read_security(line, v);
      case field::minutes: return read_minutes(line, v);
      case field::seconds: return read_seconds(line, v);
      case field::door32_type: return read_door32_type(line, v);
      case field::door32_emulation: return read_emulation(v);
      case field::speed:
      case field::callinfo_dte:
      case field::chain_speed:
      case field::callinfo_speed: return read_speed(line, f, v);
      case field::com_port:
      case field::dorinfo_port:
      case field::port_number: return read_port(line, f, v);
      default: return true;
    }
  }

  // A level read as 0 would leave the caller before an empty area list with no word to
  // anyone: the file is wrong, and the sysop hears which line.
  bool read_security(int line, const std::string& v) {
    long long n = 0;
    if (!leading_number(v, n))
      return fail(line, "the security level \"" + v + "\" is not a number; it must be the caller's level, 0 to 65535");
    if (n < 0) return fail(line, "the security level \"" + v + "\" is below 0; it must be the caller's level, 0 to 65535");
    info.security = static_cast<std::uint16_t>(std::min<long long>(n, 65535));
    return true;
  }

  bool read_minutes(int line, const std::string& v) {
    long long n = 0;
    if (v.empty()) return true;
    if (!number(line, v, n, "the minutes left")) return false;
    info.minutes = clamp_minutes(n);
    have_minutes = true;
    return true;
  }

  bool read_seconds(int line, const std::string& v) {
    long long n = 0;
    if (v.empty()) return true;
    if (!number(line, v, n, "the seconds left")) return false;
    // A negative count is an unsigned 16-bit field read as signed (over 32767 seconds).
    if (n < 0 && n >= -32768) n += 65536;
    seconds = n;
    return true;
  }

  bool read_door32_type(int line, const std::string& v) {
    long long n = 0;
    if (!number(line, v, n, "connection type 0, 1 or 2") || n < 0 || n > 2)
      return fail(line, "expected connection type 0 (local), 1 (serial) or 2 (telnet), found \"" + v + "\"");
    info.door32_type = static_cast<int>(n);
    if (n == 0) local_marker = true;
    return true;
  }

  bool read_emulation(const std::string& v) {
    static constexpr od_terminal kEmulation[5] = {od_terminal::plain, od_terminal::ansi, od_terminal::avatar,
                                                  od_terminal::rip, od_terminal::ansi};
    long long n = 0;
    if (leading_number(v, n) && n >= 0 && n <= 4) info.terminal = kEmulation[n];
    return true;
  }

  // The speeds: bit/s (a written 0 is a local log-on), CHAIN.TXT's number or "KB" (local),
  // CALLINFO.BBS's speed code (5 local, 7 the port's speed from another line) and that
  // port's speed.
  bool read_speed(int line, field f, const std::string& v) {
    long long n = 0;
    if (f == field::callinfo_speed) {
      if (!number(line, v, n, "a speed code 0 to 7")) return false;
      speed_code = static_cast<int>(n);
      static constexpr std::uint32_t kSpeed[8] = {2400, 300, 1200, 9600, 19200, 0, 38400, 0};
      if (n < 0 || n > 7) return fail(line, "expected a speed code 0 to 7, found \"" + v + "\"");
      info.baud = kSpeed[n];
      if (n == 5) local_marker = true;
      return true;
    }
    if (f == field::chain_speed) {
      if (upper(v) == "KB") {
        local_marker = true;
        return true;
      }
      if (!number(line, v, n, "the caller's speed or KB")) return false;
    } else if (!v.empty() && !number(line, v, n, "the caller's speed")) {
      return false;
    }
    if (n < 0) return not_a_speed(line, v);
    if (f == field::callinfo_dte) {
      dte = n;
      return true;
    }
    info.baud = static_cast<std::uint32_t>(std::min<long long>(n, 0xFFFFFFFFLL));
    // A blank speed says nothing; only a written 0 marks a local log-on.
    if (f == field::speed && n == 0 && !v.empty()) local_marker = true;
    return true;
  }

  // The ports: "COM1:" (a blank one says nothing), DORINFO's "COM1" or a bare number, and a
  // port number (1 for COM1). COM0 or port 0 is a local log-on.
  bool read_port(int line, field f, const std::string& v) {
    long long n = 0;
    if (f == field::port_number) {
      if (v.empty()) return true;
      if (!number(line, v, n, "a port number")) return false;
      info.port = static_cast<int>(std::clamp<long long>(n, 0, 127)) - 1;
      if (n > 0) remote_marker = true;
      return true;
    }
    int com = com_number(v);
    if (com < 0 && f == field::dorinfo_port && leading_number(v, n) && n >= 0 && n < 128) com = static_cast<int>(n);
    if (com < 0) {
      if (v.empty() && f == field::com_port) return true;
      return fail(line, "expected a port such as COM1 (COM0 for a local log-on), found \"" + v + "\"");
    }
    info.port = com - 1;
    if (com == 0) local_marker = true;
    else remote_marker = true;
    return true;
  }
};

}  // namespace

const char* drop_kind_name(drop_kind kind) { return layout_of(kind).name; }

bool drop_kind_of(std::string_view file_name, drop_kind& kind, int& node) {
  node = 0;
  std::string u = upper(std::string(file_name));
  if (u.size() == 12 && u.rfind("DORINFO", 0) == 0 && u.substr(8) == ".DEF") {
    char c = u[7];
    if (c >= '1' && c <= '9') node = c - '0';
    else if (c == '0') node = 10;
    else if (c >= 'A' && c <= 'Z') node = 11 + (c - 'A');
    else return false;
    kind = drop_kind::dorinfo;
    return true;
  }
  for (const auto& l : layouts()) {
    if (l.kind != drop_kind::dorinfo && u == l.name) {
      kind = l.kind;
      return true;
    }
  }
  return false;
}

bool parse_drop_file(drop_kind kind, std::string_view content, drop_info& info, drop_error& error) {
  info = drop_info{};
  error = drop_error{};
  const layout& lay = layout_of(kind);
  std::string tail;
  std::vector<text_line> lines = split_lines(content, tail);
  while (!lines.empty() && trim(lines.back().text).empty()) lines.pop_back();
  if (static_cast<int>(lines.size()) < lay.needed_lines) {
    error.line = static_cast<int>(lines.size()) + 1;
    error.what = "the file ends after " + std::to_string(lines.size()) + " lines; at least " +
                 std::to_string(lay.needed_lines) + " are needed";
    return false;
  }
  reader r{info, error};
  for (const auto& lf : lay.fields) {
    if (lf.line > static_cast<int>(lines.size())) continue;
    if (!r.read(lf.line, lf.what, trim(lines[lf.line - 1].text))) return false;
  }
  if (kind == drop_kind::callinfo_bbs && r.speed_code == 7) info.baud = static_cast<std::uint32_t>(r.dte);
  if (!r.have_minutes && r.seconds >= 0) {
    info.minutes = clamp_minutes(r.seconds / 60);
    r.have_minutes = true;
  }
  if (!r.have_minutes) {
    int line = lay.minutes_line ? lay.minutes_line : lay.seconds_line;
    error.line = line;
    error.what = "the time left is blank";
    return false;
  }
  if (info.user_name.empty()) info.user_name = !info.real_name.empty() ? info.real_name : info.alias;
  if (info.user_name.empty()) {
    for (const auto& lf : lay.fields) {
      if (lf.what == field::user_name || lf.what == field::real_name || lf.what == field::first_name) {
        error.line = lf.line;
        break;
      }
    }
    error.what = "the caller's name is blank";
    return false;
  }
  // Only a local log-on has the sysop's keys and console: any sign of a line (a COM port
  // other than 0, a remote flag) makes the caller remote, whatever the speed says.
  if (info.door32_type >= 0) info.local = info.door32_type == 0;
  else info.local = r.local_marker && !r.remote_marker;
  if (info.local) {
    info.baud = 0;
    info.port = -1;
  } else if (info.port < 0) {
    info.port = 0;
  }
  return true;
}

std::string with_time_left(drop_kind kind, std::string_view content, int minutes) {
  const layout& lay = layout_of(kind);
  std::string tail;
  std::vector<text_line> lines = split_lines(content, tail);
  auto set = [&](int line, long long value) {
    if (line <= 0 || line > static_cast<int>(lines.size())) return;
    lines[line - 1].text = std::to_string(value);
  };
  if (minutes < 0) minutes = 0;
  set(lay.minutes_line, minutes);
  if (lay.seconds_line > 0 && lay.seconds_line <= static_cast<int>(lines.size())) {
    long long old = 0;
    long long secs = 60LL * minutes;
    // Keep a BBS's 16-bit ceiling where the file showed it keeps one.
    if (leading_number(trim(lines[lay.seconds_line - 1].text), old) && old <= 32767) secs = std::min(secs, 32767LL);
    set(lay.seconds_line, secs);
  }
  std::string out;
  out.reserve(content.size() + 8);
  for (const auto& l : lines) out += l.text + l.end;
  out += tail;
  return out;
}

namespace {

// A file of the folder that may be this node's drop file.
struct candidate {
  std::string path;
  drop_kind kind;
  int node;
  struct timespec mtime;
};

// The drop files a folder holds for the node wanted (0: any): regular files under a drop
// file's name, other nodes' DORINFOn.DEF left out, and the shared DORINFO1.DEF where the
// node's own DORINFOn.DEF is there too.
std::vector<candidate> candidates(const std::string& where, host::folder_reader& folder, int wanted_node) {
  std::vector<candidate> all;
  while (const dirent* e = folder.next()) {
    drop_kind kind;
    int node = 0;
    if (!drop_kind_of(e->d_name, kind, node)) continue;
    // Some BBSes name nodes 10 to 15 in hex (DORINFOA.DEF for node 10), where the usual
    // scheme has DORINFO0.DEF for 10 and DORINFOA.DEF for 11: a letter counts either way,
    // and where both readings find a file the newest wins, as the BBS wrote it for this call.
    if (kind == drop_kind::dorinfo && wanted_node >= 10 && wanted_node <= 15 && node >= 11 && node <= 16 &&
        node - 1 == wanted_node)
      node = wanted_node;
    // Another node's DORINFOn.DEF is not ours; DORINFO1.DEF is what many BBSes write for any.
    if (kind == drop_kind::dorinfo && wanted_node > 0 && node != wanted_node && node != 1) continue;
    std::string p = where + (where.back() == '/' ? "" : "/") + e->d_name;
    struct stat fs {};
    if (::stat(p.c_str(), &fs) != 0 || !S_ISREG(fs.st_mode)) continue;
    all.push_back({p, kind, node, fs.st_mtim});
  }
  // The node's own DORINFOn.DEF wins over the shared name DORINFO1.DEF.
  bool own = std::any_of(all.begin(), all.end(), [&](const candidate& c) {
    return c.kind == drop_kind::dorinfo && wanted_node > 1 && c.node == wanted_node;
  });
  if (own) std::erase_if(all, [](const candidate& c) { return c.kind == drop_kind::dorinfo && c.node == 1; });
  return all;
}

// The one the BBS wrote last: newest first; equal times go by the table's order, then by name.
const candidate& newest(const std::vector<candidate>& all) {
  return *std::min_element(all.begin(), all.end(), [](const candidate& a, const candidate& b) {
    if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec > b.mtime.tv_sec;
    if (a.mtime.tv_nsec != b.mtime.tv_nsec) return a.mtime.tv_nsec > b.mtime.tv_nsec;
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.path < b.path;
  });
}

std::string name_only(const std::string& path) {
  std::size_t s = path.find_last_of('/');
  return s == std::string::npos ? path : path.substr(s + 1);
}

}  // namespace

bool find_drop_file(std::string_view info_path, int wanted_node, found_drop& found, std::string& message) {
  std::string where = info_path.empty() ? std::string(".") : dos::host_path(info_path);
  struct stat st {};
  if (::stat(where.c_str(), &st) != 0) {
    message = "the drop-file folder \"" + where + "\" does not exist; give the folder (or the file) that holds the BBS's drop file as the door's first argument";
    return false;
  }
  if (S_ISREG(st.st_mode)) {
    if (!drop_kind_of(name_only(where), found.kind, found.node)) {
      message = "\"" + where + "\" is no drop file the kit knows (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF, CHAIN.TXT, CALLINFO.BBS, SFDOORS.DAT)";
      return false;
    }
    found.path = where;
    return true;
  }
  host::folder_reader folder(where);
  if (!folder.is_open()) {
    message = "the drop-file folder \"" + where + "\" cannot be read; check its permissions";
    return false;
  }
  std::vector<candidate> all = candidates(where, folder, wanted_node);
  if (all.empty()) {
    message = "no drop file (DOOR32.SYS, DOOR.SYS, DORINFO1.DEF, CHAIN.TXT, CALLINFO.BBS or SFDOORS.DAT) in the folder \"" + where +
              "\"; give the folder that holds the BBS's drop file as the door's first argument";
    return false;
  }
  const candidate& chosen = newest(all);
  found.path = chosen.path;
  found.kind = chosen.kind;
  found.node = chosen.node;
  return true;
}

}  // namespace odkit
