// Downloads and uploads as a caller meets them: real lrzsz on the caller's side of the
// line, the door's own dsz on the other; the files that arrive, the screens, the activity
// log, the download queue afterwards and the disk listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "door_fixture.h"
#include "test_archive.h"

namespace {

using door_test::door_bbs;
using door_test::u;

const std::string kMenu = "CURRENT FILE AREA:";
constexpr int kBigRunMs = 3 * harness::kRunMs;  // 16 MiB and more through dsz's relay
const std::vector<std::string> kListing = {"A.ZIP  first file", "B.ZIP  second file", "C.ZIP  third file",
                                           "GAME.ZIP  on tape only", "BIG.ZIP  a big one"};

// A reproducible mix of every byte value, with runs of 0xFF (telnet's IAC).
std::string payload(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<char>((i / 300) % 5 == 1 ? 0xFF : (x >> 16) & 0xFF);
  }
  return bytes;
}

// The caller's program that gives up as soon as the door's side has spoken: ZMODEM's
// cancel, eight CANs and as many backspaces, as lrzsz sends it on Ctrl-X. (Sent before
// the other side has begun, lrzsz would throw it away with its input.)
const std::vector<std::string> kCancel = {
    "/bin/sh", "-c", "head -c 20 > /dev/null; printf '\\030\\030\\030\\030\\030\\030\\030\\030\\010\\010\\010\\010\\010\\010\\010\\010'"};

// The telnet client's answers to the kit's offers: binary both ways, so no CR NUL.
const std::string kBinaryAnswers("\xff\xfd\x01\xff\xfd\x03\xff\xfd\x00\xff\xfb\x00", 12);

// Area 1 takes uploads; its restore folder is drive_c/R1, the caller's folder home/.
struct transfer_door {
  transfer_door() {
    d.open_area(1, "Area One", kListing);
    set_text(d.rec.uploads[0], "Y");
    home = d.bbs.make_dir("home");
    d.env.push_back("VELK_CHILD_LOG=" + d.bbs.path("child.log"));
  }
  ~transfer_door() {
    if (::testing::Test::HasFailure()) ADD_FAILURE() << "what dsz and lrzsz said:\n" << child_log();
  }
  std::string child_log() const { return d.bbs.read("child.log"); }

  // The caller's rz reads "OO", the sender's last word, with a read that would also take
  // the door's next screen if it came at once; so does a YMODEM sender reading the ACK of
  // its closing block. The door's pause after a DSZ run (500 ms) is there for the caller's
  // program to finish: scaled down, but not away, for tests that read that screen after
  // such a program. A program that runs late still takes the screen, so these hand-overs
  // are recorded and the door's words after them read in received_text().
  void pause_after_runs() {
    d.env[0] = "VELK_PAUSE_SCALE=0.4";
    record = true;
  }

  harness::caller& start() {
    if (!d.telnet_socket) {
      c = &d.start_in_area(1);
      return *c;
    }
    c = &d.start();
    EXPECT_TRUE(c->wait_for("Any Key To Continue"));
    c->send_raw(kBinaryAnswers);
    EXPECT_TRUE(c->press(" "));
    EXPECT_TRUE(c->wait_for("CHOOSE AREA:"));
    EXPECT_TRUE(c->press("1\r"));
    EXPECT_TRUE(c->wait_for(kMenu));
    return *c;
  }

  // Queues files by name with menu I; three fill the queue.
  void queue(const std::vector<std::string>& names) {
    c->clear_received();
    ASSERT_TRUE(c->press("i"));
    for (std::size_t k = 0; k < names.size(); ++k) {
      ASSERT_TRUE(c->wait_for_bytes("Add To Down Load Que: ")) << c->screen();
      c->clear_received();
      ASSERT_TRUE(c->press(names[k] + "\r"));
      if (k == 2) {
        ASSERT_TRUE(c->wait_for("Que Is Full")) << c->screen();
        key_to_menu();
        return;
      } else {
        ASSERT_TRUE(c->wait_for_bytes("Add Another File")) << c->screen();
        c->clear_received();
        ASSERT_TRUE(c->press(k + 1 < names.size() ? "y" : "n"));
      }
    }
    ASSERT_TRUE(c->wait_for(kMenu));
  }

  // Types the key that starts a transfer, waits for what the door says last before dsz
  // runs, and hands the line to the caller's program; its exit status once it is done.
  // A program still running after timeout_ms is ended (nullopt).
  std::optional<int> run(const std::string& key, const std::string& last_text, const std::vector<std::string>& program,
                         int timeout_ms = harness::kRunMs) {
    c->clear_received();
    EXPECT_TRUE(c->press(key));
    if (!c->wait_for_bytes(last_text)) {
      ADD_FAILURE() << "no \"" << last_text << "\" before the transfer:\n" << c->screen();
      return -1;
    }
    pid_t p = c->hand_over(harness::handed_program{program, home, {}, d.telnet_socket, record});
    return c->take_back(p, timeout_ms);
  }
  std::optional<int> download(const std::string& key, const std::vector<std::string>& program, int timeout_ms = harness::kRunMs) {
    return run(key, " Mins  ", program, timeout_ms);
  }

  // The download queue as V shows it.
  std::string shown_queue() {
    EXPECT_TRUE(c->press("v"));
    EXPECT_TRUE(c->wait_for("Any Key To Continue"));
    std::string s = c->screen();
    key_to_menu();
    return s;
  }

  // A key that ends a screen, and the menu drawn again (also over a screen that was not
  // cleared, which still shows the old menu).
  void key_to_menu(const std::string& key = " ") {
    c->clear_received();
    ASSERT_TRUE(c->press(key));
    ASSERT_TRUE(c->wait_for_bytes(kMenu)) << c->screen();
  }

  std::string home_file(const std::string& name) { return d.bbs.read("home/" + name); }

  door_bbs d;
  harness::caller* c = nullptr;
  std::string home;     // the caller's folder, where lrzsz works
  bool record = false;  // received() keeps what the caller's program got too
};

TEST(Download, ZmodemBatchOfThreeArrivesWithItsLogLinesAndEmptiesTheQueue) {
  transfer_door t;
  t.pause_after_runs();
  const std::string a = payload(30000, 1), b = payload(20000, 2), c = payload(1, 3);
  t.d.bbs.write("drive_c/R1/A.ZIP", a);
  t.d.bbs.write("drive_c/R1/B.ZIP", b);
  t.d.bbs.write("drive_c/R1/C.ZIP", c);
  harness::caller& caller = t.start();
  t.queue({"a.zip", "b.zip", "c.zip"});
  ASSERT_TRUE(caller.press("d"));
  ASSERT_TRUE(caller.wait_for("Select Download Protocol"));
  EXPECT_EQ(caller.row(3), " Estimated Down Load Time 1 mins.");
  EXPECT_EQ(caller.row(9), " [ Y ] Ymodem (batch)");
  EXPECT_EQ(caller.at(3, 1 + static_cast<int>(caller.row(3).find("mins."))).attribute, 0x0F);
  EXPECT_EQ(t.download("z", {"rz", "-q"}), 0) << caller.handed_stderr();
  ASSERT_TRUE(caller.wait_for_bytes(" Were Transferred.")) << caller.screen();
  std::string s = caller.received_text();
  EXPECT_NE(s.find("Beginning Transfer Of 3 Files A.ZIP B.ZIP C.ZIP"), std::string::npos) << s;
  EXPECT_NE(s.find("Estimated Transfer Time 001 Mins"), std::string::npos) << s;
  EXPECT_NE(s.find("A.ZIP B.ZIP C.ZIP Were Transferred."), std::string::npos) << s;
  EXPECT_EQ(s.find("Incomplete"), std::string::npos) << s;
  t.key_to_menu();
  EXPECT_TRUE(t.home_file("A.ZIP") == a);
  EXPECT_TRUE(t.home_file("B.ZIP") == b);
  EXPECT_TRUE(t.home_file("C.ZIP") == c);
  std::string log = t.d.log();
  for (const char* n : {"A.ZIP", "B.ZIP", "C.ZIP"})
    EXPECT_NE(log.find(std::string("  FILE ") + n + " DOWNLOADED\r\n"), std::string::npos) << log;
  // COM1 is the kit's port 0: DSZ counts from 1.
  EXPECT_NE(caller.stderr_text().find("dsz port 1 sz C:\\R1\\A.ZIP C:\\R1\\B.ZIP C:\\R1\\C.ZIP\n"), std::string::npos)
      << caller.stderr_text();
  EXPECT_EQ(t.shown_queue().find("File Name:"), std::string::npos);
}

// The sender's closing ZFIN: a hex header of type 08 at position 0, its CRC, CR and LF with
// the high bit set. Its last word, "OO", follows it.
const std::string kSendersZfin = "**\x18" "B0800000000022d\r\x8a";

// Bytes as a message shows them: control bytes and the high half as \xHH.
std::string shown(std::string_view bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", b);
    out += b >= 0x20 && b < 0x7F ? std::string(1, static_cast<char>(b)) : hex;
  }
  return out;
}

struct route_row {
  const char* name;
  harness::line_kind line;
  bool telnet_socket;  // the caller's own telnet socket, named in a DOOR32.SYS
};

// A strict receiver (zmodem.js, as web terminals have it) takes nothing but "OO" after the
// closing ZFIN. On a pty, sz flushed its terminal's queues as it ended, which there throws
// away what the caller has not read yet: the "OO" it had just written, in about half the
// runs. Ten downloads in one call on each route, each "OO" before the door's next screen.
class LastWord : public ::testing::TestWithParam<route_row> {};

TEST_P(LastWord, TheSendersOOReachesTheCallerBeforeTheDoorsNextScreen) {
  transfer_door t;
  t.d.line = GetParam().line;
  t.d.telnet_socket = GetParam().telnet_socket;
  t.record = true;
  const std::string a = payload(3000, 11);
  t.d.bbs.write("drive_c/R1/A.ZIP", a);
  harness::caller& caller = t.start();
  for (int run = 1; run <= 10; ++run) {
    SCOPED_TRACE("download " + std::to_string(run));
    t.queue({"a.zip"});
    ASSERT_TRUE(caller.press("d"));
    ASSERT_TRUE(caller.wait_for("Select Download Protocol")) << caller.screen();
    ASSERT_EQ(t.download("z", {"rz", "-q", "-y"}), 0) << caller.handed_stderr();
    ASSERT_TRUE(caller.wait_for_bytes("Any Key To Continue")) << shown(caller.received());
    const std::string& got = caller.received();
    std::size_t zfin = got.rfind(kSendersZfin);
    ASSERT_NE(zfin, std::string::npos) << shown(got);
    std::size_t after = zfin + kSendersZfin.size();
    ASSERT_EQ(shown(got.substr(after, 2)), "OO") << "after the ZFIN came: " << shown(got.substr(after, 60));
    EXPECT_NE(got.find(" Was Transferred.", after), std::string::npos) << shown(got.substr(after));
    EXPECT_TRUE(t.home_file("A.ZIP") == a);
    t.key_to_menu();
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, LastWord,
                         ::testing::Values(route_row{"pty", harness::line_kind::pty, false},
                                           route_row{"socket", harness::line_kind::socket, false},
                                           route_row{"pipes", harness::line_kind::pipes, false},
                                           route_row{"tcp", harness::line_kind::tcp, false},
                                           route_row{"door32_telnet_socket", harness::line_kind::socket, true}),
                         [](const ::testing::TestParamInfo<route_row>& info) { return std::string(info.param.name); });

TEST(Download, XmodemSendsEachFileInItsOwnRunWithAKeyBetween) {
  transfer_door t;
  // Whole blocks: XMODEM pads the last one.
  const std::string files[] = {payload(128 * 40, 4), payload(128 * 9, 5), payload(128 * 70, 6)};
  const char* const names[] = {"A.ZIP", "B.ZIP", "C.ZIP"};
  for (int i = 0; i < 3; ++i) t.d.bbs.write(std::string("drive_c/R1/") + names[i], files[i]);
  harness::caller& caller = t.start();
  t.queue({"A.ZIP", "B.ZIP", "C.ZIP"});
  ASSERT_TRUE(caller.press("D"));
  ASSERT_TRUE(caller.wait_for("Select Download Protocol"));
  const char* const beginnings[] = {"Beginning Transfer Of A.ZIP Now.", "Beginning Transfer Of 2nd File B.ZIP Now.",
                                    "Beginning Tranfer Of 3rd File C.ZIP Now."};
  const char* key = "X";  // then the key after each file
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(t.download(key, {"rx", "-q", "--with-crc", names[i]}), 0) << caller.handed_stderr();
    ASSERT_TRUE(caller.wait_for_bytes("Was Transfered.")) << caller.screen();
    ASSERT_TRUE(caller.wait_for("Any Key To Continue"));
    EXPECT_NE(caller.screen().find(beginnings[i]), std::string::npos) << caller.screen();
    EXPECT_TRUE(t.home_file(names[i]) == files[i]);
    EXPECT_NE(caller.stderr_text().find(std::string("dsz port 1 sx C:\\R1\\") + names[i] + "\n"), std::string::npos);
    key = " ";
  }
  t.key_to_menu();
  std::string log = t.d.log();
  for (const char* n : names) EXPECT_NE(log.find(std::string("  FILE ") + n + " DOWNLOADED\r\n"), std::string::npos) << log;
  EXPECT_EQ(t.shown_queue().find("File Name:"), std::string::npos);
}

TEST(Download, OnlyTheFilesThatWentAreToldLoggedAndLeaveTheQueue) {
  transfer_door t;
  t.pause_after_runs();
  for (const char* n : {"A.ZIP", "B.ZIP", "C.ZIP"}) t.d.bbs.write(std::string("drive_c/R1/") + n, payload(5000, 7));
  t.d.bbs.write("home/B.ZIP", "the caller's own");  // rz without -y skips it
  harness::caller& caller = t.start();
  t.queue({"A.ZIP", "B.ZIP", "C.ZIP"});
  ASSERT_TRUE(caller.press("d"));
  ASSERT_TRUE(caller.wait_for("Select Download Protocol"));
  EXPECT_EQ(t.download("z", {"rz", "-q"}), 0) << caller.handed_stderr();
  ASSERT_TRUE(caller.wait_for_bytes("Any Key To Continue")) << caller.screen();
  std::string s = caller.received_text();
  EXPECT_NE(s.find("A.ZIP C.ZIP Were Transferred."), std::string::npos) << s;
  EXPECT_NE(s.find("B.ZIP Transfer Was Incomplete."), std::string::npos) << s;
  t.key_to_menu();
  EXPECT_EQ(t.home_file("B.ZIP"), "the caller's own");
  std::string log = t.d.log();
  EXPECT_NE(log.find("FILE A.ZIP DOWNLOADED"), std::string::npos) << log;
  EXPECT_NE(log.find("FILE C.ZIP DOWNLOADED"), std::string::npos) << log;
  EXPECT_EQ(log.find("FILE B.ZIP"), std::string::npos) << log;
  std::string queue = t.shown_queue();
  EXPECT_NE(queue.find("File Name: B.ZIP"), std::string::npos) << queue;
  EXPECT_EQ(queue.find("A.ZIP"), std::string::npos) << queue;
  EXPECT_EQ(queue.find("C.ZIP"), std::string::npos) << queue;
}

TEST(Download, ACancelledTransferKeepsTheQueueAndLogsNothing) {
  transfer_door t;
  for (const char* n : {"A.ZIP", "B.ZIP"}) t.d.bbs.write(std::string("drive_c/R1/") + n, payload(40000, 8));
  harness::caller& caller = t.start();
  t.queue({"A.ZIP", "B.ZIP"});
  ASSERT_TRUE(caller.press("d"));
  ASSERT_TRUE(caller.wait_for("Select Download Protocol"));
  t.download("z", kCancel);
  ASSERT_TRUE(caller.wait_for("Any Key To Continue", harness::kRunMs)) << caller.screen();
  std::string s = caller.screen();
  EXPECT_NE(s.find("A.ZIP B.ZIP Transfers Were Incomplete."), std::string::npos) << s;
  EXPECT_EQ(s.find("Transferred."), std::string::npos) << s;
  t.key_to_menu();
  EXPECT_EQ(t.d.log().find("DOWNLOADED"), std::string::npos) << t.d.log();
  std::string queue = t.shown_queue();
  EXPECT_NE(queue.find("File Name: A.ZIP"), std::string::npos) << queue;
  EXPECT_NE(queue.find("File Name: B.ZIP"), std::string::npos) << queue;
}

TEST(Download, AHangUpDuringTheTransferEndsTheCallAndLeavesNoRunLogBehind) {
  transfer_door t;
  std::string tmp = t.d.bbs.make_dir("tmp");
  t.d.env.push_back("TMPDIR=" + tmp);
  t.d.bbs.write("drive_c/R1/A.ZIP", payload(40000, 10));
  harness::caller& caller = t.start();
  t.queue({"a.zip"});
  ASSERT_TRUE(caller.press("d"));
  ASSERT_TRUE(caller.wait_for("Select Download Protocol"));
  EXPECT_EQ(t.download("z", {"/bin/sh", "-c", "exec cat > /dev/null"}, 0), std::nullopt);  // ended, unfinished
  caller.hang_up();
  EXPECT_EQ(caller.wait_exit(), 1);  // velkt200(1): hung up
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
  EXPECT_EQ(t.d.log().find("DOWNLOADED"), std::string::npos) << t.d.log();
}

// The caller uploads home/up.bin as NEW.ZIP, typed in lower case. The sender's last read
// (sb waits for the ACK of its closing block) may take the door's next words with it when
// the sender runs late, so the hand-over is recorded: received() holds those words either
// way, and upload_received() waits for them there.
void upload(transfer_door& t, const std::string& key, const std::vector<std::string>& program) {
  harness::caller& caller = *t.c;
  t.record = true;
  ASSERT_TRUE(caller.press("u"));
  ASSERT_TRUE(caller.wait_for("Enter Full Name Of File To UpLoad"));
  ASSERT_TRUE(caller.press("new.zip\r"));
  ASSERT_TRUE(caller.wait_for("bort"));
  EXPECT_NE(caller.screen().find("You Will Be Up Loading NEW.ZIP"), std::string::npos) << caller.screen();
  ASSERT_TRUE(caller.press("y"));
  ASSERT_TRUE(caller.wait_for("Select Up Load Protocol")) << caller.screen();
  EXPECT_EQ(t.run(key, "Now.\n\r", program), 0) << caller.handed_stderr();
}

// After upload(): the door's word that NEW.ZIP came whole, as the line carried it.
void upload_received(transfer_door& t) {
  ASSERT_TRUE(t.c->wait_for_bytes(" Was Transfered Without Error.")) << t.c->screen();
  const std::string& got = t.c->received();
  EXPECT_NE(got.rfind("NEW.ZIP", got.rfind(" Was Transfered Without Error.")), std::string::npos);
}

TEST(Upload, YmodemAndZmodemUploadsArriveTakeTheirDescriptionAndAreLogged) {
  struct row {
    const char* key;
    std::vector<std::string> sender;
  };
  const row rows[] = {{"y", {"sb", "-q", "up.bin"}}, {"Z", {"sz", "-q", "up.bin"}}};
  const std::string content = payload(65536, 9);
  for (const row& r : rows) {
    SCOPED_TRACE(r.key);
    transfer_door t;
    t.pause_after_runs();
    t.d.bbs.write("home/up.bin", content);
    harness::caller& caller = t.start();
    upload(t, r.key, r.sender);
    ASSERT_NO_FATAL_FAILURE(upload_received(t));
    ASSERT_TRUE(caller.press(" "));
    ASSERT_TRUE(caller.wait_for("Now Enter A One Line Desciption For NEW.ZIP")) << caller.screen();
    ASSERT_TRUE(caller.press("\r"));  // an empty description is asked for again
    ASSERT_TRUE(caller.wait_until([&] {
      std::string s = caller.screen();
      return s.find("Desciption For") != s.rfind("Desciption For");
    }));
    ASSERT_TRUE(caller.press("great game for two players\r"));
    ASSERT_TRUE(caller.wait_for("Thank You For The Upload !")) << caller.screen();
    t.key_to_menu();
    EXPECT_TRUE(t.d.bbs.read("drive_c/R1/NEW.ZIP") == content);
    EXPECT_EQ(t.d.bbs.read("drive_c/R1/DISK1.BBS"), "NEW.ZIP      [   0] Great Game For Two Players\r\n");
    EXPECT_NE(t.d.log().find("  FILE NEW.ZIP UPLOADED\r\n"), std::string::npos) << t.d.log();
  }
}

TEST(Upload, AnUploadTheCallerAbortsIsIncompleteWithNoDescriptionOrLogLine) {
  transfer_door t;
  harness::caller& caller = t.start();
  upload(t, "z", kCancel);
  ASSERT_TRUE(caller.wait_for("NEW.ZIP Transfer Was Incomplete.", harness::kRunMs)) << caller.screen();
  ASSERT_TRUE(caller.press(" "));
  ASSERT_TRUE(caller.wait_for(kMenu)) << caller.screen();
  EXPECT_FALSE(t.d.bbs.exists("drive_c/R1/NEW.ZIP"));
  EXPECT_FALSE(t.d.bbs.exists("drive_c/R1/DISK1.BBS"));
  EXPECT_EQ(t.d.log().find("UPLOADED"), std::string::npos) << t.d.log();
  EXPECT_EQ(caller.received().find("Desciption"), std::string::npos);
}

TEST(Telnet, AFileFullOf0xFFGoesBothWaysOnATelnetLine) {
  const std::string content = std::string(20000, '\xFF') + "\r\xFF\r\n" + std::string(9000, '\xFF');
  transfer_door t;
  t.pause_after_runs();
  t.d.telnet_socket = true;
  t.d.bbs.write("drive_c/R1/A.ZIP", content);
  t.d.bbs.write("home/up.bin", content);
  harness::caller& caller = t.start();
  t.queue({"a.zip"});
  ASSERT_TRUE(caller.press("d"));
  ASSERT_TRUE(caller.wait_for("Select Download Protocol"));
  EXPECT_EQ(t.download("z", {"rz", "-q"}), 0) << caller.handed_stderr();
  ASSERT_TRUE(caller.wait_for_bytes(" Was Transferred.")) << caller.screen();
  EXPECT_NE(caller.received_text().find("A.ZIP Was Transferred."), std::string::npos) << caller.received_text();
  t.key_to_menu();
  EXPECT_TRUE(t.home_file("A.ZIP") == content);

  upload(t, "z", {"sz", "-q", "up.bin"});
  ASSERT_NO_FATAL_FAILURE(upload_received(t));
  ASSERT_TRUE(caller.press(" "));
  ASSERT_TRUE(caller.wait_for("Desciption For"));
  ASSERT_TRUE(caller.press("all ones\r"));
  ASSERT_TRUE(caller.wait_for("Thank You For The Upload !"));
  EXPECT_TRUE(t.d.bbs.read("drive_c/R1/NEW.ZIP") == content);
}

TEST(Refusals, ALocalLogOnSendsAndReceivesNothing) {
  transfer_door t;
  t.d.who.local = true;
  t.d.line = harness::line_kind::pty;
  t.d.env.insert(t.d.env.end(), {"LANG=C", "LC_ALL=", "LC_CTYPE="});  // code page 437 on the terminal
  t.d.restored(1, "A.ZIP");
  harness::caller& caller = t.start();
  t.queue({"a.zip"});
  auto refused = [&] {
    EXPECT_TRUE(caller.wait_for("Zero Baud Would Be A Little Slow Don't You Think?")) << caller.screen();
    EXPECT_TRUE(caller.wait_for("File Transfers Are Not Available With Local Log On!")) << caller.screen();
    EXPECT_EQ(caller.screen().find("Select"), std::string::npos) << caller.screen();
    t.key_to_menu();
  };
  ASSERT_TRUE(caller.press("d"));
  refused();
  EXPECT_NE(t.shown_queue().find("File Name: A.ZIP"), std::string::npos);
  ASSERT_TRUE(caller.press("u"));
  ASSERT_TRUE(caller.wait_for("Enter Full Name Of File To UpLoad"));
  ASSERT_TRUE(caller.press("new.zip\r"));
  ASSERT_TRUE(caller.wait_for("bort"));
  ASSERT_TRUE(caller.press("y"));
  refused();
  EXPECT_EQ(caller.received().find("Desciption"), std::string::npos);
  EXPECT_EQ(caller.stderr_text().find("dsz port"), std::string::npos) << caller.stderr_text();
}

TEST(Refusals, MenuDWithAnEmptyQueueOrMoreThanTheTimeLeft) {
  transfer_door t;
  t.d.who.baud = 2400;
  t.d.who.minutes = 60;
  // 1,000,000 bytes at 2400 bit/s: 172 * 1000 / 2400 = 71 minutes.
  std::filesystem::resize_file(t.d.bbs.write("drive_c/R1/BIG.ZIP", ""), 1000000);
  harness::caller& caller = t.start();
  ASSERT_TRUE(caller.press("d"));
  ASSERT_TRUE(caller.wait_for("There Are No Files In The Down Load Que!")) << caller.screen();
  t.key_to_menu();
  t.queue({"big.zip"});
  ASSERT_TRUE(caller.press("d"));
  ASSERT_TRUE(caller.wait_for("Edit The Down Load Que If More Than 1 File Qued")) << caller.screen();
  std::string s = caller.screen();
  EXPECT_NE(s.find("Sorry, Down Load Would Exceed Your Time Limit!"), std::string::npos) << s;
  EXPECT_NE(s.find(kMenu), std::string::npos) << s;  // the screen is not cleared first
  EXPECT_EQ(s.find("Select Download Protocol"), std::string::npos) << s;
  t.key_to_menu();
  EXPECT_NE(t.shown_queue().find("File Name: BIG.ZIP"), std::string::npos);
}

TEST(Refusals, UploadNamesOnAnyTapeListingOnDiskOrOfTheListingsThemselves) {
  transfer_door t;
  t.d.open_area(2, "High Area", {"HIGH.ZIP  above the caller's level"}, 200);
  t.d.open_area(3, "Closed", {"UNUSED.ZIP  in an area not in use"});
  set_text(t.d.rec.area_name[2], "Area Not In Use");
  t.d.bbs.write("drive_c/R1/ondisk.zip", "precious");
  harness::caller& caller = t.start();
  auto offer = [&](const char* name) {
    caller.clear_received();
    ASSERT_TRUE(caller.press("u"));
    EXPECT_TRUE(caller.wait_for("Enter Full Name Of File To UpLoad"));
    ASSERT_TRUE(caller.press(std::string(name) + "\r"));
    EXPECT_TRUE(caller.wait_for("bort"));
    ASSERT_TRUE(caller.press("y"));
    EXPECT_TRUE(caller.wait_for_bytes("Checking For Duplicate Files On Tape And Disk"));
  };
  for (const char* name : {"game.zip", "High.Zip", "ONDISK.ZIP", "files.bbs", "Disk1.Bbs"}) {
    SCOPED_TRACE(name);
    offer(name);
    EXPECT_TRUE(caller.wait_for("Sorry, But We Already Have Your File!")) << caller.screen();
    t.key_to_menu();
  }
  offer("unused.zip");  // also shows that a refusal is not remembered
  ASSERT_TRUE(caller.wait_for("Select Up Load Protocol")) << caller.screen();
  t.key_to_menu("a");
  EXPECT_EQ(t.d.bbs.read("drive_c/R1/ondisk.zip"), "precious");
  EXPECT_EQ(caller.stderr_text().find("dsz port"), std::string::npos) << caller.stderr_text();
}

TEST(Refusals, ANameThatIsNoPlainDosNameIsAskedForAgain) {
  transfer_door t;
  harness::caller& caller = t.start();
  const std::string kPrompt = "Enter Full Name Of File To UpLoad";
  auto prompts = [&] { return door_test::count_of(caller.received(), kPrompt); };
  caller.clear_received();
  ASSERT_TRUE(caller.press("u"));
  ASSERT_TRUE(caller.wait_for(kPrompt));
  std::size_t want = 1;
  for (const char* typed : {"..\\X.ZIP", "C:X.ZIP", "A|B.ZIP", "ABCDEFGHI.ZI", "", "con.txt", "a b.zip"}) {
    SCOPED_TRACE(typed);
    ASSERT_TRUE(caller.press(std::string(typed) + "\r"));
    ++want;
    ASSERT_TRUE(caller.wait_until([&] { return prompts() == want; })) << caller.screen();
  }
  EXPECT_EQ(caller.received().find("You Will Be Up Loading"), std::string::npos);
  ASSERT_TRUE(caller.press("ok.zip\r"));
  ASSERT_TRUE(caller.wait_for("bort"));
  ASSERT_TRUE(caller.press("n"));  // asked again, on the same screen
  ASSERT_TRUE(caller.wait_until([&] { return prompts() == want + 1; }));
  ASSERT_TRUE(caller.press("ok.zip\r"));
  ASSERT_TRUE(caller.wait_until([&] { return caller.screen().find("bort") != caller.screen().rfind("bort"); }));
  t.key_to_menu("a");
  EXPECT_EQ(caller.received().find("Checking For Duplicate"), std::string::npos);
}

TEST(Refusals, UIsRefusedWhereTheAreaTakesNoUploadsAndWorksWithoutDsz) {
  transfer_door t;
  set_text(t.d.rec.use_dsz, "N");
  t.d.open_area(2, "No Uploads");
  harness::caller& caller = t.start();
  ASSERT_TRUE(caller.press("u"));  // area 1 takes uploads, though the menu shows no transfer letters
  ASSERT_TRUE(caller.wait_for("Enter Full Name Of File To UpLoad")) << caller.screen();
  ASSERT_TRUE(caller.press("x.zip\r"));
  ASSERT_TRUE(caller.wait_for("bort"));
  t.key_to_menu("a");
  door_test::change_area(caller, 2, "No Uploads");
  ASSERT_TRUE(caller.press("U"));
  ASSERT_TRUE(caller.wait_for("Sorry, Uploads Are NOT Allowed In This Area!")) << caller.screen();
  t.key_to_menu();
}

}  // namespace

// --- Transfers that survive a broken line, and uploads checked -----------------------------

namespace {

namespace fs = std::filesystem;

long long file_size_of(const std::string& path) {
  std::error_code ec;
  auto n = fs::file_size(path, ec);
  return ec ? -1 : static_cast<long long>(n);
}

// The size of the file a receive writes under folder (dsz's hidden receive folder), -1 while none.
long long receiving(const std::string& folder) {
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(folder, ec))
    if (e.is_regular_file(ec) && e.path().filename().string()[0] != '.') return static_cast<long long>(e.file_size(ec));
  return -1;
}

// The caller's program ended once the transfer is at half, and the caller hangs up: the
// door ends (velkt200(1): hung up).
void cut_at_half(transfer_door& t, pid_t program, const std::function<long long()>& arrived, long long size) {
  EXPECT_TRUE(harness::wait_until([&] { return arrived() >= size / 2; }, harness::kRunMs)) << arrived();
  ::kill(program, SIGKILL);
  t.c->take_back(program);
  t.c->hang_up();
  EXPECT_EQ(t.c->wait_exit(harness::kRunMs), 1);
}

// A download the caller's line broke at half comes again whole: a caller's rz that asks to
// resume gets the rest only (lrzsz's sz starts from the length the receiver reports), one
// that overwrites gets it all. dsz itself never offers to resume.
class DownloadResume : public ::testing::TestWithParam<route_row> {};

TEST_P(DownloadResume, ADownloadCutAtHalfComesAgainWholeResumedOrOverwritten) {
  const std::size_t size = std::size_t{16} << 20;
  const std::string content = payload(size, 51);
  struct row {
    const char* what;
    std::vector<std::string> receiver;
    double carried_most, carried_least;  // of the file's size, the second time
  };
  const row rows[] = {
      {"rz --resume", {"rz", "-q", "--resume"}, 0.6, 0.3},
      {"rz --overwrite", {"rz", "-q", "--overwrite"}, 1.2, 0.99},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    transfer_door t;
    t.d.line = GetParam().line;
    t.d.who.baud = 115200;  // 16 MiB in the caller's hour
    t.d.bbs.write("drive_c/R1/BIG.ZIP", content);
    t.start();
    t.queue({"big.zip"});
    ASSERT_TRUE(t.c->press("d"));
    ASSERT_TRUE(t.c->wait_for("Select Download Protocol"));
    t.c->clear_received();
    ASSERT_TRUE(t.c->press("z"));
    ASSERT_TRUE(t.c->wait_for_bytes(" Mins  "));
    pid_t rz = t.c->hand_over(harness::handed_program{{"rz", "-q"}, t.home, {}, false, false});
    cut_at_half(t, rz, [&] { return file_size_of(t.home + "/BIG.ZIP"); }, static_cast<long long>(size));
    ASSERT_LT(file_size_of(t.home + "/BIG.ZIP"), static_cast<long long>(size));
    EXPECT_EQ(t.d.log().find("DOWNLOADED"), std::string::npos);

    t.pause_after_runs();
    t.start();
    t.queue({"big.zip"});
    ASSERT_TRUE(t.c->press("d"));
    ASSERT_TRUE(t.c->wait_for("Select Download Protocol"));
    t.c->clear_received();
    EXPECT_EQ(t.download("z", r.receiver, kBigRunMs), 0) << t.c->handed_stderr();
    ASSERT_TRUE(t.c->wait_for_bytes(" Was Transferred.")) << t.c->screen();
    double carried = static_cast<double>(t.c->received().size()) / static_cast<double>(size);
    EXPECT_LE(carried, r.carried_most);
    EXPECT_GE(carried, r.carried_least);
    EXPECT_TRUE(t.home_file("BIG.ZIP") == content);
    EXPECT_NE(t.d.log().find("  FILE BIG.ZIP DOWNLOADED\r\n"), std::string::npos) << t.d.log();
    t.key_to_menu();
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, DownloadResume,
                         ::testing::Values(route_row{"socket", harness::line_kind::socket, false},
                                           route_row{"pty", harness::line_kind::pty, false}),
                         [](const ::testing::TestParamInfo<route_row>& info) { return std::string(info.param.name); });

// Starts a ZMODEM upload of home/up.bin as NEW.ZIP and cuts it at half by a hang-up.
void cut_upload(transfer_door& t, long long size) {
  t.start();
  harness::caller& caller = *t.c;
  ASSERT_NO_FATAL_FAILURE(door_test::offer_upload(caller, "new.zip", "Select Up Load Protocol"));
  caller.clear_received();
  ASSERT_TRUE(caller.press("z"));
  ASSERT_TRUE(caller.wait_for_bytes("Now.\n\r"));
  pid_t sz = caller.hand_over(harness::handed_program{{"sz", "-q", "--binary", "up.bin"}, t.home, {}, false, false});
  cut_at_half(t, sz, [&] { return receiving(t.d.bbs.path("drive_c/R1")); }, size);
  // dsz keeps the part as the door ends it.
  EXPECT_TRUE(harness::wait_until(
      [&] { return t.child_log().find("for the same caller to resume") != std::string::npos; }, harness::kRunMs))
      << t.child_log();
  EXPECT_EQ(t.d.log().find("UPLOADED"), std::string::npos);
}

// The bytes dsz said it resumed from, from the child log; 0 when it did not resume.
long long resumed_from(const std::string& child_log) {
  std::size_t at = child_log.rfind("resuming up.bin from the ");
  return at == std::string::npos ? 0 : std::stoll(child_log.substr(at + 25));
}

// The caller uploads NEW.ZIP again; back at the menu with the description given.
void upload_again(transfer_door& t, const std::vector<std::string>& sender) {
  t.start();
  upload(t, "z", sender);
  ASSERT_NO_FATAL_FAILURE(upload_received(t));
  ASSERT_TRUE(t.c->press(" "));
  ASSERT_TRUE(t.c->wait_for("Desciption For NEW.ZIP")) << t.c->screen();
  ASSERT_TRUE(t.c->press("sent twice\r"));
  ASSERT_TRUE(t.c->wait_for("Thank You For The Upload !"));
  t.key_to_menu();
}

// VELK_DEBUG: an upload cut by a hang-up is told by the kit and dsz in one file, a line an
// event, each with its time, pid and program; without the setting nothing is written.
TEST(Trace, AnUploadCutByAHangUpIsToldByTheKitAndDszInOneFile) {
  const std::size_t size = std::size_t{4} << 20;
  transfer_door t;
  t.d.bbs.write("home/up.bin", payload(size, 71));
  const std::string trace = t.d.bbs.path("trace.log");
  t.d.env.push_back("VELK_DEBUG=" + trace);
  ASSERT_NO_FATAL_FAILURE(cut_upload(t, static_cast<long long>(size)));
  std::string text = t.d.bbs.read("trace.log");
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
  }
  const std::regex line_form(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \d+ (kit|dsz): .+)");
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, line_form)) << line;
  auto told = [&](const char* who, const char* words) {
    for (const std::string& line : lines)
      if (line.find(std::string(" ") + who + ": ") != std::string::npos && line.find(words) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(told("kit", "call begins: drop file ")) << text;
  EXPECT_TRUE(told("kit", " started with the caller's line: ")) << text;
  EXPECT_TRUE(told("dsz", "started: port 1 rz ")) << text;
  EXPECT_TRUE(told("dsz", "lrzsz ")) << text;
  EXPECT_TRUE(told("dsz", "for the same caller to resume")) << text;
  EXPECT_TRUE(told("kit", "call ends: exit status 1")) << text;
  EXPECT_TRUE(told("kit", "call ended: exit status 1")) << text;

  transfer_door quiet;
  quiet.start();
  quiet.c->hang_up();
  EXPECT_EQ(quiet.c->wait_exit(), 1);
  EXPECT_FALSE(quiet.d.bbs.exists("trace.log"));
}

TEST(UploadResume, AnUploadCutAtHalfResumesForTheSameCallerAndIsListedOnce) {
  const std::size_t size = std::size_t{32} << 20;
  const std::string content = payload(size, 61);
  transfer_door t;
  t.pause_after_runs();
  t.d.bbs.write("home/up.bin", content);
  ASSERT_NO_FATAL_FAILURE(cut_upload(t, static_cast<long long>(size)));
  EXPECT_FALSE(t.d.bbs.exists("drive_c/R1/NEW.ZIP"));  // nothing of it in the area meanwhile
  EXPECT_FALSE(t.d.bbs.exists("drive_c/R1/DISK1.BBS"));

  ASSERT_NO_FATAL_FAILURE(upload_again(t, {"sz", "-q", "--binary", "--resume", "up.bin"}));
  const std::string got = t.d.bbs.read("drive_c/R1/NEW.ZIP");
  EXPECT_TRUE(got == content) << "received " << got.size() << " bytes of " << content.size() << ", the first unlike at byte "
                              << (std::mismatch(got.begin(), got.end(), content.begin(), content.end()).first - got.begin())
                              << ", resumed from " << resumed_from(t.child_log());
  EXPECT_EQ(t.d.bbs.read("drive_c/R1/DISK1.BBS"), "NEW.ZIP      [   0] Sent Twice\r\n");
  EXPECT_EQ(door_test::count_of(t.d.log(), "FILE NEW.ZIP UPLOADED"), 1u) << t.d.log();
  long long from = resumed_from(t.child_log());
  EXPECT_LE(static_cast<double>(size) - static_cast<double>(from), 0.6 * static_cast<double>(size)) << t.child_log();
  EXPECT_TRUE(fs::is_empty(t.d.bbs.path("drive_c/LOGS/KEPT")));  // nothing left to resume
}

// What one caller left is never another's, and another file of the name comes afresh.
TEST(UploadResume, AnotherCallerOrAnotherSizeGetsAFreshTransferOfItsOwnBytes) {
  const std::size_t size = std::size_t{4} << 20;
  struct row {
    const char* what;
    std::string caller;
    std::string content;  // what the second upload sends
    bool first_kept;      // the first caller's part stays after it
  };
  const row rows[] = {
      {"another caller, the same length, asking to resume", "Other Caller", payload(size, 72), true},
      {"the same caller, another length", "John Caller", payload(size + 5000, 73), false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    transfer_door t;
    t.pause_after_runs();
    t.d.bbs.write("home/up.bin", payload(size, 71));
    ASSERT_NO_FATAL_FAILURE(cut_upload(t, static_cast<long long>(size)));
    t.d.who.name = r.caller;
    t.d.bbs.write("home/up.bin", r.content);
    ASSERT_NO_FATAL_FAILURE(upload_again(t, {"sz", "-q", "--binary", "--resume", "up.bin"}));
    EXPECT_TRUE(t.d.bbs.read("drive_c/R1/NEW.ZIP") == r.content);
    EXPECT_EQ(resumed_from(t.child_log()), 0) << t.child_log();
    EXPECT_EQ(fs::is_empty(t.d.bbs.path("drive_c/LOGS/KEPT")), !r.first_kept);
  }
}

// A zip of two members, the second the given description file.
std::string zip_with(const transfer_door& t, const std::vector<test_archive::member>& members) {
  std::string path = t.d.bbs.path("home/up.bin");
  test_archive::write_archive(path, members, "zip");
  return t.d.bbs.read("home/up.bin");
}

// Uploads are read through before they are listed: a damaged archive, or one the sysop's
// checker refuses, is removed and told as incomplete, the sysop told why; the checker gets
// the file's path as its last word.
TEST(UploadCheck, ADamagedArchiveOrOneTheCheckerRefusesIsNotListed) {
  struct row {
    const char* what;
    const char* change;   // "crc": a byte of GAME.EXE's data turned; "implode": its method marked as PKZIP 1.x's
    std::string checker;  // a stand-in scanner's script body, "" for none
    bool taken;
    std::vector<std::string> sysop_says;
  };
  const row rows[] = {
      {"a whole zip, no checker", "", "", true, {}},
      {"an old zip, GAME.EXE imploded", "implode", "", true,
       {"the upload C:\\R1\\NEW.ZIP (", "was taken with members unchecked, in a compression method libarchive cannot decode: GAME.EXE"}},
      {"a zip failing its CRC", "crc", "", false, {"C:\\R1\\NEW.ZIP (", "was removed, not listed or logged", "it is damaged: its member GAME.EXE is damaged"}},
      {"the checker finds a virus", "", "echo \"scanning $2\"\necho \"$2: Win.Test.EICAR_HDB-1 FOUND\"\nexit 1\n", false,
       {"the checker VELK_UPLOAD_CHECK (", "refused it with status 1: ", "NEW.ZIP: Win.Test.EICAR_HDB-1 FOUND"}},
      {"the checker passes it", "", "echo \"$@\" > \"$VELK_TEST_ARGS\"\nexit 0\n", true, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    transfer_door t;
    t.pause_after_runs();
    std::string data = payload(30000, 81);
    std::string zip = zip_with(t, {{"GAME.EXE", data}, {"README.TXT", "read me"}});
    if (std::string(r.change) == "crc") zip[zip.find(data.substr(0, 64)) + 5000] ^= 0x5A;
    if (std::string(r.change) == "implode") zip[8] = zip[zip.find("PK\x01\x02") + 10] = 6;  // local and central
    if (*r.change != '\0') t.d.bbs.write("home/up.bin", zip);
    std::string args = t.d.bbs.path("checker.args");
    if (!r.checker.empty()) {
      std::string script = t.d.bbs.write("bin/scan", "#!/bin/sh\n" + r.checker);
      fs::permissions(script, fs::perms(0755));
      t.d.env.push_back("VELK_UPLOAD_CHECK=" + script + " --no-summary");
      t.d.env.push_back("VELK_TEST_ARGS=" + args);
    }
    harness::caller& caller = t.start();
    upload(t, "z", {"sz", "-q", "up.bin"});
    if (r.taken) {
      ASSERT_NO_FATAL_FAILURE(upload_received(t));
      EXPECT_TRUE(t.d.bbs.read("drive_c/R1/NEW.ZIP") == zip);
      if (!r.checker.empty()) {
        EXPECT_EQ(t.d.bbs.read("checker.args"), "--no-summary " + t.d.bbs.path("drive_c/R1/NEW.ZIP") + "\n");
      }
      std::string said = caller.stderr_text();
      EXPECT_EQ(said.find("was taken with members unchecked") == std::string::npos, r.sysop_says.empty()) << said;
      for (const std::string& s : r.sysop_says) EXPECT_NE(said.find(s), std::string::npos) << s << "\n" << said;
      continue;
    }
    ASSERT_TRUE(caller.wait_for_bytes(" Transfer Was Incomplete.", 20000)) << caller.screen();
    EXPECT_NE(caller.received_text().find("NEW.ZIP Transfer Was Incomplete."), std::string::npos) << caller.received_text();
    ASSERT_TRUE(caller.press(" "));
    ASSERT_TRUE(caller.wait_for(kMenu)) << caller.screen();
    EXPECT_FALSE(t.d.bbs.exists("drive_c/R1/NEW.ZIP"));
    EXPECT_FALSE(t.d.bbs.exists("drive_c/R1/DISK1.BBS"));
    EXPECT_EQ(t.d.log().find("UPLOADED"), std::string::npos) << t.d.log();
    EXPECT_EQ(caller.received().find("Desciption"), std::string::npos);
    std::string said = caller.stderr_text();
    for (const std::string& s : r.sysop_says) EXPECT_NE(said.find(s), std::string::npos) << s << "\n" << said;
  }
}

// With VELK_UPLOAD_DIZ=1 the description the archive carries is the listing's, shown to the
// caller instead of the question: the first line on the file's line, the others under it
// from the description's column, as the archive gives them.
TEST(UploadDescription, FileIdDizIsShownAndListedInsteadOfAsked) {
  transfer_door t;
  t.pause_after_runs();
  t.d.env.push_back("VELK_UPLOAD_DIZ=1");
  zip_with(t, {{"GAME.EXE", payload(20000, 91)},
               {"FILE_ID.DIZ", "Great game\r\n  for two players\r\n\x1b[2Jno escapes\r\n" + std::string(60, '=') + "\r\n"}});
  harness::caller& caller = t.start();
  upload(t, "z", {"sz", "-q", "up.bin"});
  ASSERT_NO_FATAL_FAILURE(upload_received(t));
  ASSERT_TRUE(caller.press("  "));  // the second typed ahead: it passes no screen by
  ASSERT_TRUE(caller.wait_for("Thank You For The Upload !")) << caller.screen();
  ASSERT_TRUE(caller.wait_reading());
  std::string s = caller.screen();
  EXPECT_EQ(s.find(kMenu), std::string::npos) << s;
  EXPECT_NE(caller.received_text().find(std::string(45, '=') + "\n\r Thank You For The Upload !"), std::string::npos)
      << caller.received_text();
  EXPECT_NE(s.find("The Description Of NEW.ZIP From Its FILE_ID.DIZ:"), std::string::npos) << s;
  EXPECT_NE(s.find(" Great game"), std::string::npos) << s;
  EXPECT_NE(s.find("   for two players"), std::string::npos) << s;
  EXPECT_EQ(s.find("Desciption"), std::string::npos) << s;
  t.key_to_menu();
  const std::string blanks(20, ' ');
  EXPECT_EQ(t.d.bbs.read("drive_c/R1/DISK1.BBS"), "NEW.ZIP      [   0] Great game\r\n" + blanks + "  for two players\r\n" + blanks +
                                                      "no escapes\r\n" + blanks + std::string(45, '=') + "\r\n");
  EXPECT_NE(t.d.log().find("  FILE NEW.ZIP UPLOADED\r\n"), std::string::npos) << t.d.log();
}

TEST(UploadDescription, WithoutFileIdDizTheCallerIsAskedAsEver) {
  transfer_door t;
  t.pause_after_runs();
  t.d.env.push_back("VELK_UPLOAD_DIZ=1");
  zip_with(t, {{"GAME.EXE", payload(20000, 92)}});
  harness::caller& caller = t.start();
  upload(t, "z", {"sz", "-q", "up.bin"});
  ASSERT_NO_FATAL_FAILURE(upload_received(t));
  ASSERT_TRUE(caller.press(" "));
  ASSERT_TRUE(caller.wait_for("Now Enter A One Line Desciption For NEW.ZIP")) << caller.screen();
  ASSERT_TRUE(caller.press("typed\r"));
  ASSERT_TRUE(caller.wait_for("Thank You For The Upload !"));
  t.key_to_menu();
  EXPECT_EQ(t.d.bbs.read("drive_c/R1/DISK1.BBS"), "NEW.ZIP      [   0] Typed\r\n");
}

}  // namespace

namespace {

// The caller's own terminal program stalls midway (lrzsz's sz stopped by a signal, at the
// test's SIGUSR1) and, in the first row, its caller cancels with Ctrl-X eight times: the
// door is back at once, the silence limit off so that only the cancel can end it; in the
// second, nothing more comes and the silence limit ends it. What arrived is kept.
TEST(UploadGivenUp, ACallerWhoCancelsOrFallsSilentIsLetGoAndTheArrivedPartKept) {
  struct row {
    const char* what;
    const char* idle;    // VELK_UPLOAD_IDLE_SECONDS
    const char* words;   // what the program sends once sz is stopped
  };
  const row rows[] = {
      {"Ctrl-X eight times", "0", "\\030\\030\\030\\030\\030\\030\\030\\030\\010\\010\\010\\010\\010\\010\\010\\010"},
      {"nothing more", "1", ""},
  };
  const std::size_t size = std::size_t{8} << 20;
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    transfer_door t;
    t.d.env.push_back(std::string("VELK_UPLOAD_IDLE_SECONDS=") + r.idle);
    t.d.bbs.write("home/up.bin", payload(size, 101));
    t.start();
    harness::caller& caller = *t.c;
    ASSERT_NO_FATAL_FAILURE(door_test::offer_upload(caller, "new.zip", "Select Up Load Protocol"));
    caller.clear_received();
    ASSERT_TRUE(caller.press("z"));
    ASSERT_TRUE(caller.wait_for_bytes("Now.\n\r"));
    // (A job in the background reads /dev/null unless told otherwise: sz gets the line.)
    const std::string script = "exec 3<&0\nsz -q --binary up.bin <&3 3<&- & pid=$!\n"
                               "trap 'kill -STOP $pid; printf \"" + std::string(r.words) + "\"' USR1\n"
                               "while kill -0 $pid 2>/dev/null; do wait $pid; done\n";
    pid_t program = caller.hand_over(harness::handed_program{{"/bin/sh", "-c", script}, t.home, {}, false, false});
    ASSERT_TRUE(harness::wait_until(
        [&] { return receiving(t.d.bbs.path("drive_c/R1")) >= static_cast<long long>(size / 2); }, harness::kRunMs));
    ::kill(program, SIGUSR1);
    ASSERT_TRUE(harness::wait_until(
        [&] { return t.child_log().find("did not go through") != std::string::npos; }, harness::kRunMs))
        << t.child_log();
    ::kill(-program, SIGKILL);
    caller.take_back(program);
    ASSERT_TRUE(caller.wait_for("NEW.ZIP Transfer Was Incomplete.", harness::kRunMs)) << caller.screen();
    EXPECT_NE(t.child_log().find(r.idle[0] == '0' ? "the caller cancelled it" : "fell silent"), std::string::npos) << t.child_log();
    EXPECT_FALSE(t.d.bbs.exists("drive_c/R1/NEW.ZIP"));
    EXPECT_FALSE(fs::is_empty(t.d.bbs.path("drive_c/LOGS/KEPT")));
    EXPECT_EQ(t.d.log().find("UPLOADED"), std::string::npos) << t.d.log();
  }
}

}  // namespace
