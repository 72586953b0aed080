// The caller's line handed to real lrzsz: the door's child (through od_spawn_words) and the
// caller's program talk ZMODEM byte for byte; the harness's telnet layer against an echo
// peer; a program still running when the test ends is ended.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>

#include "../door/process_watch.h"
#include "kit_fixture.h"
#include "doorkit/opendoor.h"

namespace {

// Bytes no transfer may change: every value, and 0xFF (telnet's IAC) in runs.
std::string payload(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(i % 3 == 0 || (i / 512) % 4 == 1 ? 0xFF : (x >> 16) & 0xFF);
  }
  return bytes;
}

TEST(KitHandOver, ZmodemByteForByteBothWays) {
  struct transfer_case {
    const char* what;
    harness::line_kind line;
    bool door_sends;
  };
  const transfer_case cases[] = {
      {"socket, the door sends", harness::line_kind::socket, true},
      {"socket, the caller sends", harness::line_kind::socket, false},
      {"pipes, the door sends", harness::line_kind::pipes, true},
  };
  const std::string bytes = payload(96 * 1024);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kit_door door;
    door.line = c.line;
    std::string from = door.bbs.write("from/payload.bin", bytes);
    std::string to_dir = c.door_sends ? door.bbs.make_dir("caller") : door.bbs.root();
    std::vector<std::string> child = {KIT_TEST_CHILD, "--on-line"};
    std::vector<std::string> program;
    if (c.door_sends) {
      child.insert(child.end(), {"sz", "-b", from});
      program = {"rz", "-b", "-y"};
    } else {
      child.insert(child.end(), {"rz", "-b", "-y"});
      program = {"sz", "-b", from};
    }
    std::vector<std::string> mode = {"spawn_words"};
    mode.insert(mode.end(), child.begin(), child.end());
    auto& caller = door.start("DOOR.SYS", harness::door_sys({}), mode);
    ASSERT_TRUE(caller.wait_for("READY"));
    caller.type("x");  // the door starts its child; the caller's program already has the line
    pid_t handed = caller.hand_over(program, c.door_sends ? to_dir : "");
    EXPECT_EQ(caller.take_back(handed, harness::kRunMs), 0) << caller.handed_stderr();
    // The door's child reads the line itself until it ends (rz waits for sz's last "OO"):
    // a key typed before then could be read and dropped by it, not by the door.
    ASSERT_TRUE(caller.wait_until([&] { return door_test::children_of(caller.pid()).empty(); }, harness::kRunMs));
    caller.type("y");
    ASSERT_TRUE(caller.wait_for("SPAWN=0")) << caller.screen();
    std::ifstream in(to_dir + "/payload.bin", std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(got.size(), bytes.size());
    EXPECT_TRUE(got == bytes);
    caller.type("z");
    EXPECT_EQ(caller.wait_exit(), 12);
  }
}

TEST(KitHandOver, TelnetLayerKeepsEveryByteAndDropsTheCommands) {
  // The peer speaks telnet as a door's raw line does: option requests, IAC NOP amid the
  // data, 0xFF doubled, all in small writes; the checker sends the bytes and wants them back.
  harness::temp_tree bbs;
  std::string file = bbs.write("payload.bin", payload(200 * 1024));
  harness::launch how;
  how.program = TELNET_ECHO_PEER;
  how.args = {"peer"};
  how.telnet = true;
  harness::caller caller(how);
  pid_t check = caller.hand_over({TELNET_ECHO_PEER, "check", file});
  EXPECT_EQ(caller.take_back(check, harness::kRunMs), 0) << caller.handed_stderr();
  // The line is the caller's again, telnet decoding included.
  caller.type("back \xff!");
  EXPECT_TRUE(caller.wait_for("back " + harness::utf8("\xff") + "!")) << caller.screen();
}

TEST(KitHandOver, AProgramThatOutlivesItsTimeOrTheTestIsEnded) {
  kit_door door;
  auto& caller = door.start("DOOR.SYS", harness::door_sys({}), {"wait"});
  ASSERT_TRUE(caller.wait_for("WAITING"));
  std::string dir = door.bbs.make_dir("caller");
  pid_t waiting = caller.hand_over({"rz", "-b"}, dir);  // waits for a sender that never comes
  EXPECT_EQ(caller.take_back(waiting, 0), std::nullopt);
  EXPECT_TRUE(process_gone(waiting));
  pid_t left = caller.hand_over({"rz", "-b"}, dir);
  door.caller.reset();
  EXPECT_TRUE(process_gone(left));
}

}  // namespace
