// The DSZ command-line grammar as a table: the lines the door composes, the options that
// do nothing here, and the usage errors.
#include <gtest/gtest.h>

#include "dos_command.h"
#include "dsz_grammar.h"

namespace {

using dsz::direction;
using dsz::protocol;

// The views handed to the parser point into words, which is gone once this returns, so the result
// has to own whatever text it keeps.
dsz::parsed parse(const std::string& line) {
  std::vector<std::string> words = dos::split_words(line);
  return dsz::parse_command_line(std::vector<std::string_view>(words.begin(), words.end()));
}

struct accepted {
  const char* line;
  const char* command;
  direction dir;
  protocol proto;
  // Compared as a whole vector, so the order on the command line counts too; empty for a bare rz,
  // which needs no path.
  std::vector<std::string> paths;
  // Rows whose line gives no port expect 1.
  int port;
  // In the row with "speed 38400 handshake both d restrict" this is 3: handshake with its value, d
  // and restrict count, while port and speed do not.
  std::size_t ignored;  // how many options were named as ignored
};

TEST(DszGrammar, AcceptsTheDoorsLinesAndDszOptions) {
  const accepted rows[] = {
      {"port 1 sx C:\\FILES\\GAME.ZIP", "sx", direction::sent, protocol::xmodem, {"C:\\FILES\\GAME.ZIP"}, 1, 0},
      {"port 2 sb C:\\R\\A.ZIP", "sb", direction::sent, protocol::ymodem, {"C:\\R\\A.ZIP"}, 2, 0},
      {"port 1 sb C:\\R\\A.ZIP D:\\S\\B.ZIP", "sb", direction::sent, protocol::ymodem, {"C:\\R\\A.ZIP", "D:\\S\\B.ZIP"}, 1, 0},
      {"port 3 sb A B C", "sb", direction::sent, protocol::ymodem, {"A", "B", "C"}, 3, 0},
      {"port 1 sz C:\\R\\A.ZIP", "sz", direction::sent, protocol::zmodem, {"C:\\R\\A.ZIP"}, 1, 0},
      {"port 1 sz A B", "sz", direction::sent, protocol::zmodem, {"A", "B"}, 1, 0},
      {"port 128 sz A B C", "sz", direction::sent, protocol::zmodem, {"A", "B", "C"}, 128, 0},
      {"port 1 rx C:\\UP\\NEW.ZIP", "rx", direction::received, protocol::xmodem, {"C:\\UP\\NEW.ZIP"}, 1, 0},
      {"port 1 rb C:\\UP\\NEW.ZIP", "rb", direction::received, protocol::ymodem, {"C:\\UP\\NEW.ZIP"}, 1, 0},
      {"port 4 rz C:\\UP\\NEW.ZIP", "rz", direction::received, protocol::zmodem, {"C:\\UP\\NEW.ZIP"}, 4, 0},
      {"rz C:\\UP\\", "rz", direction::received, protocol::zmodem, {"C:\\UP\\"}, 1, 0},
      {"rz", "rz", direction::received, protocol::zmodem, {}, 1, 0},
      {"sz A", "sz", direction::sent, protocol::zmodem, {"A"}, 1, 0},
      // Options that mean nothing on Linux, each named as ignored; "port", which every door
      // line gives, goes without a word.
      {"con sz A", "sz", direction::sent, protocol::zmodem, {"A"}, 1, 1},
      {"port 2 speed 38400 handshake both d restrict sz A", "sz", direction::sent, protocol::zmodem, {"A"}, 2, 3},
      {"ha cts portx 3f8,4 pB4096 z pl128 sz A", "sz", direction::sent, protocol::zmodem, {"A"}, 1, 3},
      {"PORT 1 SZ A", "sz", direction::sent, protocol::zmodem, {"A"}, 1, 0},
      // Flags after the command.
      {"sx -k A", "sx", direction::sent, protocol::xmodem, {"A"}, 1, 0},
      {"sz -rb A", "sz", direction::sent, protocol::zmodem, {"A"}, 1, 1},
      {"rz -y A", "rz", direction::received, protocol::zmodem, {"A"}, 1, 1},
      {"sb -k A", "sb", direction::sent, protocol::ymodem, {"A"}, 1, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    dsz::parsed p = parse(row.line);
    // A failed assert leaves the whole test, later rows included, since a refused line has no
    // request to compare; the checks below let the loop go on.
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.req.command, row.command);
    EXPECT_EQ(p.req.dir, row.dir);
    EXPECT_EQ(p.req.proto, row.proto);
    EXPECT_EQ(p.req.paths, row.paths);
    EXPECT_EQ(p.req.port, row.port);
    // Only the number is compared, so a failure here does not tell which option was named or
    // missed.
    EXPECT_EQ(p.req.ignored.size(), row.ignored);
  }
}

TEST(DszGrammar, OptionsThatActHere) {
  dsz::parsed p = parse("speed 2400 z pl256 sz A");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.req.speed, 2400u);
  // The digits after pl become the length, 256 here; the usage table below shows that pl8 is
  // refused.
  EXPECT_EQ(p.req.packet_length, 256);
  // The same -k has three outcomes, by command: it sets one_k for sx, counts as ignored for sb and
  // is a usage error for rz.
  EXPECT_TRUE(parse("sx -k A").req.one_k);
  EXPECT_FALSE(parse("sx A").req.one_k);
}

TEST(DszGrammar, UsageErrorsNameTheWord) {
  // The second string is a piece the message must contain, mostly the offending word in its
  // quotes. The port rows mark the range from outside: 0 and 300 are refused here, while 1 and 128
  // are accepted in the table above.
  const std::pair<const char*, const char*> rows[] = {
      {"", "no transfer command"},
      {"port 1", "no transfer command"},
      {"port", "\"port\" needs a value"},
      {"port x sz A", "\"x\""},
      {"port 0 sz A", "\"0\""},
      {"port 300 sz A", "\"300\""},
      {"speed fast sz A", "\"fast\""},
      {"handshake sideways sz A", "\"sideways\""},
      {"portx 3f8 sz A", "\"3f8\""},
      {"pBx sz A", "\"pBx\""},
      {"z pl8 sz A", "\"pl8\""},
      {"z ka sz A", "\"ka\""},
      {"ports 1 sz A", "\"ports\""},
      {"xz A", "\"xz\""},
      {"sz", "at least one file"},
      {"sx", "the path of the file"},
      {"rx", "the path of the file"},
      {"sx A B", "\"B\""},
      {"rz A B", "\"B\""},
      {"rb A B", "\"B\""},
      {"sz -q A", "\"q\" is not a flag of sz"},
      {"sx -r A", "\"r\" is not a flag of sx"},
      {"rz -k A", "\"k\" is not a flag of rz"},
  };
  for (const auto& [line, says] : rows) {
    SCOPED_TRACE(line);
    dsz::parsed p = parse(line);
    EXPECT_FALSE(p.ok);
    // A substring search, so the wording around the expected piece may change without breaking a
    // row.
    EXPECT_NE(p.error.find(says), std::string::npos) << p.error;
  }
}

}  // namespace
