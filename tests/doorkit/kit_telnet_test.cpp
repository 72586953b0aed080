// Telnet negotiation on a DOOR32.SYS socket, as a raw telnet client meets it: the offers
// come first, whatever the client answers is not answered again, and a child learns
// whether both directions agreed to binary.
#include <gtest/gtest.h>

#include <string>

#include "kit_fixture.h"

namespace {

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

enum : int { IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251 };
enum : int { BINARY = 0, ECHO = 1, SGA = 3, TTYPE = 24, NAWS = 31 };

const std::string kOffers = bytes({IAC, WILL, ECHO, IAC, WILL, SGA, IAC, WILL, BINARY, IAC, DO, BINARY});

// The option commands in what the door sent (the test's own reading: no 0xFF data here).
std::string negotiation(std::string_view sent) {
  std::string found;
  for (std::size_t i = sent.find('\xff'); i != std::string_view::npos; i = sent.find('\xff', i + 3))
    found += sent.substr(i, 3);
  return found;
}

struct answer_case {
  const char* client;
  std::string answers;
  std::string more;    // what the door may send after its offers
  const char* binary;  // VELK_CALLER_TELNET_BINARY the child gets
};

TEST(KitTelnet, OffersFirstAnswersNeverLoop) {
  const answer_case cases[] = {
      {"agrees to everything", bytes({IAC, DO, ECHO, IAC, DO, SGA, IAC, DO, BINARY, IAC, WILL, BINARY}), "", "1"},
      {"refuses everything", bytes({IAC, DONT, ECHO, IAC, DONT, SGA, IAC, DONT, BINARY, IAC, WONT, BINARY}), "",
       "0"},
      {"binary towards it only", bytes({IAC, DO, ECHO, IAC, DO, SGA, IAC, DO, BINARY, IAC, WONT, BINARY}), "", "0"},
      {"answers nothing", "", "", "0"},
      {"asks for more than it answers",
       bytes({IAC, WILL, TTYPE, IAC, WILL, NAWS, IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, ECHO, IAC, DO, SGA}),
       bytes({IAC, DONT, TTYPE, IAC, DONT, NAWS}), "1"},
      {"says everything twice",
       bytes({IAC, DO, ECHO, IAC, DO, ECHO, IAC, WILL, BINARY, IAC, WILL, BINARY, IAC, DO, BINARY, IAC, DO, BINARY}),
       "", "1"},
  };
  for (const auto& c : cases) {
    kit_door door;
    door.telnet = true;
    std::string child = std::string(KIT_TEST_CHILD) + " " + door.bbs.path("args") + " 0";
    auto& caller = door.start("DOOR32.SYS", harness::door32_sys({}, 2, 0), {"key_spawn", child});
    ASSERT_TRUE(caller.wait_for("READY")) << c.client << caller.stderr_text();
    EXPECT_EQ(caller.received().substr(0, kOffers.size()), kOffers) << c.client;
    caller.send_raw(c.answers);
    caller.type("x");
    ASSERT_TRUE(caller.wait_for("SPAWN=0")) << c.client;
    EXPECT_EQ(door.bbs.read("args"), std::string("fd=3 out=3 telnet=1\nbinary=") + c.binary + "\n") << c.client;
    caller.type("q");
    EXPECT_EQ(caller.wait_exit(), 12) << c.client;
    EXPECT_EQ(negotiation(std::string_view(caller.received()).substr(kOffers.size())), c.more) << c.client;
  }
}

TEST(KitTelnet, NoOffersWhereTheLineIsNotTelnet) {
  kit_door door;
  door.env.push_back("VELK_TELNET=0");
  auto& caller = door.start("DOOR32.SYS", harness::door32_sys({}, 2, 0), {"keys"});
  ASSERT_TRUE(caller.wait_for("READY"));
  EXPECT_EQ(caller.received().find('\xff'), std::string::npos);
}

TEST(KitTelnet, EnterFormsOfAClientInEitherModeAreOneEnter) {
  // CR NUL (not binary), CR LF, and a lone CR (binary), each typed after a letter.
  for (bool binary : {false, true}) {
    kit_door door;
    door.telnet = true;
    auto& caller = door.start("DOOR32.SYS", harness::door32_sys({}, 2, 0), {"keys"});
    ASSERT_TRUE(caller.wait_for("READY"));
    if (binary) caller.send_raw(bytes({IAC, DO, BINARY, IAC, WILL, BINARY}));
    caller.send_raw(std::string("a\r\0b\r\nc\r", 8));
    caller.send_raw(bytes({IAC, 241}) + std::string("\0", 1) + "q");  // a NUL after a command: CR NUL still
    ASSERT_TRUE(caller.wait_for("KEY=71")) << caller.screen();
    const char* want[] = {"READY", "KEY=61", "KEY=0D", "KEY=62", "KEY=0D", "KEY=63", "KEY=0D", "KEY=71"};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(caller.row(i + 1), want[i]) << (binary ? "binary" : "not binary");
  }
}

}  // namespace
