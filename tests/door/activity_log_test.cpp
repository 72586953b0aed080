/*
 * Checks the text the door's log functions append to VELK1.LOG. The fixture points the
 * configuration record at a temporary tree and sets the caller's name, both of them globals the
 * log functions take their input from. Each test then calls those functions in the order a session
 * would, reads the file back as raw bytes and compares it. The last test needs no log and looks
 * only at the time and date texts.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>

#include "door.h"
#include "temp_tree.h"

namespace {

namespace fs = std::filesystem;

class ActivityLog : public ::testing::Test {
 protected:
  // Must stand before dir, since members are initialised in declaration order and dir takes its
  // value from the tree.
  harness::temp_tree tree{"log"};
  fs::path dir = tree.root();
  void SetUp() override {
    fs::create_directories(dir / "logs");
    set_defaults(file);
    // The trailing slash is needed: the log's name is appended to this path as it stands.
    set_text(file.log_path, ((dir / "logs").string() + "/").c_str());
    set_text(UserName, "JANE CALLER");
  }
  // A file that is not there reads as an empty string, so a missing log shows up as a failed
  // comparison.
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(ActivityLog, CallHeaderEntryAndExitLinesInDosText) {
  UpdateLogOn();
  UpdateRLog("GAME.ZIP");
  UpdateULog("NEW.ZIP");
  UpdateLogOff();
  std::string log = read(dir / "logs" / "VELK1.LOG");
  // The hour is padded with a blank, not a zero, so both " 9:05:07" and "12:05:07" match.
  const std::string t = "[ 12][0-9]:[0-5][0-9]:[0-5][0-9]";
  const std::regex expected(
      "\r\n----------  (SUN|MON|TUE|WED|THU|FRI|SAT) [0-3][0-9] "
      "(JAN|FEB|MAR|APR|MAY|JUN|JUL|AUG|SEP|OCT|NOV|DEC) [0-9][0-9] VELK-TAPE 2\\.00\r\n"
      "> " + t + "  JANE CALLER ENTERED VELK TAPE DRIVE DOOR\r\n"
      "> " + t + "  FILE GAME\\.ZIP RESTORED\r\n"
      "> " + t + "  FILE NEW\\.ZIP UPLOADED\r\n"
      "> " + t + "  JANE CALLER EXITED VELK TAPE DRIVE DOOR\r\n"
      "> " + t + "  [^\r\n]+\r\n");
  // regex_match must consume the whole log, so a stray or repeated line fails too.
  EXPECT_TRUE(std::regex_match(log, expected)) << log;
}

// A caller's name from the drop file and a file's name from a listing hold what they
// hold: each control byte is written out, so cat of the log never clears the sysop's
// screen; every printable byte stays, CP437's included.
TEST_F(ActivityLog, ControlBytesOfNamesAreWrittenOutAndTheRestKept) {
  set_text(UserName, "EVIL\x1B[2J\x07NAME\tX\x7F \x8E@~");
  UpdateLogOn();
  UpdateRLog("GA\x1BME.ZIP");
  UpdateDLog2("ONE\x01.ZIP", "TWO.ZIP");
  UpdateULog("N\x1A.ZIP");
  UpdateLogOff();
  std::string log = read(dir / "logs" / "VELK1.LOG");
  for (const char* line : {"  EVIL\\x1B[2J\\x07NAME\\x09X\\x7F \x8E@~ ENTERED VELK TAPE DRIVE DOOR\r\n",
                           "  FILE GA\\x1BME.ZIP RESTORED\r\n", "  FILE ONE\\x01.ZIP DOWNLOADED\r\n",
                           "  FILE TWO.ZIP DOWNLOADED\r\n", "  FILE N\\x1A.ZIP UPLOADED\r\n",
                           "  EVIL\\x1B[2J\\x07NAME\\x09X\\x7F \x8E@~ EXITED VELK TAPE DRIVE DOOR\r\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  for (char c : log) {
    // Where char is signed, 0x8E would compare as -114 and count as a control byte without this
    // cast.
    auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte >= 0x20 || c == '\r' || c == '\n') << "control byte " << int(byte) << " in the log";
  }
}

TEST_F(ActivityLog, BatchDownloadsShareOneTimeInQueueOrder) {
  UpdateDLog3("ONE.ZIP", "TWO.ZIP", "THREE.ZIP");
  UpdateDLog2("FOUR.ZIP", "FIVE.ZIP");
  UpdateDLog("SIX.ZIP");
  std::string log = read(dir / "logs" / "VELK1.LOG");
  // With no log-on header the file opens with "> ", so the eight characters of the first time
  // start at offset 2.
  std::string time = log.substr(2, 8);
  std::string lines;
  for (const char* n : {"ONE.ZIP", "TWO.ZIP", "THREE.ZIP"}) lines += "> " + time + "  FILE " + n + " DOWNLOADED\r\n";
  EXPECT_EQ(log.substr(0, lines.size()), lines);
  EXPECT_NE(log.find("FILE FIVE.ZIP DOWNLOADED\r\n> "), std::string::npos);
  // "SIX.ZIP DOWNLOADED" and its CR LF make 18 + 2 = 20 characters.
  EXPECT_EQ(log.substr(log.size() - 20), "SIX.ZIP DOWNLOADED\r\n");
}

TEST_F(ActivityLog, PathWithoutBackslashJoinsTheNamesDirectly) {
  set_text(file.log_path, (dir / "logs").string().c_str());
  UpdateRLog("GAME.ZIP");
  EXPECT_FALSE(fs::exists(dir / "logs" / "VELK1.LOG"));
  EXPECT_TRUE(fs::exists(dir / "logsVELK1.LOG"));
}

TEST_F(ActivityLog, MissingFolderIsSkippedQuietly) {
  // Joining an empty last part gives the path its trailing slash.
  set_text(file.log_path, (dir / "nowhere" / "").string().c_str());
  UpdateLogOn();
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

// Run with the clock set to 09:05:07 on Sunday 5 July 2026 (see CMakeLists.txt).
TEST(ActivityLogClock, TimeAndDateTexts) {
  if (std::getenv("FAKETIME") == nullptr) GTEST_SKIP() << "needs libfaketime";
  char t[12];
  TimeDate(t);
  EXPECT_STREQ(t, " 9:05:07");
  char d[16];
  DateMon(d);
  EXPECT_STREQ(d, "SUN 05 JUL 26");
}

}  // namespace
