// Downloads and uploads as a caller meets them: real lrzsz on the caller's side of the
// line, the door's own dsz on the other; the files that arrive, the screens, the activity
// log, the download queue afterwards and the disk listing.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "door_fixture.h"

namespace {

using door_test::door_bbs;
using door_test::u;

const std::string kMenu = "CURRENT FILE AREA:";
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

// The caller's program that gives up at once: ZMODEM's cancel, eight CANs and as many
// backspaces, as lrzsz sends it on Ctrl-X.
const std::vector<std::string> kCancel = {"/bin/sh", "-c", "printf '\\030\\030\\030\\030\\030\\030\\030\\030\\010\\010\\010\\010\\010\\010\\010\\010'"};

class Transfers : public ::testing::Test {
 protected:
  void SetUp() override {
    d.open_area(1, "Area One", kListing);
    set_text(d.rec.uploads[0], "Y");
    home = d.bbs.make_dir("home");
  }

  harness::caller& start() {
    c = &d.start_in_area(1);
    return *c;
  }

  // Queues files by name with menu I; three fill the queue.
  void queue(const std::vector<std::string>& names) {
    c->clear_received();
    c->type("i");
    for (std::size_t k = 0; k < names.size(); ++k) {
      ASSERT_TRUE(c->wait_for_bytes("Add To Down Load Que: ")) << c->screen();
      c->clear_received();
      c->type(names[k] + "\r");
      if (k == 2) {
        ASSERT_TRUE(c->wait_for("Que Is Full")) << c->screen();
        c->type(" ");
      } else {
        ASSERT_TRUE(c->wait_for_bytes("Add Another File")) << c->screen();
        c->clear_received();
        c->type(k + 1 < names.size() ? "y" : "n");
      }
    }
    ASSERT_TRUE(c->wait_for(kMenu));
  }

  // Types the key that starts a transfer, waits for what the door says last before dsz
  // runs, and hands the line to the caller's program; its exit status once it is done.
  std::optional<int> run(const std::string& key, const std::string& last_text, const std::vector<std::string>& program) {
    c->clear_received();
    c->type(key);
    if (!c->wait_for_bytes(last_text)) {
      ADD_FAILURE() << "no \"" << last_text << "\" before the transfer:\n" << c->screen();
      return std::nullopt;
    }
    pid_t p = c->hand_over(program, home);
    std::optional<int> status = c->take_back(p, 20000);
    return status;
  }
  std::optional<int> download(const std::string& key, const std::vector<std::string>& program) {
    return run(key, " Mins  ", program);
  }

  // The download queue as V shows it.
  std::string shown_queue() {
    c->type("v");
    EXPECT_TRUE(c->wait_for("Any Key To Continue"));
    std::string s = c->screen();
    c->type(" ");
    EXPECT_TRUE(c->wait_for(kMenu));
    return s;
  }

  std::string home_file(const std::string& name) { return d.bbs.read("home/" + name); }

  door_bbs d;
  harness::caller* c = nullptr;
  std::string home;  // the caller's folder, where lrzsz works
};

TEST_F(Transfers, ZmodemBatchOfThreeArrivesWithItsLogLinesAndEmptiesTheQueue) {
  const std::string a = payload(30000, 1), b = payload(20000, 2), cc = payload(1, 3);
  d.bbs.write("drive_c/R1/A.ZIP", a);
  d.bbs.write("drive_c/R1/B.ZIP", b);
  d.bbs.write("drive_c/R1/C.ZIP", cc);
  start();
  queue({"a.zip", "b.zip", "c.zip"});
  c->clear_received();
  c->type("d");
  ASSERT_TRUE(c->wait_for("Select Download Protocol"));
  EXPECT_EQ(c->row(3), " Estimated Down Load Time 1 mins.");
  EXPECT_EQ(c->row(9), " [ Y ] Ymodem (batch)");
  EXPECT_EQ(c->at(3, 1 + static_cast<int>(c->row(3).find("mins."))).attribute, 0x0F);  // white after the queue's estimate
  EXPECT_EQ(download("z", {"rz", "-q"}), 0) << c->handed_stderr();
  ASSERT_TRUE(c->wait_for("Were Transferred.")) << c->screen();
  EXPECT_NE(c->screen().find("Beginning Transfer Of 3 Files A.ZIP B.ZIP C.ZIP"), std::string::npos) << c->screen();
  EXPECT_NE(c->screen().find("Estimated Transfer Time 001 Mins"), std::string::npos) << c->screen();
  EXPECT_NE(c->screen().find("A.ZIP B.ZIP C.ZIP Were Transferred."), std::string::npos) << c->screen();
  EXPECT_EQ(c->screen().find("Incomplete"), std::string::npos);
  c->type(" ");
  ASSERT_TRUE(c->wait_for(kMenu));
  EXPECT_TRUE(home_file("A.ZIP") == a);
  EXPECT_TRUE(home_file("B.ZIP") == b);
  EXPECT_TRUE(home_file("C.ZIP") == cc);
  std::string log = d.log();
  for (const char* n : {"A.ZIP", "B.ZIP", "C.ZIP"})
    EXPECT_NE(log.find(std::string("  FILE ") + n + " DOWNLOADED\r\n"), std::string::npos) << log;
  EXPECT_NE(c->stderr_text().find("dsz port 1 sz C:\\R1\\A.ZIP C:\\R1\\B.ZIP C:\\R1\\C.ZIP"), std::string::npos)
      << c->stderr_text();
  EXPECT_EQ(shown_queue().find("File Name:"), std::string::npos);
}

}  // namespace
