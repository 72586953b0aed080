// TAPE REQUESTS on requests the door wrote: grouped by volume, one restore for a file asked
// for twice, each request marked done or failed with TAPE's reason; the batch's own trouble
// (settings, permissions, room, a lock) leaves every request it touches pending with a line
// that says what to fix; a batch killed after any step goes on without a second log line.
#include "tape_fixture.h"

#include "config_record.h"
#include "restore_request.h"

#include "as_nobody.h"

#include <functional>
#include <sys/file.h>
#include <sys/resource.h>

namespace tape_test {
namespace {

class TapeRequests : public TapeTest {
 public:
  void SetUp() override {
    TapeTest::SetUp();
    config_record rec{};
    set_defaults(rec);
    set_text(rec.log_path, "C:\\LOGS\\");
    set_text(rec.log_name, "VELK.LOG");
    set_text(rec.write_log, "Y");
    fs::create_directories(root_ / "c" / "LOGS");
    fs::create_directories(root_ / "c" / "R1");
    fs::create_directories(root_ / "c" / "R2");
    ASSERT_EQ(write_velk_file(rec, (root_ / kVelkFileName).string()).status, velk_status::ok);
    install_stand_ins();
    write_archive(root_ / "v1.tar", {{"GAME.ZIP", big()}, {"MORE.ZIP", "more"}, {"ELSE.ZIP", "else"}});
    write_archive(root_ / "tape.img", {{"TAPED.ZIP", "from the tape"}});
    volumes("1 archive=v1.tar root=C:\\T1\\\n2 device=tape.img root=C:\\T1\\\n");
  }
  static std::string big() { return binary_data(300000, 5); }
  fs::path folder() { return root_ / "c" / "LOGS" / "REQUESTS"; }
  void ask(const std::string& caller, const std::string& name, int volume, int area = 1) {
    restore_request r;
    r.caller = caller;
    r.area = area;
    r.name = name;
    const std::string rest = "C:\\R" + std::to_string(area) + "\\";
    r.source = "C:\\T1\\" + name;
    r.dest = rest + name;
    r.volume = static_cast<std::int16_t>(volume);
    r.add_to_listing = true;
    r.disk_listing = rest + "DISK.BBS";
    r.listing_text = name + "  a file";
    bool already = false;
    std::string why;
    ASSERT_TRUE(write_request(folder().string(), r, already, why)) << why;
  }
  std::map<std::string, std::string> states() {
    std::map<std::string, std::string> s;
    for (const auto& r : read_requests(folder().string())) s[r.caller + " " + r.name] = r.state + (r.reason.empty() ? "" : ": " + r.reason);
    return s;
  }
  std::string log() { return read_file(root_ / "c" / "LOGS" / "VELK.LOG"); }
  static std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

};

TEST_F(TapeRequests, EachFileRestoredOnceEachRequestMarkedAndAKilledBatchLosesNone) {
  ask("JOHN", "TAPED.ZIP", 2);
  ask("JOHN", "MORE.ZIP", 1);
  ask("MARY", "MORE.ZIP", 1);
  ask("MARY", "NONE.ZIP", 1);
  // The drive is busy: the batch does volume 1 first, then waits for the drive, and is killed.
  std::string lock = "velk-tape";
  for (char ch : fs::canonical(root_ / "tape.img").string()) lock += ch == '/' ? '_' : ch;
  int held = ::open((root_ / "lock" / (lock + ".lock")).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto batch = start({"REQUESTS"});
  ASSERT_TRUE(batch.read_until("in use by another restore")) << batch.output;
  ::kill(batch.pid(), SIGKILL);
  EXPECT_EQ(batch.finish(), 128 + SIGKILL);
  auto s = states();
  EXPECT_EQ(s["JOHN MORE.ZIP"], "done");
  EXPECT_EQ(s["MARY MORE.ZIP"], "done");
  EXPECT_EQ(s["MARY NONE.ZIP"].rfind("failed: ", 0), 0u) << s["MARY NONE.ZIP"];
  EXPECT_EQ(s["JOHN TAPED.ZIP"], "pending");
  EXPECT_EQ(batch.output.find("restoring MORE.ZIP"), batch.output.rfind("restoring MORE.ZIP")) << batch.output;

  ::close(held);
  ASSERT_EQ(run({"REQUESTS"}), 0) << output_;
  EXPECT_TRUE(said("1 request: 1 restored, 0 failed, 0 waiting")) << output_;
  EXPECT_EQ(states()["JOHN TAPED.ZIP"], "done");
  EXPECT_EQ(read_file(root_ / "c" / "R1" / "TAPED.ZIP"), "from the tape");
  EXPECT_EQ(read_file(root_ / "c" / "R1" / "DISK.BBS"), "MORE.ZIP  a file\r\nTAPED.ZIP  a file\r\n");
  std::string text = log();
  for (const char* line : {"> REQUESTED  FILE MORE.ZIP RESTORED FOR JOHN\r\n", "> REQUESTED  FILE MORE.ZIP RESTORED FOR MARY\r\n",
                           "> REQUESTED  FILE TAPED.ZIP RESTORED FOR JOHN\r\n"})
    EXPECT_EQ(count(text, line), 1u) << line << text;
  ASSERT_EQ(run({"REQUESTS", "--list"}), 0) << output_;
  EXPECT_TRUE(said("0 requests waiting")) << output_;
}

// The exit status tells cron how it went: 0 when every request was done, 12 when some failed
// for their file's own trouble (not on the volume, damaged), 13 when some wait.
TEST_F(TapeRequests, TheStatusSaysWhetherSomeFailed) {
  ask("JOHN", "MORE.ZIP", 1);
  ask("JOHN", "NONE.ZIP", 1);
  EXPECT_EQ(run({"REQUESTS"}), 12) << output_;
  EXPECT_TRUE(said("2 requests: 1 restored, 1 failed, 0 waiting")) << output_;
  EXPECT_TRUE(said("1 request failed for the file's own trouble")) << output_;
  EXPECT_EQ(states()["JOHN NONE.ZIP"].rfind("failed: NONE.ZIP is not on volume 1", 0), 0u) << states()["JOHN NONE.ZIP"];
  // A volume that cannot be opened fails none of its files; a damaged one fails them.
  ask("MARY", "ELSE.ZIP", 1);
  volumes("1 archive=v1.gz root=C:\\T1\\\n");
  EXPECT_EQ(run({"REQUESTS"}), 13) << output_;
  EXPECT_TRUE(said("v1.gz cannot be opened")) << output_;
  EXPECT_EQ(states()["MARY ELSE.ZIP"], "pending");
  write_file(root_ / "v1.gz", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + "garbage that inflates to nothing");
  EXPECT_EQ(run({"REQUESTS"}), 12) << output_;
  EXPECT_EQ(states()["MARY ELSE.ZIP"].rfind("failed: ", 0), 0u) << states()["MARY ELSE.ZIP"];
}

// Trouble of the batch, not of a file: every request it meets waits, nothing is read from a
// tape it cannot finish, the status is 13 (14 for a batch already running), and one line
// says what to fix.
TEST_F(TapeRequests, TheBatchsOwnTroubleLeavesEveryRequestPending) {
  struct row {
    const char* what;
    std::function<void(TapeRequests&)> setup;
    int status;
    std::string says;
    rlim_t limit = RLIM_INFINITY;  // a full disk: a file size limit below every file
    bool tape_read = false;         // found only by writing what was read
  } rows[] = {
      {"no volume table (a crontab without VELK_TAPE_VOLUMES)", [](TapeRequests& t) { t.env_.erase("VELK_TAPE_VOLUMES"); }, 13,
       "no volume table found"},
      {"the requests folder may not be written",
       [](TapeRequests& t) { fs::permissions(t.folder(), fs::perms(0555)); }, 13, "the requests folder "},
      {"the activity log may not be written",
       [](TapeRequests& t) {
         t.write_file(t.root_ / "c" / "LOGS" / "VELK.LOG", "");
         fs::permissions(t.root_ / "c" / "LOGS" / "VELK.LOG", fs::perms(0444));
       },
       13, "the activity log C:\\LOGS\\VELK.LOG ("},
      {"no VELK_DRIVE_C (a crontab without the door's settings)", [](TapeRequests& t) { t.env_.erase("VELK_DRIVE_C"); }, 13,
       "drive C: is not mapped: set VELK_DRIVE_C to the host folder of drive C"},
      {"VELK_DRIVE_C mistyped", [](TapeRequests& t) { t.env_["VELK_DRIVE_C"] = (t.root_ / "cc").string(); }, 13,
       "drive C: is mapped by VELK_DRIVE_C to "},
      {"no DORIZAVU.DAT in the working folder", [](TapeRequests& t) { fs::remove(t.root_ / kVelkFileName); }, 13,
       "run TAPE REQUESTS in the door's working folder"},
      {"both restore folders read-only",
       [](TapeRequests& t) {
         fs::permissions(t.root_ / "c" / "R1", fs::perms(0555));
         fs::permissions(t.root_ / "c" / "R2", fs::perms(0555));
       },
       13, "area 1: its restore folder C:\\R1\\ ("},
      {"both disk listings are folders (File Name To Update left blank)",
       [](TapeRequests& t) {
         fs::create_directories(t.root_ / "c" / "R1" / "DISK.BBS");
         fs::create_directories(t.root_ / "c" / "R2" / "DISK.BBS");
       },
       13, "area 1: the listing "},
      {"a full disk", [](TapeRequests&) {}, 13, "File too large", 3, true},
  };
  std::string skipped;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    TearDown();
    SetUp();
    ask("JOHN", "GAME.ZIP", 1);
    ask("MARY", "MORE.ZIP", 1, 2);
    ask("JOHN", "TAPED.ZIP", 2, 2);
    r.setup(*this);
    int status = run_as_user({"REQUESTS"}, r.limit);
    if (status == 0 && harness::running_as_root() == false && std::string(r.what).find("may not") != std::string::npos) {
      skipped += std::string(r.what) + "; ";
      continue;
    }
    EXPECT_EQ(status, r.status) << output_;
    EXPECT_TRUE(said(r.says)) << output_;
    for (const auto& [who, state] : states()) EXPECT_EQ(state, "pending") << who;
    EXPECT_FALSE(fs::exists(root_ / "c" / "R1" / "GAME.ZIP"));
    EXPECT_FALSE(fs::exists(root_ / "c" / "R2" / "TAPED.ZIP"));
    EXPECT_EQ(count(log(), "REQUESTED"), 0u) << log();
    if (!r.tape_read) {
      EXPECT_TRUE(commands().empty()) << "the tape was touched: " << commands()[0];
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << "TAPE's user may write folders of mode 0555: " << skipped;
}

TEST_F(TapeRequests, ASecondBatchAtOnceEndsAtOnceAndTouchesNothing) {
  ask("JOHN", "GAME.ZIP", 1);
  fs::create_directories(folder());
  int held = ::open((folder() / ".TAPE-REQUESTS.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  EXPECT_EQ(run({"REQUESTS"}), 14) << output_;
  EXPECT_TRUE(said("another batch is running (TAPE REQUESTS on " + folder().string())) << output_;
  EXPECT_EQ(output_.find("usage:"), std::string::npos) << output_;
  EXPECT_EQ(states()["JOHN GAME.ZIP"], "pending");
  ::close(held);
  // Two batches started together: one restores, the other ends with 14, and the log has one line.
  auto first = start({"REQUESTS"}), second = start({"REQUESTS"});
  int a = first.finish(), b = second.finish();
  EXPECT_TRUE((a == 0 && (b == 0 || b == 14)) || (b == 0 && a == 14)) << a << " " << b << first.output << second.output;
  EXPECT_EQ(count(log(), "> REQUESTED  FILE GAME.ZIP RESTORED FOR JOHN\r\n"), 1u) << log();
  EXPECT_EQ(states()["JOHN GAME.ZIP"], "done");
}

// One area's restore folder that cannot be written keeps that area's requests, checked
// before any of its files is read; the other area's go on. A file that meets a full disk
// waits too, and the files after it go on where they fit.
TEST_F(TapeRequests, AnAreaOrAFileThatCannotBeWrittenWaitsAndTheRestGoOn) {
  ask("JOHN", "GAME.ZIP", 1);
  ask("JOHN", "ELSE.ZIP", 1);
  ask("MARY", "MORE.ZIP", 1, 2);
  fs::permissions(root_ / "c" / "R1", fs::perms(0555));
  int status = run_as_user({"REQUESTS"});
  if (status == 0 && !harness::running_as_root()) GTEST_SKIP() << "TAPE's user may write a folder of mode 0555";
  EXPECT_EQ(status, 13) << output_;
  EXPECT_TRUE(said("area 1: its restore folder C:\\R1\\ (")) << output_;
  EXPECT_TRUE(said("3 requests: 1 restored, 0 failed, 2 waiting")) << output_;
  EXPECT_EQ(output_.find("restoring GAME.ZIP"), std::string::npos) << output_;
  EXPECT_EQ(states()["MARY MORE.ZIP"], "done");
  EXPECT_EQ(states()["JOHN GAME.ZIP"], "pending");

  fs::permissions(root_ / "c" / "R1", fs::perms(0755));
  EXPECT_EQ(run_as_user({"REQUESTS"}, 100000), 13) << output_;  // GAME.ZIP is 300000 bytes
  EXPECT_TRUE(said("2 requests: 1 restored, 0 failed, 1 waiting")) << output_;
  EXPECT_EQ(states()["JOHN GAME.ZIP"], "pending");
  EXPECT_EQ(states()["JOHN ELSE.ZIP"], "done");
  EXPECT_EQ(listing(root_ / "c" / "R1"), (std::vector<std::string>{"DISK.BBS", "ELSE.ZIP"}));
  EXPECT_EQ(run_as_user({"REQUESTS"}), 0) << output_;
  EXPECT_TRUE(read_file(root_ / "c" / "R1" / "GAME.ZIP") == big());
}

// A batch killed right after any of its steps: the next one finishes each request with one
// log line and one listing line, and leaves no temporary in the requests folder (nor one a
// killed save left there).
TEST_F(TapeRequests, ABatchKilledAfterAnyStepLogsEachRequestOnce) {
  for (const char* step : {"restored", "listed", "logging", "logged", "done"}) {
    SCOPED_TRACE(step);
    TearDown();
    SetUp();
    ask("JOHN", "MORE.ZIP", 1);
    ask("MARY", "MORE.ZIP", 1);
    ask("MARY", "ELSE.ZIP", 1);
    pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    const std::string left = ".0123456789abcdef.REQ.velk-" + std::to_string(dead) + "-AbC123";
    write_file(folder() / left, "half a request");
    env_["VELK_TAPE_TEST_KILL_AFTER"] = step;
    EXPECT_EQ(run({"REQUESTS"}), 128 + SIGKILL) << output_;
    env_.erase("VELK_TAPE_TEST_KILL_AFTER");
    EXPECT_EQ(run({"REQUESTS"}), 0) << output_;
    for (const auto& [who, state] : states()) EXPECT_EQ(state, "done") << who;
    std::string text = log();
    for (const char* line : {"> REQUESTED  FILE MORE.ZIP RESTORED FOR JOHN\r\n", "> REQUESTED  FILE MORE.ZIP RESTORED FOR MARY\r\n",
                             "> REQUESTED  FILE ELSE.ZIP RESTORED FOR MARY\r\n"})
      EXPECT_EQ(count(text, line), 1u) << line << text;
    // Each file's line once; their order is the catalogue's, which the first run may have
    // recorded by reading the volume in order.
    std::string listed = read_file(root_ / "c" / "R1" / "DISK.BBS");
    EXPECT_TRUE(listed == "ELSE.ZIP  a file\r\nMORE.ZIP  a file\r\n" || listed == "MORE.ZIP  a file\r\nELSE.ZIP  a file\r\n") << listed;
    for (const auto& name : listing(folder()))
      EXPECT_TRUE(name.ends_with(".REQ") || name == ".TAPE-REQUESTS.lock") << name;
  }
}

// A batch cut off once the file was back, the file gone before the next (a sysop's clean-up),
// and a second caller asking meanwhile: the next batch restores it again before telling.
TEST_F(TapeRequests, AFileGoneAfterACutOffBatchIsRestoredAgain) {
  ask("JOHN", "MORE.ZIP", 1);
  env_["VELK_TAPE_TEST_KILL_AFTER"] = "restored";
  EXPECT_EQ(run({"REQUESTS"}), 128 + SIGKILL) << output_;
  env_.erase("VELK_TAPE_TEST_KILL_AFTER");
  fs::remove(root_ / "c" / "R1" / "MORE.ZIP");
  ask("MARY", "MORE.ZIP", 1);
  EXPECT_EQ(run({"REQUESTS"}), 0) << output_;
  EXPECT_EQ(read_file(root_ / "c" / "R1" / "MORE.ZIP"), "more");
  for (const auto& [who, state] : states()) EXPECT_EQ(state, "done") << who;
}

// A file already in the restore folder at batch time is not read again when it is the
// catalogued member; one that differs is kept, its requests fail and the sysop is told.
TEST_F(TapeRequests, AFileAlreadyOnDiskIsTakenWhenProvedAndKeptWhenItDiffers) {
  ASSERT_EQ(run({"INDEX", "/V=1"}), 0) << output_;
  write_file(root_ / "c" / "R1" / "MORE.ZIP", "more");
  write_file(root_ / "c" / "R1" / "ELSE.ZIP", "the sysop's own");
  ask("JOHN", "MORE.ZIP", 1);
  ask("MARY", "ELSE.ZIP", 1);
  EXPECT_EQ(run({"REQUESTS"}), 12) << output_;
  EXPECT_TRUE(said("C:\\R1\\MORE.ZIP (" + (root_ / "c" / "R1" / "MORE.ZIP").string() +
                   ") is in the restore folder already, as catalogued: not read again"))
      << output_;
  EXPECT_EQ(output_.find("restoring"), std::string::npos) << output_;
  EXPECT_TRUE(said("area 1: C:\\R1\\ELSE.ZIP (")) << output_;
  EXPECT_TRUE(said("differs from ELSE.ZIP on volume 1: it was kept")) << output_;
  EXPECT_EQ(read_file(root_ / "c" / "R1" / "ELSE.ZIP"), "the sysop's own");
  EXPECT_EQ(states()["JOHN MORE.ZIP"], "done");
  EXPECT_EQ(states()["MARY ELSE.ZIP"].rfind("failed: a different ELSE.ZIP lies in the restore folder already", 0), 0u);

  // Without a catalogue entry to prove it, the member is read beside it and compared.
  fs::remove(root_ / "catalogue.db");
  write_file(root_ / "c" / "R1" / "GAME.ZIP", big());
  ask("JOHN", "GAME.ZIP", 1);
  EXPECT_EQ(run({"REQUESTS"}), 0) << output_;
  EXPECT_TRUE(said("is the file on the volume: kept as it is")) << output_;
  EXPECT_EQ(listing(root_ / "c" / "R1"), (std::vector<std::string>{"DISK.BBS", "ELSE.ZIP", "GAME.ZIP", "MORE.ZIP"}));
}

// A caller's name with control bytes is kept whole in the request, so the door finds it;
// the log writes those bytes out.
TEST_F(TapeRequests, ANameWithControlBytesIsLoggedWrittenOut) {
  ask("EVIL\x1B[2J\x07NAME", "MORE.ZIP", 1);
  ask("TAB\tCALLER", "ELSE.ZIP", 1);
  EXPECT_EQ(run({"REQUESTS"}), 0) << output_;
  EXPECT_EQ(states()["EVIL\x1B[2J\x07NAME MORE.ZIP"], "done");
  EXPECT_EQ(states()["TAB\tCALLER ELSE.ZIP"], "done");
  std::string text = log();
  EXPECT_EQ(count(text, "> REQUESTED  FILE MORE.ZIP RESTORED FOR EVIL\\x1B[2J\\x07NAME\r\n"), 1u) << text;
  EXPECT_EQ(count(text, "> REQUESTED  FILE ELSE.ZIP RESTORED FOR TAB\\x09CALLER\r\n"), 1u) << text;
  EXPECT_EQ(text.find('\x1B'), std::string::npos);
}

}  // namespace
}  // namespace tape_test
