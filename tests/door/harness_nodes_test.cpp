// Eight nodes at once: eight doors, each a caller on its own node (its own drop file), share
// one BBS tree (DORIZAVU.DAT, two areas, their listings and restore folders, one activity
// log, the disk listings) and one tape drive in a changer. In every round all eight log
// on, queue two files, restore them together through the real TAPE, take them with real rz,
// upload one with real sz, describe it and quit. Afterwards every line of the log and of
// the disk listings is whole and of a known form, every file arrived byte for byte, and the
// stand-in mt and mtx, which record each call with a sequence number and whether the
// calling TAPE held the drive's lock, show that no two TAPE runs used the drive at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "door_fixture.h"
#include "log_check.h"
#include "process_watch.h"
#include "test_archive.h"

namespace {

namespace fs = std::filesystem;
using door_test::door_bbs;
using door_test::log_entry;
using door_test::log_kind;

constexpr int kNodes = 8;
constexpr int kRounds = 3;
constexpr int kFilesPerRound = 2;
constexpr int kLongWait = 3 * harness::kRunMs;  // sixteen restores in turn
const std::string kMenu = "CURRENT FILE AREA:";

// mt and mtx of a drive in a two-slot changer. The drive image DEVICE holds the tape that
// is loaded: a load copies the slot's image onto it. A call that finds the changer in a
// state a lone TAPE never leaves it in fails. Each call appends "SEQ TAPE-PID held|free
// TOOL WORDS" to the record; the sequence number is read and written without a lock of
// its own, so runs that overlapped would show as a repeated or missing number. With GATE
// set, the first status call waits for a line on that FIFO.
constexpr const char* kChangerScript = R"sh(#!/bin/sh
tool=${0##*/}
dir=$STANDIN_DIR
n=$(( $(cat "$dir/seq") + 1 ))
echo $n > "$dir/seq"
ino=$(stat -c %i "$STANDIN_LOCK")
held=free
grep -qE "^[0-9]+: FLOCK +ADVISORY +WRITE +$PPID +[0-9a-f]+:[0-9a-f]+:$ino " /proc/locks && held=held
echo "$n $PPID $held $tool $*" >> "$dir/record"
loaded=$(cat "$dir/loaded")
case "$tool $3" in
  "mtx status")
    if [ -n "$GATE" ] && mkdir "$dir/gate.taken" 2>/dev/null; then read go < "$GATE"; fi
    if [ "$loaded" = 0 ]; then echo "Data Transfer Element 0:Empty"
    else echo "Data Transfer Element 0:Full (Storage Element $loaded Loaded)"; fi ;;
  "mtx load") [ "$loaded" = 0 ] || exit 1; cp "$dir/tape$4" "$DEVICE" && echo "$4" > "$dir/loaded" ;;
  "mtx unload") [ "$loaded" = "$4" ] || exit 1; echo 0 > "$dir/loaded" ;;
  "mt rewind"|"mt fsf") [ "$loaded" != 0 ] || exit 1 ;;
  "mt offline") ;;
  *) exit 1 ;;
esac
)sh";

std::string name_of(int node, int round, int slot) {
  return "N" + std::to_string(node) + "R" + std::to_string(round) + "S" + std::to_string(slot) + ".ZIP";
}
std::string upload_name(int node, int round) { return "U" + std::to_string(node) + "R" + std::to_string(round) + ".ZIP"; }
std::string listing_line(int node, int round, int slot) {
  return name_of(node, round, slot) + "  restored for node " + std::to_string(node) + ", round " + std::to_string(round);
}
std::string description(int node, int round) {
  return "Sent By Node " + std::to_string(node) + " In Round " + std::to_string(round);
}
std::string content_of(int node, int round, int slot) {
  return test_archive::binary_data(1000 + 700 * node + 300 * slot, static_cast<unsigned>(100 * node + 10 * round + slot));
}
std::string upload_content(int node, int round) {
  return test_archive::binary_data(2000 + 500 * node, static_cast<unsigned>(1000 + 10 * node + round));
}
// Odd nodes use area 1 (volume 1, slot 1), even nodes area 2 (volume 2, slot 2).
int area_of(int node) { return node % 2 == 1 ? 1 : 2; }

harness::caller_data caller_on(int node) {
  harness::caller_data who;
  who.name = "Caller " + std::to_string(node);
  who.node = node;
  return who;
}

// The door of a node, on its own drop file in nodeN/ of the shared tree.
std::unique_ptr<harness::caller> start_node(door_bbs& d, int node, const std::vector<std::string>& env) {
  d.bbs.write("node" + std::to_string(node) + "/DOOR.SYS", harness::door_sys(caller_on(node)));
  harness::launch how;
  how.program = VELKT200_PATH;
  how.args = {d.bbs.path("node" + std::to_string(node))};
  how.cwd = d.bbs.root();
  how.env = env;
  return std::make_unique<harness::caller>(how);
}

struct tool_call {
  int seq;
  pid_t tape;
  bool held;
  std::string words;
};

// The log reader this test leans on refuses what a torn or stray write leaves.
TEST(LogCheck, WholeEntriesPassTornOnesDoNot) {
  const std::string on = "\r\n----------  MON 05 JUL 93 VELK-TAPE 2.00\r\n>  9:05:07  JANE ENTERED VELK TAPE DRIVE DOOR\r\n";
  const std::string file = ">  9:05:08  FILE A.ZIP RESTORED\r\n";
  const std::string off = ">  9:05:09  JANE EXITED VELK TAPE DRIVE DOOR\r\n>  9:05:09  thanks\r\n";
  struct log_case {
    std::string text;
    bool whole;
  };
  const log_case cases[] = {
      {on + file + off, true},
      {on + on + file + file + off + off, true},
      {on + ">  9:05:08  FILE A.Z>  9:05:08  FILE B.ZIP RESTORED\r\n", false},  // two writes run together
      {on + ">  9:05:08  FILE A.ZIP RESTORED\n", false},                        // no CR
      {on + ">  9:05:08  FILE A.ZIP RESTORED", false},                           // cut off
      {on.substr(2) + file, false},                                              // header without its blank line
      {on + ">  9:05:09  JANE EXITED VELK TAPE DRIVE DOOR\r\n" + file, false},    // exit without its credit
      {on + ">  9:05:09  JANE EXITED VELK TAPE DRIVE DOOR\r\n>  9:05:10  thanks\r\n", false},  // not its time
      {on + "\r\n" + file, false},                                              // a stray blank line
  };
  for (const log_case& c : cases) {
    std::vector<log_entry> entries;
    std::string why;
    EXPECT_EQ(door_test::read_log(c.text, entries, why), c.whole) << c.text << "\n" << why;
  }
}

class NodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::string> listing[3];
    for (int node = 1; node <= kNodes; ++node)
      for (int round = 1; round <= kRounds; ++round)
        for (int slot = 1; slot <= kFilesPerRound; ++slot) listing[area_of(node)].push_back(listing_line(node, round, slot));
    for (int area : {1, 2}) {
      d.open_area(area, "Shared Area " + std::to_string(area), listing[area]);
      set_text(d.rec.uploads[area - 1], "Y");
      set_text(d.rec.file_bbs[area - 1], "Y");
    }
    set_text(d.rec.RestTime, "N");
    set_text(d.rec.tape_dir, "C:\\TAPE\\");
    d.bbs.make_dir("drive_c/TAPE");
    fs::create_symlink(VELK_TAPE_PATH, d.bbs.path("drive_c/TAPE/TAPE"));
    write_velk_file(d.rec, d.bbs.path(kVelkFileName));

    // The drive, its changer and the two tapes; tape 1 is in the drive.
    standin = d.bbs.make_dir("changer");
    for (int area : {1, 2}) {
      std::vector<test_archive::member> members;
      for (int node = area; node <= kNodes; node += 2)
        for (int round = 1; round <= kRounds; ++round)
          for (int slot = 1; slot <= kFilesPerRound; ++slot)
            members.emplace_back(name_of(node, round, slot), content_of(node, round, slot));
      test_archive::write_archive(standin + "/tape" + std::to_string(area), members, "ustar");
    }
    device = standin + "/drive.img";
    fs::copy_file(standin + "/tape1", device);
    d.bbs.write("changer/changer", "");
    d.bbs.write("changer/seq", "0\n");
    d.bbs.write("changer/loaded", "1\n");
    d.bbs.write("changer/record", "");
    std::string bin = d.bbs.make_dir("bin");
    for (const char* tool : {"mt", "mtx"}) {
      d.bbs.write(std::string("bin/") + tool, kChangerScript);
      fs::permissions(d.bbs.path(std::string("bin/") + tool), fs::perms::owner_all);
    }
    d.bbs.write("volumes", "1 device=" + device + " changer=" + standin + "/changer slot=1 root=C:\\T1\\\n" +
                               "2 device=" + device + " changer=" + standin + "/changer slot=2 file=1 root=C:\\T2\\\n");
    std::string lock_dir = d.bbs.make_dir("lock");
    std::string lock = "velk-tape";
    for (char c : fs::canonical(device).string()) lock += c == '/' ? '_' : c;
    gate = standin + "/gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);

    env = {"VELK_PAUSE_SCALE=0",
           "VELK_TAPE_VOLUMES=" + d.bbs.path("volumes"),
           "VELK_TAPE_LOCK_DIR=" + lock_dir,
           "PATH=" + bin + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
           "STANDIN_DIR=" + standin,
           "STANDIN_LOCK=" + lock_dir + "/" + lock + ".lock",
           "DEVICE=" + device,
           "TMPDIR=" + d.bbs.make_dir("tmp")};
    d.bbs.make_dir("childlog");
    for (int node = 1; node <= kNodes; ++node) home.push_back(d.bbs.make_dir("home" + std::to_string(node)));
  }

  harness::caller& node(int n) { return *callers[n - 1]; }

  // Starts the eight doors of a round, each on its node's drop file, and brings each to the
  // menu of its area.
  void log_on(int round) {
    callers.clear();
    for (int n = 1; n <= kNodes; ++n) {
      std::vector<std::string> node_env = env;
      node_env.push_back("VELK_CHILD_LOG=" + d.bbs.path("childlog/node" + std::to_string(n)));
      if (round == 1) node_env.push_back("GATE=" + gate);
      callers.push_back(start_node(d, n, node_env));
    }
    all("", "Any Key To Continue");
    all(" ", "CHOOSE AREA:");
    for (int n = 1; n <= kNodes; ++n) {
      node(n).clear_received();
      ASSERT_TRUE(node(n).press(std::to_string(area_of(n)) + "\r"));
    }
    wait_all(kMenu);
  }

  // Types keys on every line, then waits on each for what the door sends next.
  void all(const std::string& keys, const std::string& then, int timeout_ms = harness::kWaitMs) {
    for (int n = 1; n <= kNodes; ++n) {
      node(n).clear_received();
      ASSERT_TRUE(node(n).press(keys));
    }
    wait_all(then, timeout_ms);
  }
  void wait_all(const std::string& text, int timeout_ms = harness::kWaitMs) {
    for (int n = 1; n <= kNodes; ++n)
      ASSERT_TRUE(node(n).wait_for_bytes(text, timeout_ms)) << "node " << n << " waits for \"" << text << "\":\n"
                                                          << node(n).screen();
  }

  // Lines "TAPE: waiting for ..." in all the nodes' child logs so far.
  int waiting_restores() {
    int count = 0;
    for (int n = 1; n <= kNodes; ++n) {
      count += static_cast<int>(door_test::count_of(d.bbs.read("childlog/node" + std::to_string(n)), "TAPE: waiting for "));
    }
    return count;
  }

  // Every node presses R at once. In the first round the first TAPE to take the drive
  // holds it at the gate until the seven others wait for it.
  void restore(int round) {
    for (int n = 1; n <= kNodes; ++n) {
      node(n).clear_received();
      ASSERT_TRUE(node(n).press("r"));
    }
    if (round == 1) {
      ASSERT_TRUE(node(1).wait_until([&] { return waiting_restores() == kNodes - 1; }, harness::kRunMs))
          << waiting_restores() << " restores wait for the drive";
      int fd = ::open(gate.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, "go\n", 3), 3);
      ::close(fd);
    }
    wait_all(" Files Have Been Restored And Ready For Download", kLongWait);
    for (int n = 1; n <= kNodes; ++n)
      EXPECT_NE(node(n).screen().find(std::to_string(kFilesPerRound) + " Files Have Been Restored"), std::string::npos)
          << "node " << n << ":\n" << node(n).screen() << "\n" << d.bbs.read("childlog/node" + std::to_string(n));
  }

  // Hands every line to the caller's program at once, then takes each back.
  void transfer(const std::vector<std::vector<std::string>>& programs) {
    std::vector<pid_t> running;
    for (int n = 1; n <= kNodes; ++n) running.push_back(node(n).hand_over(programs[n - 1], home[n - 1]));
    for (int n = 1; n <= kNodes; ++n)
      EXPECT_EQ(node(n).take_back(running[n - 1], kLongWait), 0) << "node " << n << ": " << node(n).handed_stderr();
  }

  // After a download the caller's rz may have read the door's next screen with the
  // sender's last bytes; once dsz has ended (the door has no child) the door waits for a key.
  void key_after_download() {
    for (int n = 1; n <= kNodes; ++n) {
      pid_t door = node(n).pid();
      ASSERT_TRUE(node(n).wait_until([&] { return door_test::children_of(door).empty(); }, kLongWait)) << "node " << n;
      node(n).clear_received();
      ASSERT_TRUE(node(n).press(" "));
    }
    wait_all(kMenu);
  }

  void round(int r) {
    log_on(r);
    for (int n = 1; n <= kNodes; ++n) {
      harness::caller& c = node(n);
      c.clear_received();
      ASSERT_TRUE(c.press("a"));
    }
    for (int slot = 1; slot <= kFilesPerRound; ++slot) {
      wait_all("Add To Que: ");
      for (int n = 1; n <= kNodes; ++n) {
        node(n).clear_received();
        ASSERT_TRUE(node(n).press(name_of(n, r, slot) + "\r"));
      }
      wait_all("Add Another File");
      all(slot < kFilesPerRound ? "y" : "n", slot < kFilesPerRound ? "" : kMenu);
    }
    restore(r);
    all(" ", "Select Download Protocol");
    all("z", " Mins  ");
    transfer(std::vector<std::vector<std::string>>(kNodes, {"rz", "-q"}));
    key_after_download();

    all("u", "Enter Full Name Of File To UpLoad");
    for (int n = 1; n <= kNodes; ++n) {
      node(n).clear_received();
      ASSERT_TRUE(node(n).press(upload_name(n, r) + "\r"));
    }
    wait_all("bort");
    all("y", "Select Up Load Protocol");
    all("z", "Now.\n\r");
    std::vector<std::vector<std::string>> senders;
    for (int n = 1; n <= kNodes; ++n) {
      std::string file = "up" + std::to_string(r) + ".bin";
      d.bbs.write("home" + std::to_string(n) + "/" + file, upload_content(n, r));
      senders.push_back({"sz", "-q", file});
    }
    transfer(senders);
    wait_all(" Was Transfered Without Error.", kLongWait);
    all(" ", "Desciption For");
    for (int n = 1; n <= kNodes; ++n) {
      node(n).clear_received();
      std::string typed = description(n, r);
      std::transform(typed.begin(), typed.end(), typed.begin(), ::tolower);  // the door capitalises it
      ASSERT_TRUE(node(n).press(typed + "\r"));
    }
    wait_all("Thank You For The Upload !");
    all(" ", kMenu);
    all("q", "Returning To");
    for (int n = 1; n <= kNodes; ++n) {
      EXPECT_EQ(node(n).wait_exit(kLongWait), 12) << "node " << n;
      // Each door wrote back only its own drop file, and no minute has gone by.
      EXPECT_EQ(d.bbs.read("node" + std::to_string(n) + "/DOOR.SYS"), harness::door_sys(caller_on(n))) << "node " << n;
    }
    callers.clear();
  }

  std::vector<tool_call> tool_calls() {
    std::vector<tool_call> calls;
    std::istringstream in(d.bbs.read("changer/record"));
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      tool_call c{};
      std::string held;
      words >> c.seq >> c.tape >> held;
      std::getline(words, c.words);
      c.held = held == "held";
      calls.push_back(c);
    }
    return calls;
  }

  door_bbs d;
  std::string standin, device, gate;
  std::vector<std::string> env, home;
  std::vector<std::unique_ptr<harness::caller>> callers;
};

TEST_F(NodesTest, EightDoorsShareTheTreeTheDriveAndTheLogThroughThreeRounds) {
  door_test::orphan_reaper reaper;
  for (int r = 1; r <= kRounds; ++r) {
    SCOPED_TRACE("round " + std::to_string(r));
    round(r);
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(door_test::left_running(), std::vector<std::string>{});

  // The drive: every mt and mtx call came from a TAPE holding the lock, under one unbroken
  // count, and each TAPE run's calls stand together.
  std::vector<tool_call> calls = tool_calls();
  std::vector<pid_t> runs;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const tool_call& c = calls[i];
    EXPECT_EQ(c.seq, static_cast<int>(i) + 1) << "call" << c.words;
    EXPECT_TRUE(c.held) << "TAPE " << c.tape << " ran" << c.words << " without the drive's lock";
    if (runs.empty() || runs.back() != c.tape) {
      EXPECT_EQ(std::count(runs.begin(), runs.end(), c.tape), 0) << "TAPE " << c.tape << "'s calls are split by another run's";
      EXPECT_NE(c.words.find(" status"), std::string::npos) << "a run that does not begin by asking the changer:" << c.words;
      runs.push_back(c.tape);
    }
  }
  EXPECT_EQ(runs.size(), static_cast<std::size_t>(kNodes * kRounds * kFilesPerRound));
  EXPECT_GE(waiting_restores(), kNodes - 1);

  // The activity log: each call's entries, every line whole, nothing more.
  std::vector<log_entry> entries;
  std::string why;
  ASSERT_TRUE(door_test::read_log(d.log(), entries, why)) << why;
  std::map<std::pair<log_kind, std::string>, int> seen;
  for (const log_entry& e : entries)
    if (e.kind != log_kind::blank && e.kind != log_kind::header && e.kind != log_kind::credit) ++seen[{e.kind, e.subject}];
  std::map<std::pair<log_kind, std::string>, int> expected;
  for (int n = 1; n <= kNodes; ++n) {
    std::string who = "CALLER " + std::to_string(n);
    expected[{log_kind::entered, who}] = kRounds;
    expected[{log_kind::exited, who}] = kRounds;
    for (int r = 1; r <= kRounds; ++r) {
      for (int s = 1; s <= kFilesPerRound; ++s) {
        expected[{log_kind::restored, name_of(n, r, s)}] = 1;
        expected[{log_kind::downloaded, name_of(n, r, s)}] = 1;
      }
      expected[{log_kind::uploaded, upload_name(n, r)}] = 1;
    }
  }
  EXPECT_EQ(seen, expected);
  std::size_t calls_made = kNodes * kRounds;
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const log_entry& e) { return e.kind == log_kind::header; }),
            static_cast<long>(calls_made));
  EXPECT_EQ(entries.size(), calls_made * (5 + 2 * kFilesPerRound + 1));

  // The disk listings: the restored files' listing lines and the uploads' lines, whole.
  for (int area : {1, 2}) {
    SCOPED_TRACE("area " + std::to_string(area));
    std::string listing_why, a = std::to_string(area);
    std::vector<std::string> lines = door_test::crlf_lines(d.bbs.read("drive_c/R" + a + "/DISK" + a + ".BBS"), listing_why);
    EXPECT_EQ(listing_why, "");
    std::multiset<std::string> want;
    for (int n = area; n <= kNodes; n += 2)
      for (int r = 1; r <= kRounds; ++r) {
        for (int s = 1; s <= kFilesPerRound; ++s) want.insert(listing_line(n, r, s));
        char line[128];
        std::snprintf(line, sizeof line, "%-12s [   0] %s", upload_name(n, r).c_str(), description(n, r).c_str());
        want.insert(line);
      }
    EXPECT_EQ(std::multiset<std::string>(lines.begin(), lines.end()), want);
  }

  // The files: restored, downloaded and uploaded, byte for byte; nothing else left behind.
  int files = 0;
  for (int n = 1; n <= kNodes; ++n) {
    std::string rest = "drive_c/R" + std::to_string(area_of(n)) + "/";
    for (int r = 1; r <= kRounds; ++r) {
      for (int s = 1; s <= kFilesPerRound; ++s) {
        EXPECT_TRUE(d.bbs.read(rest + name_of(n, r, s)) == content_of(n, r, s)) << name_of(n, r, s) << " restored";
        EXPECT_TRUE(d.bbs.read("home" + std::to_string(n) + "/" + name_of(n, r, s)) == content_of(n, r, s))
            << name_of(n, r, s) << " downloaded";
        files += 2;
      }
      EXPECT_TRUE(d.bbs.read(rest + upload_name(n, r)) == upload_content(n, r)) << upload_name(n, r) << " uploaded";
      ++files;
    }
  }
  EXPECT_EQ(files, kNodes * kRounds * (2 * kFilesPerRound + 1));
  for (int area : {1, 2})
    EXPECT_EQ(std::distance(fs::directory_iterator(d.bbs.path("drive_c/R" + std::to_string(area))), fs::directory_iterator()),
              kNodes / 2 * kRounds * (kFilesPerRound + 1) + 1)
        << "area " << area << "'s restore folder holds more than its files and its listing";
  EXPECT_TRUE(fs::is_empty(d.bbs.path("tmp")));
}

// Two callers upload one name into one area at the same moment: both pass the duplicate
// check and both transfers run, but only one file is kept, whole; the other caller is told
// the transfer was incomplete, and only the kept one is logged and listed.
TEST(NodesUpload, TwoUploadsOfOneNameAtOnceKeepOneWholeFile) {
  door_bbs d;
  d.open_area(1, "Shared Area", {"OLD.ZIP  on tape"});
  set_text(d.rec.uploads[0], "Y");
  write_velk_file(d.rec, d.bbs.path(kVelkFileName));
  std::vector<std::unique_ptr<harness::caller>> callers;
  std::vector<std::string> sent;
  for (int n = 1; n <= 2; ++n) {
    callers.push_back(start_node(d, n, {"VELK_PAUSE_SCALE=0"}));
    sent.push_back(upload_content(n, 1));
    d.bbs.write("home" + std::to_string(n) + "/up.bin", sent.back());
  }
  auto both = [&](const std::string& keys, const std::string& then) {
    for (auto& c : callers) {
      c->clear_received();
      ASSERT_TRUE(c->press(keys));
    }
    for (auto& c : callers) ASSERT_TRUE(c->wait_for_bytes(then)) << c->screen();
  };
  both("", "Any Key To Continue");
  both(" ", "CHOOSE AREA:");
  both("1\r", kMenu);
  both("u", "Enter Full Name Of File To UpLoad");
  both("same.zip\r", "bort");
  both("y", "Select Up Load Protocol");  // both have passed the duplicate check
  both("z", "Now.\n\r");
  // Both receivers must be waiting before either sender starts: a dsz that began only after
  // the other upload had landed would refuse the name at once, and its caller's sender would
  // then talk to the door's screens instead of a receiver.
  for (auto& c : callers)
    ASSERT_TRUE(c->wait_until([&] {
      for (pid_t dsz : door_test::children_of(c->pid()))
        for (pid_t lrzsz : door_test::children_of(dsz))
          if (door_test::describe(lrzsz).find("(rz)") != std::string::npos) return true;
      return false;
    }, kLongWait)) << "node's dsz never started rz";
  std::vector<pid_t> senders;
  for (int n = 1; n <= 2; ++n) senders.push_back(callers[n - 1]->hand_over({"sz", "-q", "up.bin"}, d.bbs.path("home" + std::to_string(n))));
  for (int n = 1; n <= 2; ++n) EXPECT_EQ(callers[n - 1]->take_back(senders[n - 1], kLongWait), 0);
  int kept = -1;
  for (int n = 1; n <= 2; ++n) {
    harness::caller& c = *callers[n - 1];
    ASSERT_TRUE(c.wait_until([&] {
      std::string s = c.screen();
      return s.find("SAME.ZIP Was Transfered Without Error.") != std::string::npos ||
             s.find("SAME.ZIP Transfer Was Incomplete.") != std::string::npos;
    })) << c.screen();
    if (c.screen().find("Without Error") != std::string::npos) {
      EXPECT_EQ(kept, -1) << "both uploads were taken";
      kept = n;
    }
  }
  ASSERT_NE(kept, -1) << "neither upload was taken";
  for (int n = 1; n <= 2; ++n) {
    harness::caller& c = *callers[n - 1];
    c.clear_received();
    ASSERT_TRUE(c.press(" "));
    if (n == kept) {
      ASSERT_TRUE(c.wait_for_bytes("Desciption For"));
      ASSERT_TRUE(c.press("the one kept\r"));
      ASSERT_TRUE(c.wait_for_bytes("Thank You For The Upload !"));
      c.clear_received();
      ASSERT_TRUE(c.press(" "));
    }
    ASSERT_TRUE(c.wait_for_bytes(kMenu)) << c.screen();
    ASSERT_TRUE(c.press("q"));
    EXPECT_EQ(c.wait_exit(), 12);
  }
  EXPECT_TRUE(d.bbs.read("drive_c/R1/SAME.ZIP") == sent[kept - 1]);
  EXPECT_EQ(d.bbs.read("drive_c/R1/DISK1.BBS"), "SAME.ZIP     [   0] The One Kept\r\n");
  std::vector<log_entry> entries;
  std::string why;
  ASSERT_TRUE(door_test::read_log(d.log(), entries, why)) << why;
  EXPECT_EQ(std::count(entries.begin(), entries.end(), log_entry{log_kind::uploaded, "SAME.ZIP"}), 1) << d.log();
  for (const auto& e : fs::directory_iterator(d.bbs.path("drive_c/R1")))
    EXPECT_NE(e.path().filename().string()[0], '.') << e.path() << " left behind";
}

}  // namespace
