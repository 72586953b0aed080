// The real TAPE: restores from archive files of each kind, the refusals and their exit
// statuses, the mt and mtx calls for a drive in a changer, and one drive used by one
// restore at a time.
#include "tape_fixture.h"

#include <sys/inotify.h>

namespace tape_test {
namespace {

// The tests change these words by position: [2] is DEST and [3] the options. /V=3 is why most
// volume tables here describe volume 3, and their root= is the folder part of SOURCE, which leaves
// GAME.ZIP to be found in the archive.
const char* kDoorLine[] = {"RESTORE", "C:\\FILES\\ONTAPE\\GAME.ZIP", "C:\\FILES\\RESTORED\\GAME.ZIP", "/O/P/-S/V=3"};
// Builds a fresh vector on each call, so a test can change one word without touching the next
// test's line.
std::vector<std::string> door_line() { return {std::begin(kDoorLine), std::end(kDoorLine)}; }

constexpr time_t kStored = 981173106;  // 2001-02-03 04:05:06 UTC

class TapeRun : public TapeTest {
 public:
  // The host folder behind C:\FILES\RESTORED, the folder part of the door line's DEST.
  fs::path restored() { return root_ / "c" / "FILES" / "RESTORED"; }
  // A volume whose wanted member lies behind a larger one, so reaching it means skipping.
  std::vector<member> members(const std::string& wanted_name = "game.zip") {
    // 70001 bytes is 136 tar blocks of 512 and 369 bytes more, so the last block is padded, and a
    // restore that copied whole blocks would come out too long. The tests call binary_data(70001,
    // 2) again to compare, so the same arguments must give the same bytes.
    return {{"big.bin", binary_data(150000, 1)}, {wanted_name, binary_data(70001, 2), kStored}, {"after.txt", "after\r\n"}};
  }
  // Volume 3 on the "drive" tape.img in the changer sg1, whose drive 0 is empty.
  void changer_volume(const std::string& fields) {
    install_stand_ins();
    write_file(root_ / "sg1", "");
    // An empty drive 0 makes TAPE ask mtx for a load, which the tests of failed and retried calls
    // count on.
    write_file(root_ / "mtx.status", "Data Transfer Element 0:Empty\n");
    write_archive(root_ / "tape.img", members());
    volumes("3 device=tape.img changer=sg1 " + fields + " root=C:\\FILES\\ONTAPE\\\n");
  }
};

struct format_case {
  const char* format;
  const char* filter;
  const char* file;
};

// The door's own line; the member is stored in lower case, SOURCE is upper case with the
// drive and root folder in front.
TEST_F(TapeRun, RestoresByteForByteWithItsTimeFromEachKindOfArchive) {
  const format_case cases[] = {
      {"pax", "none", "vol3.tar"},    {"pax", "gzip", "vol3.tar.gz"},  {"ustar", "none", "vol3.tar"},
      {"gnutar", "bzip2", "vol3.tbz"}, {"pax", "xz", "vol3.tar.xz"},    {"pax", "zstd", "vol3.tar.zst"},
      {"cpio", "gzip", "vol3.cpio.gz"}, {"zip", "none", "vol3.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.filter);
    // Emptied for each kind, or the file restored in the last round could pass for this one's.
    fs::remove_all(restored());
    fs::create_directories(restored());
    write_archive(root_ / c.file, members(), c.format, c.filter);
    volumes(std::string("3 archive=") + c.file + " root=C:\\FILES\\ONTAPE\\\n");
    ASSERT_EQ(run(door_line()), 0) << output_;
    // The whole folder is compared: the file takes DEST's upper case and not the member's stored
    // lower case, and no temporary is left beside it.
    EXPECT_EQ(listing(restored()), std::vector<std::string>{"GAME.ZIP"});
    // Compared inside EXPECT_TRUE, so a mismatch does not print 70001 bytes of binary data.
    EXPECT_TRUE(read_file(restored() / "GAME.ZIP") == binary_data(70001, 2));
    struct stat st {};
    ASSERT_EQ(::stat((restored() / "GAME.ZIP").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, kStored);
  }
}

TEST_F(TapeRun, MemberInAnotherCaseAndWithTheOtherSeparator) {
  write_archive(root_ / "v.tar", members("./FILES/OnTape/Game.Zip"));
  volumes("1 archive=v.tar\n");
  // The table gives no root= here, so the whole path after the drive letter has to match the
  // member. The command and /v are in lower case, and DEST is a host path instead of a DOS one.
  ASSERT_EQ(run({"restore", "c:/files/ontape/GAME.zip", (restored() / "g.zip").string(), "/v=1"}), 0) << output_;
  EXPECT_TRUE(read_file(restored() / "g.zip") == binary_data(70001, 2));
}

TEST_F(TapeRun, ExistingDestReplacedOnlyWithO) {
  write_archive(root_ / "vol3.tar", members());
  volumes("3 archive=vol3.tar root=C:\\FILES\\ONTAPE\\\n");
  write_file(restored() / "game.zip", "old");  // DOS names: GAME.ZIP is this file

  auto without_o = door_line();
  // Only /O is dropped from the options, so status 7 can come from nothing else.
  without_o[3] = "/P/-S/V=3";
  EXPECT_EQ(run(without_o), 7);
  EXPECT_NE(output_.find("exists and was kept: add /O to replace it"), std::string::npos) << output_;
  EXPECT_EQ(read_file(restored() / "game.zip"), "old");

  EXPECT_EQ(run(door_line()), 0) << output_;
  // The old file's own spelling stays. On a host that tells case apart, a careless replace would
  // leave GAME.ZIP beside game.zip, and this listing would have two names.
  EXPECT_EQ(listing(restored()), std::vector<std::string>{"game.zip"});
  EXPECT_TRUE(read_file(restored() / "game.zip") == binary_data(70001, 2));
}

TEST_F(TapeRun, OnlyFilesAreRestored) {
  struct row {
    kind type;
    const char* says;
  } rows[] = {{kind::symlink, "is a symbolic link"}, {kind::folder, "is a folder"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.says);
    // The first member of that name decides, even with a file of the name after it.
    write_archive(root_ / "vol3.tar",
                  {{"big.bin", "x"}, {"./game.zip", "", kStored, r.type, "big.bin"}, {"game.zip", "a file"}});
    volumes("3 archive=vol3.tar root=C:\\FILES\\ONTAPE\\\n");
    // The plain file game.zip later in the archive would restore well, so status 9 shows that TAPE
    // stopped at the first match.
    EXPECT_EQ(run(door_line()), 9);
    EXPECT_NE(output_.find(std::string(" on volume 3 (") + (root_ / "vol3.tar").string() + ") " + r.says +
                           ": only files are restored"),
              std::string::npos)
        << output_;
    EXPECT_TRUE(listing(restored()).empty());
  }
}

// One way to fail: setup prepares the volume table and archives, words is the command line, and
// says is a part of the output that must appear.
struct failure_case {
  const char* what;
  std::function<void(TapeRun&)> setup;
  std::vector<std::string> words;
  int status;
  std::string says;
};

TEST_F(TapeRun, EachFailureHasItsStatusAndSaysWhatToFix) {
  auto line = door_line();
  const std::string table = (root_ / "volumes").string();
  const failure_case cases[] = {
      {"usage", [](TapeRun&) {}, {"RESTORE", "A"}, 2, "usage: TAPE RESTORE SOURCE DEST /O/P/-S/V=n"},
      {"SOURCE with ..", [](TapeRun&) {}, {"RESTORE", "C:\\FILES\\..\\X", "C:\\X", "/V=3"}, 2, "contains \"..\""},
      {"no table", [](TapeRun&) {}, line, 3, table + " (VELK_TAPE_VOLUMES) cannot be read: No such file or directory"},
      {"bad table", [](TapeRun& t) { t.volumes("1 archive=a.tar\n3 archive=b.tar slot=2\n"); }, line, 3,
       table + ":2: slot= is for a tape drive"},
      {"unknown volume", [](TapeRun& t) { t.volumes("1 archive=a.tar\n"); }, line, 4, "volume 3 is not in " + table},
      {"missing archive", [](TapeRun& t) { t.volumes("\n3 archive=gone.tar\n"); }, line, 5,
       table + ":2: archive " + (root_ / "gone.tar").string() + " cannot be opened: No such file or directory"},
      {"missing device", [](TapeRun& t) { t.volumes("3 device=/dev/velk-no-such-drive\n"); }, line, 5,
       table + ":1: device /dev/velk-no-such-drive cannot be used: No such file or directory: connect it or fix device="},
      {"not an archive",
       [](TapeRun& t) {
         // The file exists and opens, so status 5 has to come from its contents.
         t.write_file(t.root_ / "v.tar", std::string(5000, '\x01'));
         t.volumes("3 archive=v.tar\n");
       },
       line, 5, "holds no archive TAPE can read"},
      {"member not there",
       [](TapeRun& t) {
         write_archive(t.root_ / "v.tar", {{"other.zip", "x"}});
         t.volumes("3 archive=v.tar root=C:\\FILES\\ONTAPE\\\n");
       },
       line, 6, "GAME.ZIP is not on volume 3"},
      {"DEST's folder missing",
       [](TapeRun& t) {
         // The member is there and the table is good, which leaves DEST's folder as the only thing
         // wrong.
         write_archive(t.root_ / "v.tar", {{"GAME.ZIP", "x"}});
         t.volumes("3 archive=v.tar root=C:\\FILES\\ONTAPE\\\n");
       },
       {"RESTORE", "C:\\FILES\\ONTAPE\\GAME.ZIP", "C:\\FILES\\NOWHERE\\GAME.ZIP", "/O/P/-S/V=3"}, 8,
       "FILES/NOWHERE for C:\\FILES\\NOWHERE\\GAME.ZIP does not exist: create it first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts without a table; one left by the row before would hide the "no table"
    // failure.
    fs::remove(root_ / "volumes");
    c.setup(*this);
    EXPECT_EQ(run(c.words), c.status) << output_;
    EXPECT_NE(output_.find(c.says), std::string::npos) << output_;
    EXPECT_TRUE(listing(restored()).empty());
  }
}

TEST_F(TapeRun, DamagedArchiveLeavesNothingBehind) {
  write_archive(root_ / "whole.tar", members());
  std::string whole = read_file(root_ / "whole.tar");
  // The tar is not compressed, so the member's first 64 bytes can be found as they are, and at is
  // where its data begins.
  std::size_t at = whole.find(binary_data(70001, 2).substr(0, 64));
  ASSERT_NE(at, std::string::npos);
  // The header and 30000 of the 70001 bytes remain, so TAPE finds the member and meets the damage
  // only while copying it.
  write_file(root_ / "vol3.tar", whole.substr(0, at + 30000));  // the member's data cut short
  volumes("3 archive=vol3.tar root=C:\\FILES\\ONTAPE\\\n");
  EXPECT_EQ(run(door_line()), 5);
  EXPECT_NE(output_.find("is damaged"), std::string::npos) << output_;
  EXPECT_TRUE(listing(restored()).empty());
}

struct drive_case {
  const char* what;
  const char* volume;
  const char* mtx_status;
  std::vector<std::string> expected;  // the calls, with T for the test folder
};

// Cuts the process id that leads each line of the command log. A line with no blank comes back
// whole, since npos + 1 wraps to 0.
std::string without_pid(const std::string& line) { return line.substr(line.find(' ') + 1); }

TEST_F(TapeRun, DriveIsLoadedAndPositionedWithMtAndMtx) {
  install_stand_ins();
  write_file(root_ / "sg1", "");
  // The rows show which calls depend on what: fsf comes only with file=, load only when the wanted
  // slot is not in the drive, and a tape from another slot is taken offline and unloaded to its
  // own slot (2) first. Without drive= the changer's drive 0 is used.
  const drive_case cases[] = {
      {"empty drive", "3 device=tape.img file=2 changer=sg1 slot=4", "Data Transfer Element 0:Empty\n",
       {"mtx -f T/sg1 status", "mtx -f T/sg1 load 4 0", "mt -f T/tape.img rewind", "mt -f T/tape.img fsf 2"}},
      {"slot already in the drive", "3 device=tape.img file=2 changer=sg1 slot=4",
       "Data Transfer Element 0:Full (Storage Element 4 Loaded)\n",
       {"mtx -f T/sg1 status", "mt -f T/tape.img rewind", "mt -f T/tape.img fsf 2"}},
      {"another slot in drive 1", "3 device=tape.img changer=sg1 slot=4 drive=1",
       "Data Transfer Element 0:Empty\nData Transfer Element 1:Full (Storage Element 2 Loaded):VolumeTag = A2\n",
       {"mtx -f T/sg1 status", "mt -f T/tape.img offline", "mtx -f T/sg1 unload 2 1", "mtx -f T/sg1 load 4 1",
        "mt -f T/tape.img rewind"}},
      {"no changer", "3 device=tape.img", "", {"mt -f T/tape.img rewind"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(restored());
    fs::create_directories(restored());
    // The log has to start empty, or the calls of earlier rows would be compared too.
    fs::remove(root_ / "commands.log");
    write_archive(root_ / "tape.img", members(), "pax", "gzip");
    write_file(root_ / "mtx.status", c.mtx_status);
    volumes(std::string(c.volume) + " root=C:\\FILES\\ONTAPE\\\n");
    ASSERT_EQ(run(door_line()), 0) << output_;
    std::vector<std::string> calls;
    for (const auto& l : commands()) calls.push_back(without_pid(l));
    std::vector<std::string> expected;
    // Only the T is replaced, and the slash after it stays: "mt -f T/tape.img rewind" becomes the
    // same call on root_/tape.img. Every expected call must contain "T/", because replace throws
    // when find returns npos.
    for (std::string e : c.expected) expected.push_back(e.replace(e.find("T/"), 1, root_.string()));
    // Whole lists are compared, so an extra call or a changed order fails as well.
    EXPECT_EQ(calls, expected);
    EXPECT_TRUE(read_file(restored() / "GAME.ZIP") == binary_data(70001, 2));
  }
}

TEST_F(TapeRun, FailedMtOrMtxIsADeviceError) {
  changer_volume("slot=4 file=2");
  const std::string img = (root_ / "tape.img").string(), sg = (root_ / "sg1").string();
  struct row {
    const char* tool;
    std::string call;
  } rows[] = {{"mt", "-f " + img + " fsf 2"}, {"mtx", "-f " + sg + " load 4 0"}, {"mtx", "-f " + sg + " status"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.call);
    // Both are cleared, since the tool that failed in the last row would otherwise fail in this
    // one too.
    env_.erase("FAIL_mt");
    env_.erase("FAIL_mtx");
    // The value is the exact argument list of the one call to fail; the calls before it succeed,
    // so each row stops TAPE at a different point.
    env_[std::string("FAIL_") + r.tool] = r.call;
    EXPECT_EQ(run(door_line()), 5);
    EXPECT_NE(output_.find("\"" + std::string(r.tool) + " " + r.call + "\" failed with exit status 1"), std::string::npos)
        << output_;
    EXPECT_NE(output_.find((root_ / "volumes").string() + ":1"), std::string::npos) << output_;
    EXPECT_TRUE(listing(restored()).empty());
  }
}

TEST_F(TapeRun, RewindAfterALoadWaitsForTheDrive) {
  changer_volume("slot=4");
  // The stand-in refuses every rewind until one is retried: the drive is "not ready" once.
  const std::string rewind = "-f " + (root_ / "tape.img").string() + " rewind";
  // mkdir works as a flag that can be set once: the first rewind makes the folder and exits with
  // 2, the second finds it there, skips the branch and exits with 0. The call is logged before
  // that, so the refused rewind is counted too.
  write_file(root_ / "bin" / "mt",
             "#!/bin/sh\necho \"$PPID mt $*\" >> \"$TAPE_LOG\"\n"
             "if [ \"$*\" = \"" + rewind + "\" ] && mkdir \"$TAPE_LOG.once\" 2>/dev/null; then exit 2; fi\n");
  EXPECT_EQ(run(door_line()), 0) << output_;
  EXPECT_NE(output_.find("waiting for " + (root_ / "tape.img").string() + " to become ready"), std::string::npos) << output_;
  auto calls = commands();
  // Status, load and two rewinds; there is no fsf because the volume has no file=.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(without_pid(calls[2]), "mt " + rewind);
  EXPECT_EQ(without_pid(calls[3]), "mt " + rewind);
}

TEST_F(TapeRun, TwoRestoresOnOneDriveRunOneAfterTheOther) {
  install_stand_ins();
  write_archive(root_ / "tape.img", members());
  volumes("3 device=tape.img file=1 root=C:\\FILES\\ONTAPE\\\n");
  auto first_line = door_line(), second_line = door_line();
  second_line[2] = "C:\\FILES\\RESTORED\\SECOND.ZIP";

  // The first restore's mt says it has started, then waits to be released.
  mt_hold hold(root_ / "hold");
  // Only the first restore gets HOLD, so the second one's mt calls would not stop if it reached
  // the drive.
  auto first = start(first_line, {{"HOLD", hold.path}});
  const std::string first_pid = std::to_string(first.pid());
  // The second must not start before this, or it could take the drive first and the roles would be
  // swapped.
  ASSERT_TRUE(hold.reached()) << "the first restore never reached mt";

  auto second = start(second_line);
  ASSERT_TRUE(second.read_until("waiting for " + (root_ / "tape.img").string() + ", in use by another restore\n"))
      << second.output;
  EXPECT_EQ(commands().size(), 1u);  // the second has not touched the drive

  hold.release();
  EXPECT_EQ(first.finish(), 0) << first.output;
  EXPECT_EQ(second.finish(), 0) << second.output;
  EXPECT_EQ(first.output.find("waiting for"), std::string::npos);

  auto calls = commands();
  // Two calls for each restore, a rewind and an fsf 1.
  ASSERT_EQ(calls.size(), 4u);
  std::vector<std::string> pids;
  for (const auto& l : calls) pids.push_back(l.substr(0, l.find(' ')));
  // pids[2] is compared with itself, so the list checks that the first two calls are the first
  // restore's and that the last two share one process; the next line makes that another process.
  // Interleaved calls would fail here.
  EXPECT_EQ(pids, (std::vector<std::string>{first_pid, first_pid, pids[2], pids[2]}));
  EXPECT_NE(pids[2], first_pid);
  EXPECT_TRUE(read_file(restored() / "GAME.ZIP") == binary_data(70001, 2));
  EXPECT_TRUE(read_file(restored() / "SECOND.ZIP") == binary_data(70001, 2));
}

TEST_F(TapeRun, EndedMidRestoreLeavesNoTemporaryFile) {
  install_stand_ins();
  // In ustar this short name needs one 512-byte header, with the data right after it, which the
  // count of bytes fed below relies on.
  write_archive(root_ / "whole.tar", {{"GAME.ZIP", binary_data(100000, 3)}}, "ustar");
  pty_drive drive;
  ASSERT_FALSE(drive.device().empty());
  volumes("3 device=" + drive.device() + " root=C:\\FILES\\ONTAPE\\\n");

  // The watch is set before TAPE starts, or a file made early would raise no event and the wait
  // would fail.
  int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(::inotify_add_watch(watch, restored().c_str(), IN_CREATE), 0);
  auto tape = start(door_line());
  // The header and 20000 of the 100000 bytes: enough to begin the file, never enough to finish it,
  // so TAPE is still in mid-restore when the signal comes.
  ASSERT_TRUE(drive.feed(read_file(root_ / "whole.tar").substr(0, 512 + 20000))) << "TAPE never read the drive";

  // Without this wait the signal could arrive before any file was made, and the empty folder at
  // the end would prove nothing.
  ASSERT_TRUE(harness::wait_readable(watch)) << "no temporary file was made";
  ASSERT_FALSE(listing(restored()).empty());
  ::kill(tape.pid(), SIGTERM);
  EXPECT_EQ(tape.finish(), 128 + SIGTERM);
  // The folder held a file just before the signal, so TAPE has to remove it on its way out.
  EXPECT_TRUE(listing(restored()).empty());
  ::close(watch);
}

}  // namespace
}  // namespace tape_test
