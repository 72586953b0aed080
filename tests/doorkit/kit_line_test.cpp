// The caller's line: output that waits on a caller who reads nothing, and the kit's last
// words reaching the caller before the door is gone.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <set>
#include <sys/syscall.h>

#include "kit_fixture.h"
#include "doorkit/opendoor.h"

namespace {

using steady = std::chrono::steady_clock;

const char* line_name(harness::line_kind line) {
  static const char* kNames[] = {"socket", "pty", "pipes", "tcp"};
  return kNames[static_cast<int>(line)];
}

// The door sleeps in poll, as /proc tells only of a process asleep in it: in a flood, only a
// write that waits for room on the line does.
bool output_waits(pid_t door) {
  std::ifstream syscall("/proc/" + std::to_string(door) + "/syscall");
  long number = -1;
  syscall >> number;  // "running" reads as no number
#ifdef SYS_poll
  if (number == SYS_poll) return true;
#endif
  return number == SYS_ppoll;
}

long long ms_since(steady::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - t).count();
}

TEST(KitLine, ACallerWhoStopsReadingIsStillEndedByTheLimits) {
  // The door writes without end (a long listing); the caller reads nothing, so the line
  // fills and the door's output waits. A minute is 0.6 s: two minutes of time, and an
  // inactivity limit of 0.9 s. A caller who types every 0.1 s is not idle and is ended by
  // the time limit; one who types nothing, by inactivity. Either end comes within the
  // bound the last words get (2 s), however full the line.
  struct blocked_case {
    harness::line_kind line;
    bool types;
    int status;
  };
  const blocked_case cases[] = {
      {harness::line_kind::socket, true, kOdExitTimeUp},
      {harness::line_kind::pty, true, kOdExitTimeUp},
      {harness::line_kind::pipes, true, kOdExitTimeUp},
      {harness::line_kind::socket, false, kOdExitInactive},
  };
  constexpr long long kLimitMs = 1200, kBoundMs = 2000, kSlackMs = 2500;
  struct running_door {
    kit_door door;
    harness::caller* caller = nullptr;
    std::optional<int> status;
    long long ended_ms = 0;
  };
  std::vector<running_door> doors(std::size(cases));
  steady::time_point start = steady::now();
  for (std::size_t i = 0; i < doors.size(); ++i) {
    doors[i].door.line = cases[i].line;
    doors[i].door.env = {"VELK_PAUSE_SCALE=0", "VELK_LIMIT_SCALE=0.01", "KIT_TEST_INACTIVITY=90"};
    harness::caller_data who;
    who.minutes = 2;
    doors[i].caller = &doors[i].door.start("DOOR.SYS", harness::door_sys(who), {"flood"});
    doors[i].caller->stop_reading();
  }
  // All doors run at once; each round types a key where the case types, and waits on the
  // doors' ends for a tenth of a second.
  for (bool any = true; any && ms_since(start) < kLimitMs + kBoundMs + 2 * kSlackMs;) {
    any = false;
    for (std::size_t i = 0; i < doors.size(); ++i) {
      running_door& d = doors[i];
      if (d.status) continue;
      if (cases[i].types) d.caller->type("k");
      d.status = d.caller->wait_exit(100 / static_cast<int>(doors.size()));
      if (d.status) d.ended_ms = ms_since(start);
      else any = true;
    }
  }
  for (std::size_t i = 0; i < doors.size(); ++i) {
    const char* name = line_name(cases[i].line);
    EXPECT_TRUE(doors[i].status) << name << (cases[i].types ? " typing" : " silent") << ": still running";
    EXPECT_EQ(doors[i].status.value_or(-1), cases[i].status) << name << (cases[i].types ? " typing" : " silent");
    EXPECT_LE(doors[i].ended_ms, kLimitMs + kBoundMs + kSlackMs) << name;
  }
}

TEST(KitLine, AHangUpSignalEndsACallWhoseOutputWaits) {
  for (auto line : {harness::line_kind::socket, harness::line_kind::pty}) {
    for (int sig : {SIGHUP, SIGTERM}) {
      kit_door door;
      door.line = line;
      auto& caller = door.start("DOOR.SYS", harness::door_sys({}), {"flood"});
      ASSERT_TRUE(caller.wait_for("LINE 1")) << line_name(line);
      caller.stop_reading();
      // The line fills within milliseconds; the signal ends the call wherever it finds it.
      ASSERT_TRUE(caller.wait_until([&] { return caller.unread_bytes() >= 2048; })) << line_name(line);
      ::kill(caller.pid(), sig);
      EXPECT_EQ(caller.wait_exit(1000), kOdExitCarrierLost) << line_name(line) << " " << sig;
      EXPECT_TRUE(door.before_exit_ran()) << line_name(line);
    }
  }
}

TEST(KitLine, TelnetRepliesOwedWhileOutputWaitsFollowIt) {
  // A raw telnet caller who reads nothing asks for forty options while the door's output
  // waits; once the caller reads again, every refusal is there, none lost or torn.
  kit_door door;
  door.telnet = true;
  auto& caller = door.start("DOOR32.SYS", harness::door32_sys({}, 2, 0), {"flood"});  // the socket is on 0
  ASSERT_TRUE(caller.wait_for("LINE 1"));
  caller.stop_reading();
  // The asks must come while the output waits: a busy door may not fill the line at once.
  ASSERT_TRUE(caller.wait_until([&] { return output_waits(caller.pid()); }));
  std::string asks;
  for (int option = 20; option < 60; ++option) asks += std::string("\xff\xfd") + static_cast<char>(option);
  caller.send_raw(asks);
  caller.resume_reading();
  // The refusals come after all the line held and more of the flood: what arrived is
  // looked through once, as it comes.
  std::set<int> refused;
  std::string tail;
  auto all_refused = [&] {
    std::string seen = tail + caller.received();
    caller.clear_received();
    for (std::size_t i = seen.find("\xff\xfc"); i != std::string::npos && i + 2 < seen.size();
         i = seen.find("\xff\xfc", i + 1))
      refused.insert(static_cast<unsigned char>(seen[i + 2]));
    tail = seen.substr(seen.size() < 2 ? 0 : seen.size() - 2);
    return refused.size() == 40 && *refused.begin() == 20 && *refused.rbegin() == 59;
  };
  EXPECT_TRUE(caller.wait_until(all_refused)) << refused.size() << " of 40 WONT";
}

// A key the kit reads while its output waits for room is a key once the output is out: the
// door answers it before it waits for the next. (It sat undecoded in the poll after the
// output, up to a second, and a menu that clears its keys when it is drawn again threw away
// the key typed after it: the flood test's S was lost so, once.)
TEST(KitLine, AKeyReadWhileTheOutputWaitsIsAnsweredOnceTheOutputIsOut) {
  kit_door door;
  auto& caller = door.start("DOOR.SYS", harness::door_sys({}), {"keys"});
  ASSERT_TRUE(caller.wait_for("READY"));
  caller.stop_reading();
  // A key at a time, each answered with a line of its own, until the answers fill the line.
  auto waits_to_write = [&] { return harness::sleeps_writing(caller.pid(), 0); };
  auto settled = [&] { return harness::sleeps_reading(caller.pid(), 0) || waits_to_write(); };
  int keys = 0;
  for (; keys < 100000 && !waits_to_write(); ++keys) {
    caller.type("a");
    // Nothing is read meanwhile, so no output of the door's wakes the wait: it looks every 1 ms.
    ASSERT_TRUE(harness::wait_until([&] { return caller.typed_all_read() && settled(); }, harness::kWaitMs, 1))
        << keys << " keys";
  }
  ASSERT_TRUE(waits_to_write()) << "the line never filled";
  caller.type("z");
  ASSERT_TRUE(caller.wait_until([&] { return caller.typed_all_read() && waits_to_write(); }));
  caller.resume_reading();
  ASSERT_TRUE(caller.wait_reading());
  EXPECT_NE(caller.received().find("KEY=7A"), std::string::npos) << "after " << keys << " keys";
  std::size_t answered = 0;
  for (std::size_t at = caller.received().find("KEY=61"); at != std::string::npos; at = caller.received().find("KEY=61", at + 1))
    ++answered;
  EXPECT_EQ(answered, static_cast<std::size_t>(keys)) << "every key answered once";
  caller.type("q");
  EXPECT_EQ(caller.wait_exit(), 12);
}

TEST(KitLine, TheLastWordsReachTheCallerBeforeTheDoorIsGone) {
  for (auto line : {harness::line_kind::socket, harness::line_kind::pty, harness::line_kind::pipes,
                    harness::line_kind::tcp}) {
    kit_door door;
    door.line = line;
    door.receive_buffer = 2048;
    door.env = {"VELK_LIMIT_SCALE=0.005"};  // a minute becomes 0.3 s
    harness::caller_data who;
    who.minutes = 1;
    auto& caller = door.start("DOOR.SYS", harness::door_sys(who), {"wait"});
    ASSERT_TRUE(caller.wait_for("WAITING")) << line_name(line);
    EXPECT_EQ(caller.wait_exit(3000), kOdExitTimeUp) << line_name(line);
    EXPECT_TRUE(caller.wait_for("Returning you to the BBS.", 1000)) << line_name(line) << caller.screen();
  }
}

TEST(KitLine, ALastScreenReachesACallerWhoseKeysWereNeverRead) {
  // A TCP caller with a 2 KB window has typed ahead; the door shows a long screen and ends
  // without reading the key. A socket closed with unread input is reset, and the reset
  // throws away what it had not yet sent: the kit first waits until the caller has it all.
  // 40 KB is twenty windows, far more than the kernel holds, and little enough that a
  // loaded machine under the sanitizers still takes it within the kit's two seconds.
  kit_door door;
  door.line = harness::line_kind::tcp;
  door.receive_buffer = 2048;
  auto& caller = door.start("DOOR.SYS", harness::door_sys({}), {"say", std::string(40000, 'A')});
  caller.type("x");
  EXPECT_TRUE(caller.wait_for_bytes(std::string(1000, 'A') + "|END", 5000))
      << caller.received().size() << " bytes arrived";
  EXPECT_EQ(caller.wait_exit(), 12);
}

}  // namespace
