// Drop files read field by field, found in a folder, and written back.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <utime.h>

#include "caller_harness.h"
#include "od_dropfile.h"

namespace {

using odkit::drop_kind;

// Feeds drop files made in memory to parse_drop_file and compares the caller's details it gives,
// or the line and message it refuses with. The texts come from lines, which joins fields, and from
// door_sys_with, which edits a sample DOOR.SYS; read parses one and expect compares it field by
// field. Further tests cover with_time_left, which puts a new time left into a text, and
// drop_kind_of and find_drop_file, which go by file names and ages. The last test runs the parser
// and the write-back over random text.
std::string lines(std::vector<std::string> l, const char* end = "\r\n") {
  std::string s;
  // The last line gets an end too, so a text without one has to be cut or written out by the test
  // itself.
  for (auto& x : l) s += x + end;
  return s;
}

// A 52-line DOOR.SYS with the given lines replaced (1-based).
std::string door_sys_with(std::vector<std::pair<int, std::string>> changes, int count = 52) {
  std::string s = harness::door_sys({});
  std::vector<std::string> l;
  std::size_t pos = 0;
  // Relies on every line of the sample, the last one too, ending in CRLF, so that find succeeds
  // and pos moves to the start of the next line.
  while (pos < s.size()) {
    std::size_t e = s.find("\r\n", pos);
    l.push_back(s.substr(pos, e - pos));
    pos = e + 2;
  }
  // Cuts the file to a shorter form or pads it with blank lines. It comes before the changes, so a
  // changed line must be numbered from 1 to count.
  l.resize(static_cast<std::size_t>(count));
  for (auto& [n, v] : changes) l[static_cast<std::size_t>(n - 1)] = v;
  return lines(l);
}

// The fields of drop_info that the tests compare, in one flat aggregate. The expected values are
// brace lists without names, so a new or moved field must be matched in read and in every list.
struct parsed {
  std::string name, real, alias, bbs;
  unsigned security;
  int minutes;
  unsigned baud;
  int port, node;
  od_terminal terminal;
  bool local;
};

parsed read(drop_kind kind, const std::string& text) {
  odkit::drop_info info;
  odkit::drop_error error;
  // EXPECT and not ASSERT, since ASSERT can only be used in a function that returns void. After a
  // failure the comparison still runs, on whatever info then holds.
  EXPECT_TRUE(odkit::parse_drop_file(kind, text, info, error)) << "line " << error.line << ": " << error.what;
  return {info.user_name, info.real_name, info.alias, info.system_name, info.security, info.minutes,
          info.baud, info.port, info.node, info.terminal, info.local};
}

void expect(const parsed& got, const parsed& want, const char* what) {
  EXPECT_EQ(got.name, want.name) << what;
  EXPECT_EQ(got.real, want.real) << what;
  EXPECT_EQ(got.alias, want.alias) << what;
  EXPECT_EQ(got.bbs, want.bbs) << what;
  EXPECT_EQ(got.security, want.security) << what;
  EXPECT_EQ(got.minutes, want.minutes) << what;
  EXPECT_EQ(got.baud, want.baud) << what;
  EXPECT_EQ(got.port, want.port) << what;
  EXPECT_EQ(got.node, want.node) << what;
  EXPECT_EQ(got.terminal, want.terminal) << what;
  EXPECT_EQ(got.local, want.local) << what;
}

constexpr od_terminal kAnsi = od_terminal::ansi;
constexpr od_terminal kPlain = od_terminal::plain;

TEST(DropFile, DoorSysForms) {
  expect(read(drop_kind::door_sys, door_sys_with({})),
         {"John Caller", "John Caller", "JC", "", 50, 60, 38400, 0, 1, kAnsi, false}, "52 lines");
  expect(read(drop_kind::door_sys, door_sys_with({{1, "COM2:"}, {2, "115200"}, {4, "3"}, {20, "NG"}}, 31)),
         {"John Caller", "John Caller", "", "", 50, 60, 115200, 1, 3, kPlain, false}, "31 lines");
  expect(read(drop_kind::door_sys, door_sys_with({{1, "COM0"}, {2, "0"}})),
         {"John Caller", "John Caller", "JC", "", 50, 60, 0, -1, 1, kAnsi, true}, "COM0 without colon");
  // A local log-on reports speed 0 and port -1 even when the file gives a speed.
  expect(read(drop_kind::door_sys, door_sys_with({{1, "COM0:"}, {2, "38400"}})),
         {"John Caller", "John Caller", "JC", "", 50, 60, 0, -1, 1, kAnsi, true}, "COM0 with a speed");
  // A blank speed is accepted and gives 0; the COM port alone keeps the call remote.
  expect(read(drop_kind::door_sys, door_sys_with({{2, ""}})),
         {"John Caller", "John Caller", "JC", "", 50, 60, 0, 0, 1, kAnsi, false}, "blank speed on COM1");
  // With the minutes blank the time comes from the seconds, rounded down: 32767 / 60 gives 546.
  expect(read(drop_kind::door_sys, door_sys_with({{18, "32767"}, {19, ""}})),
         {"John Caller", "John Caller", "JC", "", 50, 546, 38400, 0, 1, kAnsi, false}, "seconds only");
  // A negative count is one that overflowed 16 bits: -5536 + 65536 = 60000 seconds, which is 1000
  // minutes.
  expect(read(drop_kind::door_sys, door_sys_with({{18, "-5536"}, {19, ""}})),
         {"John Caller", "John Caller", "JC", "", 50, 1000, 38400, 0, 1, kAnsi, false}, "16-bit seconds only");
  expect(read(drop_kind::door_sys, door_sys_with({{19, "-5536"}})),
         {"John Caller", "John Caller", "JC", "", 50, 32767, 38400, 0, 1, kAnsi, false}, "16-bit overflow");
  expect(read(drop_kind::door_sys, door_sys_with({{20, "RIP"}, {15, "65535"}})),
         {"John Caller", "John Caller", "JC", "", 65535, 60, 38400, 0, 1, od_terminal::rip, false}, "RIP");
  expect(read(drop_kind::door_sys, door_sys_with({{20, "7E"}})),
         {"John Caller", "John Caller", "JC", "", 50, 60, 38400, 0, 1, kAnsi, false}, "7E");
  // LF line ends, no end on the last line, blank lines after it.
  std::string lf = door_sys_with({});
  std::string unix_form;
  for (char c : lf) if (c != '\r') unix_form += c;
  // Takes off the last LF and adds three: one ends the last line again and two make blank lines
  // after it, which must not upset the reading.
  expect(read(drop_kind::door_sys, unix_form.substr(0, unix_form.size() - 1) + "\n\n\n"),
         {"John Caller", "John Caller", "JC", "", 50, 60, 38400, 0, 1, kAnsi, false}, "LF");
}

TEST(DropFile, OtherFormats) {
  expect(read(drop_kind::door32_sys, lines({"2", "5", "57600", "Mystic 1.12", "7", "Jane Doe", "JD", "100", "30", "1", "4"})),
         {"Jane Doe", "Jane Doe", "JD", "", 100, 30, 57600, 0, 4, kAnsi, false}, "DOOR32 telnet");
  expect(read(drop_kind::door32_sys, lines({"0", "-1", "0", "X", "7", "Jane Doe", "", "100", "30", "0", "1"}, "\n")),
         {"Jane Doe", "Jane Doe", "", "", 100, 30, 0, -1, 1, kPlain, true}, "DOOR32 local");
  // First and last name are on lines of their own and are joined with a blank. The speed is the
  // number that starts its line, with the rest ignored, and COM2 gives port 1.
  expect(read(drop_kind::dorinfo,
              lines({"Velk BBS", "The", "Sysop", "COM2", "19200 BAUD,N,8,1", "0", "JOHN", "CALLER", "Town", "2", "20", "45", "-1"})),
         {"JOHN CALLER", "JOHN CALLER", "", "Velk BBS", 20, 45, 19200, 1, 0, kAnsi, false}, "DORINFO");
  expect(read(drop_kind::dorinfo, lines({"Velk BBS", "The Sysop", "", "0", "0 BAUD,N,8,1", "0", "JOHN", "", "Town", "0", "20", "45"})),
         {"JOHN", "JOHN", "", "Velk BBS", 20, 45, 0, -1, 0, kPlain, true}, "DORINFO local, 12 lines");
  std::vector<std::string> chain(31, "0");
  chain[1] = "Handle";
  chain[2] = "Real Name";
  chain[10] = "80";
  chain[13] = "1";
  chain[14] = "1";
  // The time left is in seconds in this format: 1800 gives 30 minutes.
  chain[15] = "1800";
  chain[20] = "2400";
  chain[21] = "2";
  chain[22] = "WWIV Board";
  expect(read(drop_kind::chain_txt, lines(chain)),
         {"Real Name", "Real Name", "Handle", "WWIV Board", 80, 30, 2400, 1, 0, kAnsi, false}, "CHAIN remote");
  chain[14] = "0";
  // Speed text that is not a number is accepted on a local log-on and gives speed 0.
  chain[20] = "KB";
  chain[21] = "0";  // a port other than 0 would make it a remote call
  chain[13] = "0";
  expect(read(drop_kind::chain_txt, lines(chain)),
         {"Real Name", "Real Name", "Handle", "WWIV Board", 80, 30, 0, -1, 0, kPlain, true}, "CHAIN local");
  std::vector<std::string> callinfo(36, "");
  callinfo[0] = "Wild Cat";
  // The speed is a code and not a number of bit/s: 6 gives 38400. The 5 set further down goes with
  // a local log-on, which reports speed 0.
  callinfo[1] = "6";
  callinfo[3] = "30";
  callinfo[4] = "25";
  callinfo[5] = "MONO";
  callinfo[27] = "REMOTE";
  callinfo[28] = "COM1";
  callinfo[34] = "2";
  // This format gives one name only, so the real name and the alias stay empty, as they do for
  // SFDOORS.
  expect(read(drop_kind::callinfo_bbs, lines(callinfo)),
         {"Wild Cat", "", "", "", 30, 25, 38400, 0, 2, kPlain, false}, "CALLINFO");
  callinfo[1] = "5";
  callinfo[27] = "LOCAL";
  callinfo[28] = "COM0";
  callinfo[5] = "COLOR";
  expect(read(drop_kind::callinfo_bbs, lines(callinfo)),
         {"Wild Cat", "", "", "", 30, 25, 0, -1, 2, kAnsi, true}, "CALLINFO local");
  std::vector<std::string> sf(32, "0");
  sf[1] = "Spit Fire";
  sf[4] = "9600";
  sf[5] = "1";
  sf[6] = "90";
  // Graphics are given as a word here, and FALSE means a plain terminal.
  sf[9] = "FALSE";
  sf[10] = "15";
  sf[23] = "3";
  expect(read(drop_kind::sfdoors_dat, lines(sf)),
         {"Spit Fire", "", "", "", 15, 90, 9600, 0, 3, kPlain, false}, "SFDOORS");
}

// Only a local log-on gets the sysop's keys and console, so a file that names a COM port
// other than 0 (or a DOOR32 type other than 0) is a remote caller whatever its speed says:
// a DOOR.SYS with COM1: and speed 0 once handed the sysop's keys to the caller on the line.
TEST(DropFile, APortOtherThanZeroIsARemoteCallerWhateverTheSpeed) {
  // These helpers build a complete file and leave open only the fields that may decide between
  // local and remote, so a row differs from its neighbours in nothing else.
  auto chain = [](const char* remote, const char* speed, const char* port) {
    std::vector<std::string> l(31, "0");
    l[1] = "Handle";
    l[2] = "Real Name";
    l[14] = remote;
    l[15] = "1800";
    l[20] = speed;
    l[21] = port;
    return lines(l);
  };
  auto callinfo = [](const char* code, const char* where, const char* port) {
    std::vector<std::string> l(36, "");
    l[0] = "Wild Cat";
    l[1] = code;
    l[3] = "30";
    l[4] = "25";
    l[27] = where;
    l[28] = port;
    return lines(l);
  };
  auto sfdoors = [](const char* speed, const char* port) {
    std::vector<std::string> l(32, "0");
    l[1] = "Spit Fire";
    l[4] = speed;
    l[5] = port;
    l[6] = "90";
    return lines(l);
  };
  auto dorinfo = [](const char* port, const char* speed) {
    return lines({"Velk BBS", "The", "Sysop", port, speed, "0", "JOHN", "CALLER", "Town", "1", "20", "45"});
  };
  auto door32 = [](const char* type, const char* speed) {
    // The second line is -1 in both DOOR32 rows, so the connection type alone decides between
    // them.
    return lines({type, "-1", speed, "BBS 1.0", "7", "Jane Doe", "JD", "100", "30", "1", "1"});
  };
  struct port_case {
    drop_kind kind;
    std::string text;
    const char* what;
    bool local;
    unsigned baud;  // 0 on a remote call: the kit then takes VELK_BAUD
    int port;
  };
  // Either sign of a remote call is enough. A CHAIN.TXT with its local flag set but port 2 is
  // remote on port 1, and one with the remote flag but port 0 is remote on port 0. A row is local
  // only if nothing in it points to a line, and then speed and port are 0 and -1 even if the file
  // names a speed.
  const port_case cases[] = {
      {drop_kind::door_sys, door_sys_with({{1, "COM1:"}, {2, "0"}}), "DOOR.SYS COM1: speed 0", false, 0, 0},
      {drop_kind::door_sys, door_sys_with({{1, "COM2"}, {2, "0"}}), "DOOR.SYS COM2 speed 0", false, 0, 1},
      {drop_kind::door_sys, door_sys_with({{1, "COM1:"}, {2, "2400"}}), "DOOR.SYS COM1: 2400", false, 2400, 0},
      {drop_kind::door_sys, door_sys_with({{1, "COM0:"}, {2, "0"}}), "DOOR.SYS COM0: speed 0", true, 0, -1},
      {drop_kind::door_sys, door_sys_with({{1, ""}, {2, "0"}}), "DOOR.SYS no port, speed 0", true, 0, -1},
      {drop_kind::dorinfo, dorinfo("COM1", "0 BAUD,N,8,1"), "DORINFO COM1 0 BAUD", false, 0, 0},
      {drop_kind::dorinfo, dorinfo("2", "0 BAUD,N,8,1"), "DORINFO port 2, 0 BAUD", false, 0, 1},
      {drop_kind::dorinfo, dorinfo("COM0", "0 BAUD,N,8,1"), "DORINFO COM0", true, 0, -1},
      {drop_kind::dorinfo, dorinfo("0", "0"), "DORINFO port 0", true, 0, -1},
      {drop_kind::chain_txt, chain("0", "KB", "1"), "CHAIN local flag, KB, port 1", false, 0, 0},
      {drop_kind::chain_txt, chain("0", "0", "2"), "CHAIN local flag, speed 0, port 2", false, 0, 1},
      {drop_kind::chain_txt, chain("1", "KB", "0"), "CHAIN remote flag, KB, port 0", false, 0, 0},
      {drop_kind::chain_txt, chain("0", "KB", "0"), "CHAIN local", true, 0, -1},
      {drop_kind::callinfo_bbs, callinfo("5", "LOCAL", "COM1"), "CALLINFO local code, COM1", false, 0, 0},
      {drop_kind::callinfo_bbs, callinfo("5", "", "COM2"), "CALLINFO local code, COM2", false, 0, 1},
      {drop_kind::callinfo_bbs, callinfo("5", "REMOTE", "COM0"), "CALLINFO REMOTE on COM0", false, 0, 0},
      {drop_kind::callinfo_bbs, callinfo("5", "LOCAL", "COM0"), "CALLINFO local", true, 0, -1},
      {drop_kind::sfdoors_dat, sfdoors("0", "1"), "SFDOORS speed 0, port 1", false, 0, 0},
      {drop_kind::sfdoors_dat, sfdoors("0", "0"), "SFDOORS speed 0, port 0", true, 0, -1},
      {drop_kind::door32_sys, door32("2", "0"), "DOOR32 type 2 speed 0", false, 0, 0},
      {drop_kind::door32_sys, door32("0", "38400"), "DOOR32 type 0 with a speed", true, 0, -1},
  };
  for (const auto& c : cases) {
    odkit::drop_info info;
    odkit::drop_error error;
    // Stops the test at a file that is refused, as the fields compared below would mean nothing.
    ASSERT_TRUE(odkit::parse_drop_file(c.kind, c.text, info, error)) << c.what << ": line " << error.line << ": "
                                                                      << error.what;
    EXPECT_EQ(info.local, c.local) << c.what;
    EXPECT_EQ(info.baud, c.baud) << c.what;
    EXPECT_EQ(info.port, c.port) << c.what;
  }
}

TEST(DropFile, UnusableFilesNameTheLine) {
  struct bad_case {
    drop_kind kind;
    std::string text;
    int line;
    const char* says;
  };
  const bad_case cases[] = {
      {drop_kind::door_sys, door_sys_with({}, 12), 13, "ends after 12 lines"},
      {drop_kind::door_sys, door_sys_with({{1, "LPT1"}}), 1, "COM1"},
      {drop_kind::door_sys, door_sys_with({{15, "lots"}}), 15, "security level \"lots\" is not a number"},
      {drop_kind::door_sys, door_sys_with({{15, "-1"}}), 15, "security level \"-1\" is below 0; it must be the caller's level, 0 to 65535"},
      {drop_kind::door32_sys, lines({"2", "-1", "0", "x", "1", "A", "B", "-5", "1"}), 8, "security level \"-5\" is below 0"},
      {drop_kind::door_sys, door_sys_with({{2, "-1"}}), 2, "speed \"-1\" is not a speed; it must be the caller's speed in bit/s, or 0 for a local log-on"},
      {drop_kind::door_sys, door_sys_with({{1, "COM0:"}, {2, "-1"}}), 2, "\"-1\" is not a speed"},
      {drop_kind::dorinfo, lines({"B", "S", "", "COM1", "-2400 BAUD,N,8,1", "0", "J", "C", "T", "1", "20", "45"}), 5,
       "\"-2400 BAUD,N,8,1\" is not a speed"},
      {drop_kind::door32_sys, lines({"2", "-1", "-38400", "x", "1", "A", "B", "1", "1"}), 3, "is not a speed"},
      {drop_kind::door_sys, door_sys_with({{10, ""}, {36, ""}}), 10, "name is blank"},
      {drop_kind::door_sys, door_sys_with({{18, ""}, {19, ""}}), 19, "time left is blank"},
      {drop_kind::door32_sys, lines({"7", "0", "0", "x", "1", "A", "B", "1", "1"}), 1, "connection type"},
      {drop_kind::dorinfo, "", 1, "ends after 0 lines"},
  };
  for (const auto& c : cases) {
    odkit::drop_info info;
    odkit::drop_error error;
    EXPECT_FALSE(odkit::parse_drop_file(c.kind, c.text, info, error)) << c.says;
    EXPECT_EQ(error.line, c.line) << c.says;
    // The text in says may stand anywhere in the message, so most rows give only the part that
    // tells their case apart.
    EXPECT_NE(error.what.find(c.says), std::string::npos) << error.what;
  }
}

TEST(DropFile, WriteBackChangesOnlyTheTimeFields) {
  std::string original = door_sys_with({});
  std::string updated = odkit::with_time_left(drop_kind::door_sys, original, 7);
  std::string expected = original;
  // The 12 bytes replaced are the seconds and minutes lines with the line ends around them. Seven
  // minutes must be written to both, as 420 seconds and 7 minutes, and the rest must match byte
  // for byte.
  expected.replace(expected.find("\r\n3600\r\n60\r\n"), 12, "\r\n420\r\n7\r\n");
  EXPECT_EQ(updated, expected);
  // A 16-bit seconds ceiling stays a ceiling; LF ends and the missing last end stay.
  std::string lf = "COM1:\n2400\n8\n1\n\n\n\n\n\nX Y\n\n\n\n\n10\n\n\n32767\n900\nGR";
  EXPECT_EQ(odkit::with_time_left(drop_kind::door_sys, lf, 899),
            "COM1:\n2400\n8\n1\n\n\n\n\n\nX Y\n\n\n\n\n10\n\n\n32767\n899\nGR");
  std::string chain = lines(std::vector<std::string>(31, "x"));
  std::string chain_back = odkit::with_time_left(drop_kind::chain_txt, chain, 3);
  EXPECT_EQ(chain_back.substr(0, 15 * 3), chain.substr(0, 15 * 3));
  EXPECT_EQ(chain_back.substr(45, 5), "180\r\n");
  std::string door32 = lines({"2", "5", "57600", "M", "7", "J", "J", "1", "30", "1", "4"}) + "\x1a";
  EXPECT_EQ(odkit::with_time_left(drop_kind::door32_sys, door32, 12),
            lines({"2", "5", "57600", "M", "7", "J", "J", "1", "12", "1", "4"}) + "\x1a");
}

TEST(DropFile, NamesMatchWithoutCaseAndDorinfoGivesTheNode) {
  struct name_case {
    const char* name;
    bool known;
    drop_kind kind;
    int node;
  };
  // The character after DORINFO gives the node: 1 is node 1, 0 is node 10 and B is node 12. Names
  // that carry no node give 0. An ending added to a known name, or a DORINFO without its
  // character, makes the name unknown.
  const name_case cases[] = {
      {"door.sys", true, drop_kind::door_sys, 0},  {"Door32.Sys", true, drop_kind::door32_sys, 0},
      {"DORINFO1.DEF", true, drop_kind::dorinfo, 1}, {"dorinfo0.def", true, drop_kind::dorinfo, 10},
      {"DORINFOB.DEF", true, drop_kind::dorinfo, 12}, {"chain.txt", true, drop_kind::chain_txt, 0},
      {"CALLINFO.BBS", true, drop_kind::callinfo_bbs, 0}, {"sfdoors.dat", true, drop_kind::sfdoors_dat, 0},
      {"DOOR.SYS.bak", false, drop_kind::door_sys, 0}, {"DORINFO.DEF", false, drop_kind::door_sys, 0},
  };
  for (const auto& c : cases) {
    drop_kind kind = drop_kind::door_sys;
    // Starts at a value no row expects, so a node that was never set shows up even where 0 is
    // right.
    int node = -1;
    EXPECT_EQ(odkit::drop_kind_of(c.name, kind, node), c.known) << c.name;
    // For an unknown name only the result is checked; the kind and node in its row merely fill the
    // fields.
    if (c.known) {
      EXPECT_EQ(kind, c.kind) << c.name;
      EXPECT_EQ(node, c.node) << c.name;
    }
  }
}

void set_age(const std::string& path, int seconds_ago) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  struct utimbuf t {};
  // Sets the times outright, so the order of age does not hang on how fast the files were written
  // or on how fine the file system's clock is.
  t.actime = t.modtime = ::time(nullptr) - seconds_ago;
  ::utime(path.c_str(), &t);
}

TEST(DropFile, TheNewestInTheFolderOrTheFileGiven) {
  harness::temp_tree bbs;
  std::string old_one = bbs.write("n/door.sys", "x");
  std::string new_one = bbs.write("n/DOOR32.SYS", "x");
  // Its time is left as written, so it is the newest file in the folder; it must be passed over
  // because of its name.
  bbs.write("n/README.TXT", "x");
  set_age(old_one, 100);
  set_age(new_one, 10);
  odkit::found_drop found;
  std::string message;
  ASSERT_TRUE(odkit::find_drop_file(bbs.path("n"), 0, found, message)) << message;
  EXPECT_EQ(found.path, new_one);
  set_age(old_one, 1);
  // The slash at the end must make no difference. The older file now has the later time, so the
  // choice must turn round.
  ASSERT_TRUE(odkit::find_drop_file(bbs.path("n") + "/", 0, found, message));
  EXPECT_EQ(found.path, old_one);
  EXPECT_EQ(found.kind, drop_kind::door_sys);
  // The file itself, in any case, also through a DOS-style path of other case.
  ASSERT_TRUE(odkit::find_drop_file(bbs.path("N/Door32.sys"), 0, found, message)) << message;
  // The path given back is spelled as on disk and not as it was asked for.
  EXPECT_EQ(found.path, new_one);
  // The node's DORINFOn.DEF.
  bbs.write("d/DORINFO1.DEF", "x");
  std::string two = bbs.write("d/DORINFO2.DEF", "x");
  // Makes node 2's file older than DORINFO1.DEF beside it, so picking the newest would give the
  // wrong one: the node must decide.
  set_age(two, 50);
  ASSERT_TRUE(odkit::find_drop_file(bbs.path("d"), 2, found, message));
  EXPECT_EQ(found.path, two);
  EXPECT_EQ(found.node, 2);
  // Node 10 as DORINFO0.DEF, or in hex as DORINFOA.DEF; DORINFOA.DEF is also node 11's.
  struct node_name_case {
    const char* file;
    int node;
  };
  const node_name_case names[] = {{"DORINFO0.DEF", 10}, {"dorinfoa.def", 10}, {"DORINFOA.DEF", 11}, {"DORINFOF.DEF", 15}};
  for (const auto& c : names) {
    // A new folder for each row, so that files from the rows before cannot be picked.
    harness::temp_tree tree;
    std::string own = tree.write(std::string("n/") + c.file, "x");
    std::string shared = tree.write("n/DORINFO1.DEF", "x");
    set_age(shared, 1);
    ASSERT_TRUE(odkit::find_drop_file(tree.path("n"), c.node, found, message)) << c.file << ": " << message;
    EXPECT_EQ(found.path, own) << c.file << " for node " << c.node;
    // The node is the one asked for and not one worked out from the name: DORINFOA.DEF gives 10 in
    // one row and 11 in another.
    EXPECT_EQ(found.node, c.node) << c.file;
  }
  // Nothing there: the message names the folder.
  bbs.make_dir("empty");
  // A folder without a drop file and a folder that is not there both fail, but with messages that
  // tell them apart.
  EXPECT_FALSE(odkit::find_drop_file(bbs.path("empty"), 0, found, message));
  EXPECT_NE(message.find(bbs.path("empty")), std::string::npos) << message;
  EXPECT_FALSE(odkit::find_drop_file(bbs.path("missing"), 0, found, message));
  EXPECT_NE(message.find("does not exist"), std::string::npos) << message;
}

}  // namespace

namespace {

// Random and truncated drop files: the reader never crashes, and refuses with a line.
TEST(DropFile, SurvivesGarbage) {
  // A fixed seed makes each run go through the same texts, so a failure can be repeated.
  unsigned seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    // The low 16 bits are dropped because they repeat soonest; the result is 0 to 32767.
    return (seed >> 16) & 0x7FFF;
  };
  // Fields that are valid in some format are mixed with awkward ones: a number too big for 64
  // bits, the lowest 16-bit value, a lone CR, a Ctrl-Z, bytes above 127 and an empty piece. Line
  // ends are pieces too, so lines come out blank, joined or missing.
  const char* pieces[] = {"COM1:", "0", "-1", "99999999999999999999", "\r\n", "\n", "\r", "\x1a", " ", "GR",
                          "KB", "LOCAL", "abc", "\xff\xfe", "", "2", "-32768"};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    int parts = static_cast<int>(next() % 200);
    for (int i = 0; i < parts; ++i) text += pieces[next() % (sizeof pieces / sizeof *pieces)];
    for (auto kind : {drop_kind::door32_sys, drop_kind::door_sys, drop_kind::dorinfo, drop_kind::chain_txt,
                      drop_kind::callinfo_bbs, drop_kind::sfdoors_dat}) {
      odkit::drop_info info;
      odkit::drop_error error;
      // Either answer is allowed, but each has its rule: a refusal gives a line from 1 up and a
      // message, and an accepted file has a user name and 0 to 32767 minutes.
      if (!odkit::parse_drop_file(kind, text, info, error)) {
        EXPECT_GT(error.line, 0);
        EXPECT_FALSE(error.what.empty());
      } else {
        EXPECT_FALSE(info.user_name.empty());
        EXPECT_GE(info.minutes, 0);
        EXPECT_LE(info.minutes, 32767);
      }
      std::string back = odkit::with_time_left(kind, text, 5);
      // The write-back also runs on texts the parser refused. Writing the same time a second time
      // must change nothing, which would fail if a write moved the lines or their ends.
      EXPECT_EQ(odkit::with_time_left(kind, back, 5), back);
    }
  }
}

}  // namespace
