// The transfer rules against the scripted kit: the DSZ command lines, the estimate, the
// upload names, the capitalisation, how a DSZ run is judged from its own log, and what the
// download and upload entries make of the verdict.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <fstream>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "door.h"
#include "dsz_log.h"
#include "fake_kit.h"
#include "doorkit/opendoor.h"
#include "proper_name.h"
#include "temp_tree.h"

namespace {

namespace fs = std::filesystem;

// Builds command lines only; nothing is run here. One dsz_command carries the line in three forms
// that must agree: text for reading, words for running, and paths, the file arguments alone,
// against which the run is judged later. The port is stored from 0 and written from 1, so 0 gives
// "port 1" and 3 gives "port 4".
TEST(DszLines, EachLineAsItsTableWithThePortCountedFromOne) {
  const std::vector<dsz_file> three = {{"C:\\R1\\", "A.ZIP"}, {"D:\\R2\\", "B.ZIP"}, {"C:\\R1\\", "C.ZIP"}};
  using words = std::vector<std::string>;
  const std::string a = "C:\\R1\\A.ZIP", b = "D:\\R2\\B.ZIP", c3 = "C:\\R1\\C.ZIP";
  struct row {
    char protocol;
    std::size_t files;
    int8_t port;
    // At 126 the written port is 127, the most an int8_t holds.
    const char* text;
    words run;  // the words dsz is run with
  };
  // The small z and x rows must give the same commands as the capitals.
  const row rows[] = {
      {'X', 1, 0, "dsz port 1 sx C:\\R1\\A.ZIP", {"dsz", "port", "1", "sx", a}},
      {'Y', 1, 0, "dsz port 1 sb C:\\R1\\A.ZIP", {"dsz", "port", "1", "sb", a}},
      {'Y', 2, 0, "dsz port 1 sb C:\\R1\\A.ZIP D:\\R2\\B.ZIP", {"dsz", "port", "1", "sb", a, b}},
      {'Y', 3, 0, "dsz port 1 sb C:\\R1\\A.ZIP D:\\R2\\B.ZIP C:\\R1\\C.ZIP", {"dsz", "port", "1", "sb", a, b, c3}},
      {'Z', 1, 0, "dsz port 1 sz C:\\R1\\A.ZIP", {"dsz", "port", "1", "sz", a}},
      {'Z', 2, 0, "dsz port 1 sz C:\\R1\\A.ZIP D:\\R2\\B.ZIP", {"dsz", "port", "1", "sz", a, b}},
      {'Z', 3, 0, "dsz port 1 sz C:\\R1\\A.ZIP D:\\R2\\B.ZIP C:\\R1\\C.ZIP", {"dsz", "port", "1", "sz", a, b, c3}},
      {'z', 3, 3, "dsz port 4 sz C:\\R1\\A.ZIP D:\\R2\\B.ZIP C:\\R1\\C.ZIP", {"dsz", "port", "4", "sz", a, b, c3}},
      {'x', 1, 126, "dsz port 127 sx C:\\R1\\A.ZIP", {"dsz", "port", "127", "sx", a}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    od_control.port = r.port;
    // Sends the first r.files of the three, so 2 means A and B.
    dsz_command c = dsz_send(r.protocol, {three.begin(), three.begin() + static_cast<long>(r.files)});
    EXPECT_EQ(c.text, r.text);
    EXPECT_EQ(c.words, r.run);
    // The files start at the fifth word, after dsz, port, the number and the command. dsz_plays
    // below counts on the same place.
    EXPECT_EQ(c.paths, words(r.run.begin() + 4, r.run.end()));
  }
  // The last row left the port at 126; the cases below expect port 1. An empty words list is how
  // dsz_send says that there is nothing it can run.
  od_control.port = 0;
  EXPECT_TRUE(dsz_send('X', {three.begin(), three.begin() + 2}).words.empty());  // XMODEM sends one
  EXPECT_TRUE(dsz_send('Z', {}).words.empty());

  // Receiving takes a single file and uses the same letters as sending, with r in place of s.
  const std::tuple<char, const char*, const char*> receives[] = {
      {'X', "dsz port 1 rx C:\\R1\\NEW.ZIP", "rx"}, {'Y', "dsz port 1 rb C:\\R1\\NEW.ZIP", "rb"},
      {'Z', "dsz port 1 rz C:\\R1\\NEW.ZIP", "rz"}};
  for (const auto& [protocol, text, command] : receives) {
    dsz_command c = dsz_receive(protocol, {"C:\\R1\\", "NEW.ZIP"});
    EXPECT_EQ(c.text, text);
    EXPECT_EQ(c.words, (words{"dsz", "port", "1", command, "C:\\R1\\NEW.ZIP"}));
    EXPECT_EQ(c.paths, words{"C:\\R1\\NEW.ZIP"});
  }

  // A directory with a blank reads as the pattern does and still runs as one word.
  dsz_command blank = dsz_send('Z', {{"/srv/my files/", "A.ZIP"}, {"C:\\R1\\", "B.ZIP"}});
  EXPECT_EQ(blank.text, "dsz port 1 sz /srv/my files/A.ZIP C:\\R1\\B.ZIP");
  EXPECT_EQ(blank.words, (std::vector<std::string>{"dsz", "port", "1", "sz", "/srv/my files/A.ZIP", "C:\\R1\\B.ZIP"}));
}

// A folder of files of given sizes, and the queues pointing at it.
class Transfer : public ::testing::Test {
 protected:
  // Must stay above dir, which is initialised from it: members are built in the order they are
  // declared.
  harness::temp_tree tree{"transfer"};
  fs::path dir = tree.root();
  std::string rest;  // the folder as a rest_path

  void SetUp() override {
    fake_kit::reset();
    set_defaults(file);
    fs::create_directories(dir / "R");
    fs::create_directories(dir / "L");
    // Ends in a slash because names are joined straight onto it.
    rest = (dir / "R").string() + "/";
    areanum = 0;
    set_text(file.area_name[0], "Area One");
    set_text(file.rest_path[0], rest.c_str());
    set_text(file.area_path[0], ((dir / "L").string() + "/").c_str());
    set_text(file.write_bbs[0], "DISK.BBS");
    set_text(file.log_path, ((dir).string() + "/").c_str());
    // Off by default; a test that reads the log has to turn it on.
    UpdateLog = 0;
    // Must not be 0, which the door takes as a local log on and answers by refusing transfers.
    od_control.baud = 2400;
    od_control.port = 0;
    od_control.user_timelimit = 60;
    restore_queue().clear();
    download_queue().clear();
  }
  void TearDown() override { fake_kit::reset(); }

  // Makes a file of exactly this size without writing its contents, so the 1,500,000-byte cases
  // cost little. Returns the name so that a call can stand inside a list or a path.
  std::string sized(const std::string& name, std::uintmax_t size) {
    std::ofstream(dir / "R" / name, std::ios::binary).close();
    fs::resize_file(dir / "R" / name, size);
    return name;
  }
  // Puts the same files in both queues, so one setup serves the restore and the download side.
  // Only the name and the restore path are written; the other fields keep what they held. The
  // result of push is ignored, so a name that finds the queue full is dropped without a word.
  void fill_queues(const std::vector<std::string>& names) {
    restore_queue().clear();
    download_queue().clear();
    for (const std::string& n : names) {
      restore_queue().push([&](int slot) {
        set_text(rest_slot[slot].name, n.c_str());
        set_text(rest_slot[slot].rest_path, rest.c_str());
      });
      download_queue().push([&](int slot) {
        set_text(dl_slot[slot].name, n.c_str());
        set_text(dl_slot[slot].rest_path, rest.c_str());
      });
    }
  }
  // A log that does not exist reads as an empty string, so a check that something is absent from
  // it also holds when nothing was written.
  std::string log() const {
    std::ifstream in(dir / "VELK1.LOG", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
};

// Plays dsz: for each path of the command line in turn, the next letter is written to the
// run's DSZLOG ('-' writes no line), and the run ends with status.
std::function<int(const std::vector<std::string>&)> dsz_plays(std::vector<std::string> letters_per_run,
                                                                std::vector<int> statuses) {
  // The run counter is shared because std::function may copy the lambda: all copies must count the
  // same runs. The pointer also lets a lambda that is const raise the count.
  auto run = std::make_shared<std::size_t>(0);
  return [=](const std::vector<std::string>& words) {
    std::size_t k = (*run)++;
    // Read at each run, not when the script is made, because the door sets DSZLOG for the run
    // itself.
    const char* log = std::getenv("DSZLOG");
    std::ofstream out(log != nullptr ? log : "/dev/null", std::ios::app | std::ios::binary);
    // A run beyond those scripted throws here instead of passing unnoticed.
    const std::string& letters = letters_per_run.at(k);
    for (std::size_t i = 0; i < letters.size(); ++i) {
      // Writes nothing but still uses up its path: in "Z-Z" the last letter belongs to the third
      // file.
      if (letters[i] == '-') continue;
      dszlog::entry e;
      e.letter = letters[i];
      // The paths begin at word 4, so with "ZEZ" the E at i = 1 goes with words[5], the second
      // file.
      e.name = words.at(4 + i);
      out << dszlog::format_line(e) << "\r\n";
    }
    return statuses.at(k);
  };
}

// The rows fit a sum, over the files, of thousands of bytes * 172 / speed, each rounded down, with
// 1 added for the estimate shown. For 1,500,000 bytes at 2400 that is 258000 / 2400 = 107, shown
// as 108. The time left is compared with the 107, so 107 minutes are enough and 106 are not. Three
// files of 10,000 bytes give 0 each and so 1 in all, where rounding their total would have given
// 3.
TEST_F(Transfer, TheEstimateOverEitherQueue) {
  struct row {
    const char* what;
    std::vector<std::intmax_t> sizes;  // -1: no such file
    uint32_t baud;
    int minutes_left;
    int16_t over;
    int estimate;
  };
  const row rows[] = {
      {"three files of 500 bytes", {500, 500, 500}, 2400, 60, 0, 1},
      {"1,500,000 bytes with 107 minutes", {1500000}, 2400, 107, 0, 108},
      {"1,500,000 bytes with 106 minutes", {1500000}, 2400, 106, 1, 108},
      {"an empty queue", {}, 2400, 0, 0, 1},
      {"999 bytes count as a thousand", {999}, 300, 0, 0, 1},  // 172 / 300 minutes: 0
      {"a missing file counts as a thousand", {-1}, 100, 0, 1, 2},
      {"each file rounded down on its own", {10000, 10000, 10000}, 2400, 0, 0, 1},
      {"a speed above 65,535", {1500000}, 67936, 3, 0, 4},  // cut to 16 bits it would be 2400
      {"115200 bit/s", {1500000}, 115200, 1, 1, 3},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < r.sizes.size(); ++i) {
      std::string n = "F" + std::to_string(i) + ".ZIP";
      // Rows use the same names again, so a file left by the row before would otherwise stand in
      // for the missing one.
      fs::remove(dir / "R" / n);
      if (r.sizes[i] >= 0) sized(n, static_cast<std::uintmax_t>(r.sizes[i]));
      names.push_back(n);
    }
    fill_queues(names);
    od_control.baud = r.baud;
    od_control.user_timelimit = r.minutes_left;
    // A value no row expects, set before each call, so a check that left DownLoadTime alone would
    // be seen.
    DownLoadTime = -5;
    EXPECT_EQ(CheckDTime(), r.over);
    EXPECT_EQ(DownLoadTime, r.estimate);
    DownLoadTime = -5;
    EXPECT_EQ(CheckRTime(), r.over);
    EXPECT_EQ(DownLoadTime, r.estimate);
  }
}

TEST_F(Transfer, FileSizes) {
  std::string path = rest + sized("EXACT.ZIP", 65536);
  // 65536 is one more than 16 bits hold, so a size cut to 16 bits would read as 0.
  EXPECT_EQ(GetFileSize2(path.c_str()), 65536u);
  // Thousands, not units of 1024: 65536 / 1000 is 65, while 65536 / 1024 would be 64.
  EXPECT_EQ(GetFileSize(path.c_str()), 65);
  std::string small = rest + sized("SMALL.ZIP", 999);
  EXPECT_EQ(GetFileSize(small.c_str()), 0);
  std::string lower = rest + "exact.zip";  // DOS names match without regard to case
  EXPECT_EQ(GetFileSize2(lower.c_str()), 65536u);
  std::string none = rest + "NONE.ZIP";
  // The two functions differ for a missing file: GetFileSize gives 1, so the estimate still counts
  // something for it, and GetFileSize2 gives 0.
  EXPECT_EQ(GetFileSize(none.c_str()), 1);
  EXPECT_EQ(GetFileSize2(none.c_str()), 0u);
  EXPECT_EQ(GetFileSize2(rest.c_str()), 0u);  // a folder is no file
  DownLoadTime = 7;
  // TimeEst prints the DownLoadTime already set, padded to three digits.
  TimeEst();
  EXPECT_EQ(fake_kit::output, "@\x0E\n\rEstimated Transfer Time@\x0F 007@\x0E Mins  ");
}

// A file's own log line decides first, and the exit status speaks only for files without a line.
// So "ZEZ" with status 5 still sends the first and third, and "E--" with status 0 fails only the
// first.
TEST_F(Transfer, ARunIsJudgedFileByFileFromItsOwnLog) {
  struct row {
    const char* what;
    std::string letters;  // per path; '-': no line for it
    int status;
    std::vector<bool> went;
  };
  const row rows[] = {
      {"all went", "ZZZ", 0, {true, true, true}},
      {"the middle one failed", "ZEZ", 5, {true, false, true}},
      {"the line was lost after the first", "ZLL", 7, {true, false, false}},
      {"no lines: every file went by status 0", "---", 0, {true, true, true}},
      {"no lines and a failure", "---", 4, {false, false, false}},
      {"a line for one, the status for the others", "E--", 0, {false, true, true}},
  };
  sized("A.ZIP", 10);
  sized("B.ZIP", 10);
  sized("C.ZIP", 10);
  ::setenv("DSZLOG", "/the/sysops/own.log", 1);
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::string log_seen;
    auto play = dsz_plays({r.letters}, {r.status});
    // Runs inside run_dsz, the only time the run's own DSZLOG is set, so its path is copied here
    // for the checks afterwards.
    fake_kit::on_spawn = [&](const std::vector<std::string>& words) {
      log_seen = std::getenv("DSZLOG");
      return play(words);
    };
    dsz_command c = dsz_send('Z', {{rest.c_str(), "A.ZIP"}, {rest.c_str(), "B.ZIP"}, {rest.c_str(), "C.ZIP"}});
    EXPECT_EQ(run_dsz(c), r.went);
    EXPECT_NE(log_seen, "/the/sysops/own.log");
    EXPECT_FALSE(fs::exists(log_seen));  // the run's own log is gone
    // The sysop's setting has to be back once the run is over, or later programs would write to a
    // log that is gone.
    EXPECT_STREQ(std::getenv("DSZLOG"), "/the/sysops/own.log");
  }
  ::unsetenv("DSZLOG");

  // The same file twice: its lines are taken in turn.
  fake_kit::on_spawn = dsz_plays({"ZE"}, {5});
  // Both paths are the same, so a lookup by name alone would give both files the first line's
  // verdict. Taking lines in turn gives Z to the first and E to the second.
  EXPECT_EQ(run_dsz(dsz_send('Z', {{rest.c_str(), "A.ZIP"}, {rest.c_str(), "A.ZIP"}})), (std::vector<bool>{true, false}));
  // A dsz that cannot be started sent nothing.
  fake_kit::on_spawn = nullptr;
  EXPECT_EQ(run_dsz(dsz_send('Z', {{rest.c_str(), "A.ZIP"}})), std::vector<bool>{false});
  // DSZLOG was unset before these runs and must be unset again, not left as an empty value.
  EXPECT_EQ(std::getenv("DSZLOG"), nullptr);
  EXPECT_NE(fake_kit::sysop.find("dsz port 1 sz " + rest + "A.ZIP\n"), std::string::npos) << fake_kit::sysop;
}

// Both rows lose only B, once in a single batch run and once in three runs of one file each, and
// must leave the same queue, mask and log.
TEST_F(Transfer, MenuDKeepsWhatDidNotGoInItsOrder) {
  fill_queues({sized("A.ZIP", 100), sized("B.ZIP", 100), sized("C.ZIP", 100)});
  UpdateLog = 1;
  struct row {
    char key;
    std::vector<std::string> letters;
    std::vector<int> statuses;
    std::vector<const char*> told;
  };
  // Each string in letters is one run: z sends all three files in one, while X needs a run, a
  // status and a message for each file.
  const row rows[] = {
      {'z',
       {"ZEZ"},
       {5},
       {"@\x0C\n\rA.ZIP C.ZIP@\x0F Were Transferred.", "@\x0C\n\rB.ZIP@\x0F Transfer Was Incomplete."}},
      {'X',
       {"X", "E", "X"},
       {0, 4, 0},
       {"@\x0C\n\rA.ZIP@\x0F Was Transfered.", "@\x0C\n\rB.ZIP@\x0F Transfer Was Incomplete.",
        "@\x0C\n\rC.ZIP@\x0F Was Transfered."}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.key);
    // The row before left only B queued. The files themselves stay in R, so the names are enough.
    fill_queues({"A.ZIP", "B.ZIP", "C.ZIP"});
    fs::remove(dir / "VELK1.LOG");
    fake_kit::reset();
    fake_kit::on_spawn = dsz_plays(r.letters, r.statuses);
    fake_kit::keys = {'q', r.key, ' ', ' ', ' '};
    DloadTagFiles();
    for (const char* t : r.told) EXPECT_NE(fake_kit::output.find(t), std::string::npos) << t << "\n" << fake_kit::output;
    ASSERT_EQ(Dque, 1);
    EXPECT_EQ(Dfile_que, 1);
    EXPECT_STREQ(DFileName1, "B.ZIP");
    // The bits number the places before the queue closed up: A is bit 0 and C bit 2, which gives
    // 101, although B stands in the first slot by now.
    EXPECT_EQ(SentFiles, 0b101u);
    std::string l = log();
    EXPECT_NE(l.find("FILE A.ZIP DOWNLOADED"), std::string::npos) << l;
    EXPECT_NE(l.find("FILE C.ZIP DOWNLOADED"), std::string::npos) << l;
    // Only files that went are logged; B must not appear under any wording.
    EXPECT_EQ(l.find("B.ZIP"), std::string::npos) << l;
  }
  // With the log off nothing is written.
  UpdateLog = 0;
  fs::remove(dir / "VELK1.LOG");
  fill_queues({"A.ZIP", "B.ZIP"});
  fake_kit::on_spawn = dsz_plays({"ZZ"}, {0});
  fake_kit::keys = {'Z', ' '};
  DloadTagFiles();
  EXPECT_EQ(Dque, 0);
  EXPECT_FALSE(fs::exists(dir / "VELK1.LOG"));
}

TEST_F(Transfer, AfterARestoreTheTimeIsTestedOnceTheProtocolIsChosen) {
  fill_queues({sized("BIG.ZIP", 1500000)});
  // One minute short: the file counts as 107 minutes, though the screen shows 108.
  od_control.user_timelimit = 106;
  fake_kit::on_spawn = dsz_plays({"Z"}, {0});
  struct row {
    char key;
    bool refused;
  };
  // The letter a chooses no protocol, so it ends without a refusal even though the time is too
  // short. The estimate is shown in all three cases.
  for (const row r : {row{'a', false}, row{'z', true}, row{'X', true}}) {
    SCOPED_TRACE(r.key);
    fake_kit::output.clear();
    fake_kit::keys = {'q', r.key};
    // A refusal waits for one more key. The check that keys is empty below proves that the door
    // read exactly the keys given.
    if (r.refused) fake_kit::keys.push_back(' ');
    DownLoad();
    const std::string& out = fake_kit::output;
    EXPECT_NE(out.find("Estimated Down Load Time@\x0F 108@\x0A mins.\n\r"), std::string::npos) << out;
    EXPECT_NE(out.find("Ymodem, Ymodem-g@\x03 (batch)"), std::string::npos) << out;
    EXPECT_EQ(out.find("Sorry, Down Load Would Exceed Your Time Limit!") != std::string::npos, r.refused) << out;
    EXPECT_TRUE(fake_kit::spawned.empty());
    EXPECT_TRUE(fake_kit::keys.empty());
  }
  // Just enough, as 107 is not over 107; the same file now goes.
  od_control.user_timelimit = 107;
  fake_kit::keys = {'z', ' '};
  DownLoad();
  ASSERT_EQ(fake_kit::spawned.size(), 1u);
  EXPECT_EQ(fake_kit::spawned[0].back(), rest + "BIG.ZIP");
  EXPECT_EQ(que, 1);  // the restore empties its queue itself

  // Speed 0 means a local log on, which is turned away before the protocol is asked for.
  od_control.baud = 0;
  fake_kit::output.clear();
  fake_kit::keys = {' '};
  DownLoad();
  EXPECT_NE(fake_kit::output.find("File Transfers Are Not Available With Local Log On!"), std::string::npos);
  EXPECT_EQ(fake_kit::output.find("Select"), std::string::npos);
}

// Neither sign is enough alone: dsz must report success, by its log line or else by status 0, and
// the file must be there and not be empty. The message, the log and the listing must all follow
// that one verdict.
TEST_F(Transfer, AnUploadIsCompleteOnlyWhenDszSaysSoAndTheFileIsThere) {
  struct row {
    const char* what;
    const char* letter;  // "-": no log line
    int status;
    const char* arrives;  // nullptr: no file
    bool complete;
  };
  const row rows[] = {
      {"dsz says so and the file is there", "z", 0, "data", true},
      {"dsz says so but the file is empty", "z", 0, "", false},
      {"dsz says so but there is no file", "z", 0, nullptr, false},
      {"a file is there but dsz says it failed", "E", 4, "partial", false},
      {"no log line, status 0, the file there", "-", 0, "data", true},
  };
  UpdateLog = 1;
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // Clears the upload and the listing of the row before, either of which would make a failed row
    // look complete.
    fs::remove_all(dir / "R");
    fs::create_directories(dir / "R");
    fs::remove(dir / "VELK1.LOG");
    fake_kit::reset();
    auto play = dsz_plays({r.letter}, {r.status});
    fake_kit::on_spawn = [&](const std::vector<std::string>& words) {
      // The file appears only while dsz runs, as a real upload would. An empty text still makes a
      // file, of no bytes; nullptr makes none.
      if (r.arrives != nullptr) std::ofstream(dir / "R" / "NEW.ZIP", std::ios::binary) << r.arrives;
      return play(words);
    };
    // The name is typed in small letters and must reach dsz, the log and the listing in capitals;
    // the description is stored with each word capitalised.
    fake_kit::lines = {"new.zip", "", "great game for two players"};
    fake_kit::keys = {'y', 'z', ' ', ' '};
    GetFile();
    ASSERT_EQ(fake_kit::spawned.size(), 1u);
    EXPECT_EQ(fake_kit::spawned[0], (std::vector<std::string>{"dsz", "port", "1", "rz", rest + "NEW.ZIP"}));
    EXPECT_EQ(fake_kit::output.find("NEW.ZIP@\x0F Was Transfered Without Error.") != std::string::npos, r.complete);
    EXPECT_EQ(fake_kit::output.find("NEW.ZIP@\x0F Transfer Was Incomplete.") != std::string::npos, !r.complete);
    EXPECT_EQ(log().find("FILE NEW.ZIP UPLOADED") != std::string::npos, r.complete) << log();
    std::ifstream listing(dir / "R" / "DISK.BBS", std::ios::binary);
    // A listing that was never made reads as empty, which is what the incomplete rows expect.
    std::string line((std::istreambuf_iterator<char>(listing)), {});
    EXPECT_EQ(line, r.complete ? "NEW.ZIP      [   0] Great Game For Two Players\r\n" : "");
    // Stays 0 in the failed rows too, so it cannot be used to tell whether the upload was
    // complete.
    EXPECT_EQ(UploadError, 0);
  }
}

// A name has one to eight characters and, if it has a dot, an extension of one to three. Device
// names are refused in any case and with any extension, but only when the whole part before the
// dot matches: COM1 and CON.TXT are refused, while COM0, LPT10 and CONX.TXT pass.
TEST(UploadNames, PlainDosNamesOnly) {
  const char* const accepted[] = {"GAME.ZIP", "A", "ABCDEFGH.ABC", "X-WING.Z", "!#%'()", "-^_{}~.TXT", "123",
                                  "A.B", "COM0", "LPT10", "CONX.TXT", "NUL1", "COMA.ZIP"};
  for (const char* name : accepted) EXPECT_TRUE(is_plain_dos_name(name)) << name;
  // Path marks, wildcards, blanks, control characters and shell signs are all refused, so an
  // accepted name is a single word that stays within its folder.
  const char* const refused[] = {
      "", ".ZIP", "GAME.", "A..B", "A.B.C", "ABCDEFGHI.ZIP", "ABCDEFGHI", "A.ABCD", "..\\X.ZIP", "\\X.ZIP", "C:X.ZIP",
      "DIR\\A", "DIR/A", "A|B", "A<B", "A>B", "A B", " A", "*.*", "A?.ZIP", "\"A\"", "A+B", "A,B", "A;B",
      "A=B", "A[1]", "A@B.ZIP", "A&B", "$(ID)", "`ID`.ZIP", "A\x7F", "A\tB", "A\x1B", "CON", "CON.TXT", "NUL", "AUX.ZIP", "PRN", "COM1",
      "COM9.BAT", "LPT1", "LPT9.X", "con", "Lpt3.doc"};
  for (const char* name : refused) EXPECT_FALSE(is_plain_dos_name(name)) << name;
}

// Only a blank starts a new word, so x-wing becomes X-wing. Letters after the first are left
// alone, which keeps NASA and turns mIxEd into MIxEd.
TEST(ProperName, EachWordCapitalisedNothingLowered) {
  const std::pair<const char*, const char*> cases[] = {
      {"great game for two players", "Great Game For Two Players"},
      {"x-wing at the start", "X-wing At The Start"},
      {"a NASA game, mIxEd", "A NASA Game, MIxEd"},
      {"  two blanks", "  Two Blanks"},
      {"1st place", "1st Place"},
      {"\x84t\xE9 ok", "\x84t\xE9 Ok"},
      {"", ""},
  };
  for (const auto& [typed, stored] : cases) {
    // proper_name changes the text in place, so each case needs a buffer it may write to.
    char buffer[80];
    set_text(buffer, typed);
    proper_name(buffer);
    EXPECT_STREQ(buffer, stored) << typed;
  }
}

// Typed names and search texts: a to z only, so code page 437's letters stay as typed.
TEST(UpperCase, LettersAToZOnly) {
  // The braces come right after z in ASCII: a range that ran too far, or clearing the case bit
  // without a range check, would turn { into [.
  const std::pair<const char*, const char*> cases[] = {
      {"game*.zip", "GAME*.ZIP"},
      {"x-wing_2{a}", "X-WING_2{A}"},
      {"té ", "Té "},
      {"", ""},
  };
  for (const auto& [typed, wanted] : cases) {
    char buffer[80];
    set_text(buffer, typed);
    upper_case(buffer);
    EXPECT_STREQ(buffer, wanted) << typed;
  }
}

}  // namespace
