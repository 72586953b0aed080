// The door on its web page, in a real headless Chromium: the page calls by itself and shows
// the title within a second of opening, keys typed on it choose an area, list, tag and
// restore, ZMODEM downloads land in the browser's download folder byte for byte as the
// volume holds them, an upload from the page arrives whole and is listed, eight pages call
// at once, and a closed tab is a hang-up whose door ends within two seconds. A screenshot
// of the main menu is kept in the build's test-artefacts folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "browser.h"
#include "caller_harness.h"
#include "demo_fixture.h"
#include "test_archive.h"

namespace {

namespace fs = std::filesystem;
using demo_test::demo_tree;
using demo_test::listening;
using web_test::browser;
using web_test::json;
using web_test::page_call;

// A file that has every byte value, long runs of 0xFF, the bytes ZMODEM escapes (ZDLE,
// XON and XOFF with and without bit 7, CR after "@") and a ZMODEM header of its own.
std::string every_byte() {
  std::string data;
  for (int round = 0; round < 64; ++round) {
    for (int b = 0; b < 256; ++b) data += static_cast<char>(b);
    data += std::string(512, '\xFF');
    data += "\x18\x11\x13\x91\x93@\r@\x8D\r\n\x18\x18\x18\x18\x18";
    data += "rz\r**\x18" "B00000000000000\r\x8A\x11";
    data += std::string(256, '\0');
  }
  return data;
}

// The demo BBS with two more files on the first area's tape volume, listed first on its
// listing's first page.
struct web_board {
  web_board() {
    const std::string listing = t.host(std::string(t.rec.area_path[0]) + t.rec.odd_bbs[0]);
    auto volumes = demo_test::volume_table(t.bbs.read("TAPES/volumes"));
    fs::path volume = t.bbs.path("TAPES/" + volumes[t.rec.volumn_number[0]].archive);
    std::vector<test_archive::member> members;
    for (auto& [name, data] : demo_test::archive_members(volume)) members.emplace_back(name, data);
    members.emplace_back("FFBYTES.BIN", ff_bytes);
    members.emplace_back("BIGFILE.BIN", big);
    test_archive::write_archive(volume, members, "ustar");

    std::vector<std::string> lines = demo_test::dos_lines(t.bbs.read(fs::relative(listing, t.bbs.root()).string()));
    auto first_file = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
      return !l.empty() && static_cast<unsigned char>(l[0]) > 0x20 && static_cast<unsigned char>(l[0]) < 0x7F;
    });
    first_file = lines.insert(first_file, "BIGFILE.BIN   3145728  01-04-26  A BIG ONE - some MiB of noise");
    lines.insert(first_file, "FFBYTES.BIN     65536  01-04-26  EVERY BYTE - all 256 values, 0xFF runs");
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    t.bbs.write(fs::relative(listing, t.bbs.root()).string(), text);
  }

  demo_tree t;
  const std::string ff_bytes = every_byte();
  const std::string big = test_archive::binary_data(3u << 20, 7);
};

// The listener with the page, for the demo's settings (the door's pause after a transfer
// scaled down, not away, as for a caller's rz).
listening web_listener(demo_tree& t, std::vector<std::string> more = {}) {
  std::vector<std::string> args{"--web", "0"};
  args.insert(args.end(), more.begin(), more.end());
  args.push_back(VELKT200_PATH);
  return listening(t, args);
}

#define SKIP_WITHOUT_CHROMIUM()                                                                          \
  if (web_test::chromium_path().empty())                                                                \
  GTEST_SKIP() << "no Chromium here (install Debian's chromium, or name it in VELK_CHROMIUM): the browser " \
                  "tests are skipped"

std::string artefact(const std::string& name) {
  fs::create_directories(VELK_ARTEFACT_DIR);
  return std::string(VELK_ARTEFACT_DIR) + "/" + name;
}

pid_t door_of(listening& l, std::size_t nth) {
  std::vector<pid_t> doors;
  l.process->wait_until([&] {
    doors = l.doors();
    return doors.size() > nth;
  });
  return doors.size() > nth ? doors[nth] : -1;
}

TEST(WebCall, TheTitleByItselfThenKeysTagRestoreAndZmodemDownloadsLandByteForByte) {
  SKIP_WITHOUT_CHROMIUM();
  web_board board;
  demo_tree& t = board.t;
  std::string downloads = t.bbs.make_dir("downloads");
  listening l = web_listener(t);
  ASSERT_GT(l.port, 0);
  browser b(downloads);
  ASSERT_EQ(b.error(), "");
  page_call call(b, "a");
  ASSERT_TRUE(call.open(l.port)) << call.said();
  // No key and no click: the page calls and the title comes.
  ASSERT_TRUE(call.wait_for("Any Key To Continue")) << call.said() << l.said();
  // Within a second of the page's opening, as a caller expects of a page.
  json title = call.ask({{"op", "title_ms"}, {"ms", 10000}}, 10000);
  ASSERT_TRUE(title.value("ok", false)) << title.dump();
  EXPECT_LE(title.value("from_navigation_ms", 1e9), harness::patient(1000)) << title.dump();
  call.door_is(door_of(l, 0));
  ASSERT_TRUE(call.steps({{" ", "CHOOSE AREA:"},
                          {"1\r", "CURRENT FILE AREA: " + std::string(t.rec.area_name[0])},
                          {"L", "Continue Listing [Y/n] Or [T]ag Files"}}))
      << call.said();
  char ff = call.letter_of("FFBYTES\\.BIN"), bigger = call.letter_of("BIGFILE\\.BIN");
  ASSERT_NE(ff, 0) << call.screen();
  ASSERT_NE(bigger, 0) << call.screen();
  EXPECT_NE(call.screen().find("FFBYTES.BIN " + harness::utf8("\xB3") + "TAPE"), std::string::npos) << call.screen();
  ASSERT_TRUE(call.press("t"));
  for (auto [letter, name] : {std::pair{ff, "FFBYTES.BIN"}, std::pair{bigger, "BIGFILE.BIN"}}) {
    ASSERT_TRUE(call.wait_for("Type Letter Of File To TAG :")) << call.said();
    ASSERT_TRUE(call.press(std::string(1, letter)));
    // The name in its column of twelve.
    ASSERT_TRUE(call.wait_for(std::string(name) + "  Was Added To Restore Que")) << call.said();
    ASSERT_TRUE(call.press(" "));
  }
  ASSERT_TRUE(call.steps({{"\r", "Continue Listing ["},
                          {"n", "[ENTER] To Continue Or [T]ag Files"},
                          {"\r", "CURRENT FILE AREA:"}}))
      << call.said();
  // TAPE restores from the volume, in order, as the queue holds them.
  ASSERT_TRUE(call.steps({{"R", "2 Files Have Been Restored And Ready For Download"}}, 60000)) << call.said();
  ASSERT_TRUE(call.steps({{" ", "Select Download Protocol"}})) << call.said();
  ASSERT_TRUE(call.press("z"));
  // The batch, each file saved by the browser as it comes whole.
  std::vector<std::string> got;
  for (int i = 0; i < 2; ++i) {
    json d = b.ask({{"op", "download"}, {"ms", 60000}}, 60000);
    ASSERT_TRUE(d.value("ok", false)) << d.dump() << call.screen();
    got.push_back(d.value("name", std::string()));
    std::string path = d.value("path", std::string());
    const std::string& want = got.back() == "FFBYTES.BIN" ? board.ff_bytes : board.big;
    EXPECT_TRUE(t.bbs.read(fs::relative(path, t.bbs.root()).string()) == want) << got.back();
  }
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"BIGFILE.BIN", "FFBYTES.BIN"}));
  // zmodem.js as published logs every piece it takes in, which made downloads three times
  // slower: the page keeps its console quiet.
  json logged = call.ask({{"op", "logged"}});
  EXPECT_EQ(logged.value("count", -1), 0) << logged.dump();
  ASSERT_TRUE(call.wait_for("FFBYTES.BIN BIGFILE.BIN Were Transferred.", 30000)) << call.said();
  // The transfer's opening bytes never reach the screen.
  EXPECT_EQ(call.screen().find("B00000000000000"), std::string::npos) << call.screen();
  ASSERT_TRUE(call.press(" "));
  ASSERT_TRUE(call.wait_for("CURRENT FILE AREA:")) << call.said();
  ASSERT_TRUE(call.press("Q"));
  ASSERT_TRUE(call.wait_for("Back at VELK Demo BBS", 10000)) << call.said();
  EXPECT_TRUE(l.says("node 1: [0-9.:]+: the caller quit \\(status 12\\)")) << l.said();
  std::string log = t.bbs.read(t.host_relative(std::string(t.rec.log_path) + t.rec.log_name));
  for (const char* entry : {"  FILE FFBYTES.BIN RESTORED", "  FILE BIGFILE.BIN RESTORED", "  FILE FFBYTES.BIN DOWNLOADED",
                            "  FILE BIGFILE.BIN DOWNLOADED"})
    EXPECT_NE(log.find(entry), std::string::npos) << entry << "\n" << log;
  ::kill(l.process->pid(), SIGINT);
  EXPECT_EQ(l.process->wait_exit(), 0) << l.said();
}

TEST(WebCall, AnUploadFromThePageArrivesWholeAndIsListed) {
  SKIP_WITHOUT_CHROMIUM();
  demo_tree t;
  const std::string content = every_byte() + test_archive::binary_data(200000, 3);
  std::string sent = t.bbs.write("home/sent.bin", content);
  listening l = web_listener(t);
  ASSERT_GT(l.port, 0);
  browser b(t.bbs.make_dir("downloads"));
  ASSERT_EQ(b.error(), "");
  page_call call(b, "a");
  ASSERT_TRUE(call.open(l.port)) << call.said();
  ASSERT_TRUE(call.wait_for("Any Key To Continue")) << call.said();
  call.door_is(door_of(l, 0));
  // The second area takes uploads.
  ASSERT_TRUE(call.steps({{" ", "CHOOSE AREA:"}, {"2\r", "CURRENT FILE AREA: " + std::string(t.rec.area_name[1])}}))
      << call.said();
  // The main menu as the browser draws it, in the area the README shows.
  EXPECT_TRUE(call.ask({{"op", "shot"}, {"path", artefact("web-main-menu.png")}}).value("ok", false));
  ASSERT_TRUE(call.steps({{"U", "Enter Full Name Of File To UpLoad"},
                          {"webup.bin\r", "bort"},
                          {"y", "Select Up Load Protocol"}}))
      << call.said();
  ASSERT_TRUE(call.press("z"));
  // The page asks for the file; the caller picks it.
  json up = call.ask({{"op", "upload"}, {"file", sent}, {"ms", 60000}}, 60000);
  ASSERT_TRUE(up.value("ok", false)) << up.dump() << call.screen();
  EXPECT_NE(up.value("status", std::string()).find("sent.bin sent ("), std::string::npos) << up.dump();
  // The picker opened by itself, the key that chose ZMODEM a moment ago being the caller's.
  EXPECT_TRUE(up.value("picker", false)) << up.dump();
  ASSERT_TRUE(call.wait_for("Was Transfered Without Error.", 30000)) << call.said();
  ASSERT_TRUE(call.press(" "));
  ASSERT_TRUE(call.wait_for("Now Enter A One Line Desciption For WEBUP.BIN")) << call.said();
  ASSERT_TRUE(call.press("sent from a browser\r"));
  ASSERT_TRUE(call.wait_for("Thank You For The Upload !")) << call.said();
  std::string folder = t.host_relative(t.rec.rest_path[1]);
  EXPECT_TRUE(t.bbs.read(folder + "WEBUP.BIN") == content);
  std::string listing = t.bbs.read(folder + t.rec.write_bbs[1]);
  EXPECT_NE(listing.find("WEBUP.BIN    [   0] Sent From A Browser\r\n"), std::string::npos) << listing;
  // The listener stops with the call open: the page is told, and the call ends cleanly.
  ::kill(l.process->pid(), SIGINT);
  EXPECT_TRUE(call.wait_for("VELK Demo BBS is closing down now. Good bye!")) << call.said();
  EXPECT_TRUE(call.ask({{"op", "wait_status"}, {"text", "The call has ended."}, {"ms", 10000}}, 10000).value("ok", false))
      << call.status();
  EXPECT_EQ(l.process->wait_exit(), 0) << l.said();
  EXPECT_TRUE(l.says("ended at shut-down \\(status 1\\)")) << l.said();
}

TEST(WebCall, EightPagesAtOnceEachItsOwnNodeAClosedTabIsAHangUp) {
  SKIP_WITHOUT_CHROMIUM();
  demo_tree t;
  listening l = web_listener(t);
  ASSERT_GT(l.port, 0);
  browser b(t.bbs.make_dir("downloads"));
  ASSERT_EQ(b.error(), "");
  std::vector<page_call> calls;
  for (int i = 0; i < 8; ++i) calls.emplace_back(b, "tab" + std::to_string(i));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    ASSERT_TRUE(calls[i].open(l.port)) << calls[i].said();
    ASSERT_TRUE(calls[i].wait_for("Any Key To Continue")) << calls[i].said() << l.said();
    calls[i].door_is(door_of(l, i));
  }
  // Each page is its own call: a key on one moves that door only.
  for (std::size_t i = 0; i < calls.size(); i += 2) ASSERT_TRUE(calls[i].press(" "));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    std::string s = calls[i].screen();
    bool moved = s.find("CHOOSE AREA:") != std::string::npos || calls[i].wait_for("CHOOSE AREA:", i % 2 ? 1 : 10000);
    EXPECT_EQ(moved, i % 2 == 0) << i << "\n" << s;
  }
  for (int node = 1; node <= 8; ++node) {
    EXPECT_EQ(demo_test::dos_lines(t.bbs.read("node" + std::to_string(node) + "/DOOR32.SYS"))[5],
              "Web Caller " + std::to_string(node));
  }
  // A ninth page is told all lines are busy, and no door starts for it.
  page_call ninth(b, "ninth");
  ASSERT_TRUE(ninth.open(l.port)) << ninth.said();
  EXPECT_TRUE(ninth.wait_for("are busy. Please call again")) << ninth.said();
  EXPECT_TRUE(b.ask({{"op", "wait_status"}, {"tab", "ninth"}, {"text", "The call has ended"}, {"ms", 10000}}, 10000)
                  .value("ok", false));
  EXPECT_EQ(l.doors().size(), 8u) << l.said();

  std::vector<pid_t> doors = l.doors();
  // Each closed tab's door has ended, and the listener says so, within two seconds.
  for (std::size_t i = 0; i < calls.size(); ++i) {
    auto closed = std::chrono::steady_clock::now();
    ASSERT_TRUE(calls[i].ask({{"op", "close"}}).value("ok", false));
    EXPECT_TRUE(l.says("node " + std::to_string(i + 1) + ": [0-9.:]+: the caller hung up \\(status 1\\)")) << l.said();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed).count();
    EXPECT_LE(ms, harness::patient(2000)) << "tab " << i << "\n" << l.said();
  }
  harness::caller& listener = *l.process;
  for (pid_t door : doors) EXPECT_TRUE(listener.wait_until([&] { return ::kill(door, 0) != 0; })) << door;
  ::kill(l.process->pid(), SIGINT);
  EXPECT_EQ(l.process->wait_exit(), 0) << l.said();
}

}  // namespace
