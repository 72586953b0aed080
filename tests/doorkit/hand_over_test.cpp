// What the kit hands the programs on either side of it: the caller's line a child is given
// comes back whole from the child's own reader, the settings a front end gives are the ones
// the kit reads, and the time budget between the kit and a transfer ends a call in order.
#include "doorkit/hand_over.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kNames[] = {"VELK_CALLER_FD", "VELK_CALLER_OUT_FD", "VELK_CALLER_TELNET",
                                  "VELK_CALLER_TELNET_BINARY", "VELK_SECONDS_LEFT"};

// The child's environment as given, and nothing else of the kind.
class ChildEnvironment : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    for (const char* name : kNames) ::unsetenv(name);
  }
  static void set(const std::vector<std::string>& entries) {
    clear();
    for (const std::string& e : entries) {
      std::size_t eq = e.find('=');
      ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
  }
};

TEST_F(ChildEnvironment, TheLineAChildIsHandedComesBackWhole) {
  struct handed_case {
    doorkit::child_line line;
    long long seconds_left;
  };
  const handed_case cases[] = {
      {{3, 3, true, true}, 1800},    // one socket, telnet agreed to binary
      {{3, 3, true, false}, 60},     // telnet without binary: CR NUL
      {{3, 4, false, false}, 0},     // a pipe each way, no time left
  };
  for (const auto& c : cases) {
    std::vector<std::string> env = doorkit::child_line_environment(c.line, c.seconds_left);
    set(env);
    std::optional<doorkit::child_line> back = doorkit::child_line_from_environment();
    ASSERT_TRUE(back.has_value()) << testing::PrintToString(env);
    EXPECT_EQ(back->in, c.line.in);
    EXPECT_EQ(back->out, c.line.out);
    EXPECT_EQ(back->telnet, c.line.telnet);
    EXPECT_EQ(back->binary, c.line.binary);
    EXPECT_EQ(doorkit::seconds_left_from_environment(), c.seconds_left);
    // The names as velk-dsz(1) gives them to whoever writes a child of their own.
    for (const char* name : kNames) EXPECT_NE(std::getenv(name), nullptr) << name;
  }
}

TEST_F(ChildEnvironment, AChildStartedByHandOrTheKitOfAnotherProgram) {
  struct read_case {
    std::vector<std::string> env;
    std::optional<std::pair<int, int>> line;  // in, out; nullopt: refused
    long long seconds_left;
  };
  const read_case cases[] = {
      {{}, std::pair{0, 1}, -1},                                   // standard input and output
      {{"VELK_CALLER_FD=5"}, std::pair{5, 5}, -1},                 // one descriptor both ways
      {{"VELK_CALLER_OUT_FD=4"}, std::pair{0, 4}, -1},
      {{"VELK_CALLER_FD=x"}, std::nullopt, -1},
      {{"VELK_CALLER_FD=-3"}, std::nullopt, -1},
      {{"VELK_CALLER_OUT_FD=4x"}, std::nullopt, -1},
      {{"VELK_CALLER_FD=99999999"}, std::nullopt, -1},
      {{"VELK_SECONDS_LEFT=90"}, std::pair{0, 1}, 90},
      {{"VELK_SECONDS_LEFT=soon"}, std::pair{0, 1}, -1},           // no limit known
      {{"VELK_SECONDS_LEFT="}, std::pair{0, 1}, -1},
  };
  for (const auto& c : cases) {
    set(c.env);
    std::optional<doorkit::child_line> line = doorkit::child_line_from_environment();
    std::string shown = testing::PrintToString(c.env);
    ASSERT_EQ(line.has_value(), c.line.has_value()) << shown;
    if (line) {
      EXPECT_EQ(line->in, c.line->first) << shown;
      EXPECT_EQ(line->out, c.line->second) << shown;
      EXPECT_FALSE(line->telnet) << shown;
    }
    EXPECT_EQ(doorkit::seconds_left_from_environment(), c.seconds_left) << shown;
  }
}

TEST(FrontEndSettings, TheEntriesTheKitReadsForEachLine) {
  doorkit::door_line telnet{3, true, false};
  doorkit::door_line web{7, false, true};
  EXPECT_EQ(doorkit::door_line_environment(telnet), (std::vector<std::string>{"VELK_NODE=3", "VELK_TELNET=1"}));
  EXPECT_EQ(doorkit::door_line_environment(web),
            (std::vector<std::string>{"VELK_NODE=7", "VELK_TELNET=0", "VELK_UTF8=1"}));
}

// The caller's time runs out while dsz runs lrzsz under the kit: each end is due in this
// order, or a later one cuts an earlier one short (the kit's SIGKILL before dsz has tidied
// up, dsz's own stop racing the kit's).
TEST(TimeBudget, ACallThatEndsUnderATransferEndsInOrder) {
  using ms = std::chrono::milliseconds;
  struct event {
    const char* what;
    ms at;  // after the caller's time ran out
  };
  std::vector<event> events = {
      {"lrzsz stops by itself, told the seconds left", ms(0)},
      {"the kit sends SIGTERM to dsz's group", ms(0)},
      {"dsz sends SIGKILL to lrzsz after the hang-up grace", doorkit::kTransferHangUpGrace},
      {"the kit sends SIGKILL to what is left of the group", doorkit::kChildEnd},
      {"dsz's own deadline, for a run no kit ends", doorkit::kTransferOverrun},
  };
  std::vector<event> in_order = events;
  std::stable_sort(in_order.begin(), in_order.end(), [](const event& a, const event& b) { return a.at < b.at; });
  for (std::size_t i = 0; i < events.size(); ++i) EXPECT_STREQ(in_order[i].what, events[i].what) << i;
  // dsz has at least a second of its own between lrzsz's end and the kit's SIGKILL.
  EXPECT_GE(doorkit::kChildEnd - doorkit::kTransferHangUpGrace, ms(1000));
}

}  // namespace
