// TAPE REQUESTS on requests the door wrote: grouped by volume, one restore for a file asked
// for twice, each request marked done or failed with TAPE's reason, and a batch killed
// while it waits for a drive leaves every request pending or done.
#include "tape_fixture.h"

#include "config_record.h"
#include "restore_request.h"

#include <sys/file.h>

namespace tape_test {
namespace {

// Queues restore requests in a temporary LOGS/REQUESTS folder, runs TAPE REQUESTS over them and
// reads their states back from the same folder. Volume 1 is an archive file and volume 2 a device,
// so holding the device's lock stops a batch after volume 1 is finished and before volume 2
// starts. The test kills the batch there, lets go of the lock and runs a second batch to show that
// only the unfinished request is still served.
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
    ASSERT_EQ(write_velk_file(rec, (root_ / kVelkFileName).string()).status, velk_status::ok);
    install_stand_ins();
    write_archive(root_ / "v1.tar", {{"GAME.ZIP", "game"}, {"MORE.ZIP", "more"}});
    write_archive(root_ / "tape.img", {{"TAPED.ZIP", "from the tape"}});
    volumes("1 archive=v1.tar root=C:\\T1\\\n2 device=tape.img root=C:\\T1\\\n");
  }
  fs::path folder() { return root_ / "c" / "LOGS" / "REQUESTS"; }
  void ask(const std::string& caller, const std::string& name, int volume) {
    restore_request r;
    r.caller = caller;
    r.area = 1;
    r.name = name;
    r.source = "C:\\T1\\" + name;
    r.dest = "C:\\R1\\" + name;
    r.volume = static_cast<std::int16_t>(volume);
    r.add_to_listing = true;
    r.disk_listing = "C:\\R1\\DISK1.BBS";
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
};

TEST_F(TapeRequests, EachFileRestoredOnceEachRequestMarkedAndAKilledBatchLosesNone) {
  ask("JOHN", "TAPED.ZIP", 2);
  ask("JOHN", "GAME.ZIP", 1);
  ask("MARY", "GAME.ZIP", 1);
  ask("MARY", "NONE.ZIP", 1);
  // The drive is busy: the batch does volume 1 first, then waits for the drive, and is killed.
  std::string lock = "velk-tape";
  // TAPE must arrive at the same lock name, or the batch would not wait and read_until would fail.
  // Slashes of the resolved path become underscores: /tmp/x/tape.img gives
  // velk-tape_tmp_x_tape.img.lock.
  for (char ch : fs::canonical(root_ / "tape.img").string()) lock += ch == '/' ? '_' : ch;
  int held = ::open((root_ / "lock" / (lock + ".lock")).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto batch = start({"REQUESTS"});
  ASSERT_TRUE(batch.read_until("in use by another restore")) << batch.output;
  ::kill(batch.pid(), SIGKILL);
  // finish reports a death by signal as 128 plus its number, here 137.
  EXPECT_EQ(batch.finish(), 128 + SIGKILL);
  auto s = states();
  EXPECT_EQ(s["JOHN GAME.ZIP"], "done");
  EXPECT_EQ(s["MARY GAME.ZIP"], "done");
  // rfind from position 0 tests for a prefix, as the reason after it is free text.
  EXPECT_EQ(s["MARY NONE.ZIP"].rfind("failed: ", 0), 0u) << s["MARY NONE.ZIP"];
  EXPECT_EQ(s["JOHN TAPED.ZIP"], "pending");
  EXPECT_EQ(batch.output.find("restoring GAME.ZIP"), batch.output.rfind("restoring GAME.ZIP")) << batch.output;

  ::close(held);
  ASSERT_EQ(run({"REQUESTS"}), 0) << output_;
  // The three requests for volume 1 were settled by the killed batch, so a count of 1 shows that
  // none of them is taken up again.
  EXPECT_TRUE(output_.find("1 request: 1 restored, 0 failed") != std::string::npos) << output_;
  EXPECT_EQ(states()["JOHN TAPED.ZIP"], "done");
  EXPECT_EQ(read_file(root_ / "c" / "R1" / "TAPED.ZIP"), "from the tape");
  // GAME.ZIP is listed once although both of its requests asked for the listing line.
  EXPECT_EQ(read_file(root_ / "c" / "R1" / "DISK1.BBS"), "GAME.ZIP  a file\r\nTAPED.ZIP  a file\r\n");
  std::string log = read_file(root_ / "c" / "LOGS" / "VELK.LOG");
  for (const char* line : {"> REQUESTED  FILE GAME.ZIP RESTORED FOR JOHN\r\n", "> REQUESTED  FILE GAME.ZIP RESTORED FOR MARY\r\n",
                           "> REQUESTED  FILE TAPED.ZIP RESTORED FOR JOHN\r\n"}) {
    // Equal first and last positions rule out a second copy but also hold when the line is absent,
    // so the next check is needed too.
    EXPECT_EQ(log.find(line), log.rfind(line)) << line << log;
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  }
  ASSERT_EQ(run({"REQUESTS", "--list"}), 0) << output_;
  EXPECT_TRUE(output_.find("0 requests waiting") != std::string::npos) << output_;
}

}  // namespace
}  // namespace tape_test
