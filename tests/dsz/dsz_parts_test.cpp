// dsz's pure parts: plain DOS names for what a sender offers, lrzsz's arguments, reading
// lrzsz's report, the move that never replaces a file, and the receive folders killed runs
// left.
#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "caller_harness.h"
#include "dsz_files.h"
#include "lrzsz.h"
#include "receive_folder.h"

namespace {

// The last part after a slash, backslash or drive colon is taken, in capitals, with leading dots
// dropped. The last dot then parts stem from extension, cut to eight and three characters, and
// what DOS cannot hold becomes an underscore: "archive.tar.gz" has the stem ARCHIVE_TAR, cut to
// ARCHIVE_, and gives ARCHIVE_.GZ. An empty result means the offer leaves no usable name.
TEST(DszFiles, OfferedNamesBecomePlainDosNames) {
  const std::pair<const char*, const char*> rows[] = {
      {"game.zip", "GAME.ZIP"},
      {"GAME.ZIP", "GAME.ZIP"},
      {"../evil", "EVIL"},
      {"/etc/passwd", "PASSWD"},
      {"..\\..\\AUTOEXEC.BAT", "AUTOEXEC.BAT"},
      {"C:SECRET.TXT", "SECRET.TXT"},
      {"a long name.text", "A_LONG_N.TEX"},
      {"archive.tar.gz", "ARCHIVE_.GZ"},
      {"x|y<z>.b*t", "X_Y_Z_.B_T"},
      {"readme", "README"},
      {"trailing.", "TRAILING"},
      {".profile", "PROFILE"},
      {"{ok}~!.$$$", "{OK}~!.$$$"},
      {"..", ""},
      {"/", ""},
      {"", ""},
      {"...", ""},
  };
  for (const auto& [offered, name] : rows) EXPECT_EQ(dsz::plain_dos_name(offered), name) << offered;
}

// A backslash is added only after a folder that ends in neither a backslash nor a colon. "C:" with
// "A.ZIP" must stay "C:A.ZIP", since "C:\A.ZIP" would name the root instead of the drive's current
// folder. folder_of keeps the closing separator, and gives an empty string for a bare name.
TEST(DszFiles, PathsAsTheCommandLineWroteThem) {
  EXPECT_EQ(dsz::join_path("C:\\UP\\", "A.ZIP"), "C:\\UP\\A.ZIP");
  EXPECT_EQ(dsz::join_path("C:\\UP", "A.ZIP"), "C:\\UP\\A.ZIP");
  EXPECT_EQ(dsz::join_path("C:", "A.ZIP"), "C:A.ZIP");
  EXPECT_EQ(dsz::folder_of("C:\\UP\\A.ZIP"), "C:\\UP\\");
  EXPECT_EQ(dsz::folder_of("up/a.zip"), "up/");
  EXPECT_EQ(dsz::folder_of("A.ZIP"), "");
}

// Sets only what every row needs; a test that wants a block size or packet length sets that field
// on the result.
dsz::request request_for(const char* command, dsz::protocol p, dsz::direction d) {
  dsz::request r;
  r.command = command;
  r.proto = p;
  r.dir = d;
  return r;
}

TEST(DszLrzsz, ArgumentsPerProgram) {
  using dsz::direction;
  using dsz::protocol;
  using v = std::vector<std::string>;
  // With seconds at -1 no --stop-at is passed. A limit of 3 comes out as +10, so short limits are
  // raised, while 60 and 600 pass through unchanged.
  struct row {
    dsz::request r;
    v files;
    long long seconds;
    v args;
  };
  dsz::request sx1k = request_for("sx", protocol::xmodem, direction::sent);
  sx1k.one_k = true;
  dsz::request szpl = request_for("sz", protocol::zmodem, direction::sent);
  szpl.packet_length = 256;
  // The file "-odd" is handed over as "./-odd", as lrzsz would otherwise read its leading dash as
  // an option. Only the rx row names a file to receive into, because XMODEM carries no file name;
  // rz and rb take theirs from the sender.
  const row rows[] = {
      {request_for("sz", protocol::zmodem, direction::sent), {"/f/a", "/f/b"}, -1, {"-v", "--binary", "/f/a", "/f/b"}},
      {request_for("sz", protocol::zmodem, direction::sent), {"-odd"}, 600, {"-v", "--binary", "--stop-at", "+600", "./-odd"}},
      {szpl, {"/f/a"}, -1, {"-v", "--binary", "--packetlen", "256", "/f/a"}},
      {request_for("sb", protocol::ymodem, direction::sent), {"/f/a"}, 3, {"-v", "--1k", "--stop-at", "+10", "/f/a"}},
      {request_for("sx", protocol::xmodem, direction::sent), {"/f/a"}, -1, {"-v", "/f/a"}},
      {sx1k, {"/f/a"}, -1, {"-v", "--1k", "/f/a"}},
      {request_for("rz", protocol::zmodem, direction::received), {}, 60,
       {"-v", "--binary", "--restricted", "--restricted", "--keep-uppercase", "--bufsize", "32768", "--stop-at", "+60"}},
      {request_for("rb", protocol::ymodem, direction::received), {}, -1,
       {"-v", "--binary", "--restricted", "--restricted", "--keep-uppercase"}},
      {request_for("rx", protocol::xmodem, direction::received), {"received"}, -1,
       {"-v", "--binary", "--restricted", "--with-crc", "received"}},
  };
  for (const auto& r : rows) {
    dsz::lrzsz_call call = dsz::lrzsz_command(r.r, r.files, r.seconds);
    EXPECT_EQ(call.program, r.r.command);
    EXPECT_EQ(call.args, r.args) << r.r.command;
  }
}

// rz resumes onto a file dsz put in its folder only when told; a send never offers to
// resume, whatever the command line's flags say (lrzsz's rz would splice onto any file of
// the name the caller holds).
TEST(DszLrzsz, OnlyAReceiveIsToldToResumeAndNoSendOffersIt) {
  using dsz::direction;
  using dsz::protocol;
  dsz::request rz = request_for("rz", protocol::zmodem, direction::received);
  // Looks for both the long and the short spelling, so a change from one to the other cannot slip
  // past the checks that expect no resume.
  auto has_resume = [](const dsz::lrzsz_call& c) {
    return std::find(c.args.begin(), c.args.end(), "--resume") != c.args.end() ||
           std::find(c.args.begin(), c.args.end(), "-r") != c.args.end();
  };
  EXPECT_TRUE(has_resume(dsz::lrzsz_command(rz, {}, -1, true)));
  EXPECT_FALSE(has_resume(dsz::lrzsz_command(rz, {}, -1, false)));
  for (const char* command : {"sz", "sb", "sx"}) {
    dsz::request send = request_for(command, protocol::zmodem, direction::sent);
    // Resume is asked for here with true, and the send must still leave it out; passing false
    // would prove nothing.
    EXPECT_FALSE(has_resume(dsz::lrzsz_command(send, {"/f/a"}, -1, true))) << command;
  }
}

// One run of lrzsz: what it wrote, how it ended, and the files the report must list, in the order
// they began.
struct report_row {
  const char* name;
  std::vector<std::string> chunks;  // stderr as it came, in pieces
  int exit_status;
  std::vector<std::tuple<std::string, bool, bool, unsigned>> files;  // name, finished, skipped, retries
};

TEST(DszLrzsz, ReadsWhatTheReportSaysOfEachFile) {
  // A file counts as finished once the next one begins or the program ends with 0. In "broken off
  // in the second" a.bin is finished because b.bin began, but the exit status 141 leaves b.bin
  // unfinished, with both Retry lines counted to it. A retry before any file has begun belongs to
  // none, so the last row lists nothing.
  const report_row rows[] = {
      {"two sent", {"Sending: a.bin\r\n", "\nSending: b.bin\n\n\nTransfer complete\n"}, 0,
       {{"a.bin", true, false, 0}, {"b.bin", true, false, 0}}},
      {"split across reads", {"Send", "ing: a.b", "in\r", "Sending: b.bin\r"}, 0, {{"a.bin", true, false, 0}, {"b.bin", true, false, 0}}},
      {"second skipped", {"Sending: a.bin\nSending: b.bin\nsz: skipped: b.bin\n"}, 0, {{"a.bin", true, false, 0}, {"b.bin", true, true, 0}}},
      {"receiver skipped", {"Receiving: a.bin\nfile exists, skipped: a.bin\n"}, 0, {{"a.bin", true, true, 0}}},
      {"broken off in the second", {"Sending: a.bin\nSending: b.bin\nRetry 0: TIMEOUT\nRetry 1: TIMEOUT\n"}, 128 + 13,
       {{"a.bin", true, false, 0}, {"b.bin", false, false, 2}}},
      {"YMODEM's closing header is no file", {"Sending: a.bin\nSending: \nTransfer complete\n"}, 0, {{"a.bin", true, false, 0}}},
      {"last line without an end", {"Receiving: a.bin"}, 0, {{"a.bin", true, false, 0}}},
      {"nothing began", {"rz waiting to receive.", "Retry 0: TIMEOUT\n"}, 1, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    dsz::lrzsz_report report;
    double t = 0;
    // Each piece arrives one second after the one before: two pieces come at 1 and 2, and the
    // finish at 3. The clock never runs backwards, which the start and end check below relies on.
    for (const auto& c : row.chunks) report.feed(c, t += 1);
    report.finish(row.exit_status, t + 1);
    // Stops the test on a wrong count, since the loop below indexes the report by the expected
    // rows.
    ASSERT_EQ(report.files().size(), row.files.size());
    for (std::size_t i = 0; i < row.files.size(); ++i) {
      const auto& [name, finished, skipped, retries] = row.files[i];
      EXPECT_EQ(report.files()[i].name, name);
      EXPECT_EQ(report.files()[i].finished, finished) << name;
      EXPECT_EQ(report.files()[i].skipped, skipped) << name;
      EXPECT_EQ(report.files()[i].retries, retries) << name;
      EXPECT_LE(report.files()[i].start, report.files()[i].end);
    }
  }
}

// The result has one entry for each path, in the order of the paths, and null where the report
// never named that file. The entries point into the report, so it has to outlive them.
TEST(DszLrzsz, SentFilesMatchTheirPathsInOrder) {
  dsz::lrzsz_report report;
  report.feed("Sending: A.ZIP\nSending: A.ZIP\nsz: skipped: A.ZIP\n", 1);
  report.finish(0, 2);
  // Two areas may hold files of one name: each report line takes the next path of its name.
  auto seen = dsz::match_sent(report, {"/one/A.ZIP", "/two/B.ZIP", "/three/A.ZIP"});
  ASSERT_EQ(seen.size(), 3u);
  // The first A.ZIP line goes to /one and the second to /three; the skip came after the second
  // began, so only /three is marked skipped.
  EXPECT_EQ(seen[0], &report.files()[0]);
  EXPECT_EQ(seen[1], nullptr);
  EXPECT_EQ(seen[2], &report.files()[1]);
  EXPECT_TRUE(seen[2]->skipped);
}

TEST(DszReceiveFolder, MovesWithoutReplacingAndLeavesNothingBehind) {
  harness::temp_tree tree;
  tree.write("up/OLD.ZIP", "old");
  // Holds a copy of the path, as the folder object is gone by the time its removal is checked.
  std::string kept;
  {
    dsz::receive_folder folder(tree.path("up"));
    ASSERT_FALSE(folder.path().empty()) << folder.error();
    kept = folder.path();
    std::ofstream(folder.path() + "/new") << "new";
    std::ofstream(folder.path() + "/other") << "other";
    // A subfolder and a link are put in so that the clean-up has more than plain files to remove.
    std::filesystem::create_directory(folder.path() + "/sub");
    std::filesystem::create_symlink(tree.path("up/OLD.ZIP"), folder.path() + "/link");
    // Only a plain file in the folder has a size. OLD.ZIP is also three bytes long, so -1 for the
    // link shows that it is not followed.
    EXPECT_EQ(folder.file_size("new"), 3);
    EXPECT_EQ(folder.file_size("link"), -1);
    EXPECT_EQ(folder.file_size("sub"), -1);
    EXPECT_EQ(folder.file_size("../up/OLD.ZIP"), -1);

    std::string why;
    // A refused move must leave its source where it was: the same file is moved again below, under
    // a free name.
    EXPECT_FALSE(dsz::move_no_replace(folder.path() + "/new", tree.path("up/OLD.ZIP"), why));
    EXPECT_NE(why.find("already there"), std::string::npos);
    EXPECT_EQ(tree.read("up/OLD.ZIP"), "old");
    EXPECT_TRUE(dsz::move_no_replace(folder.path() + "/new", tree.path("up/NEW.ZIP"), why)) << why;
    EXPECT_EQ(tree.read("up/NEW.ZIP"), "new");
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
  EXPECT_EQ(tree.read("up/OLD.ZIP"), "old");  // the link inside went, not what it named
}

// A dsz killed outright (kill -9, the OOM killer, a BBS ending its process group) leaves its
// receive folder; the next receive into that upload area takes it, and only it.
TEST(DszReceiveFolder, FoldersOfEndedRunsGoLiveOnesStay) {
  harness::temp_tree tree;
  // The child leaves through _exit, so it neither runs the test program's exit handlers nor
  // flushes its buffers a second time. Waiting for it matters too, because an unreaped child still
  // holds its pid and would look alive.
  pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  const std::string dead = std::to_string(ended), live = std::to_string(::getpid());
  // folder tells a directory from a plain file of that name, and gone says whether the next
  // receive must remove it.
  struct row {
    std::string name;
    bool folder;
    bool gone;
  };
  // Only a directory named .dsz-, the pid of an ended process and a tail may go, and only while
  // nobody holds its lock. Each other row breaks one of these conditions and has to stay.
  const row rows[] = {
      {".dsz-" + dead + "-a1B2c3", true, true},
      {".dsz-" + live + "-a1B2c3", true, false},  // a receive that has only just made it
      {".dsz-" + dead + "-claim0", true, false},  // claimed: the test holds its lock
      {".dsz-" + dead + "-file00", false, false},
      {".dsz-a1B2c3", true, false},               // made before the pid was in the name
      {".dsz-notes", true, false},
      {"dsz-" + dead + "-a1B2c3", true, false},
      {".GAME.ZIP.TAPE-" + dead + "-a1B2c3", false, false},
      {"GAME.ZIP", false, false},
  };
  // A folder row gets a file inside, so removing it means emptying it first.
  for (const auto& r : rows) tree.write("up/" + r.name + (r.folder ? "/PART.ZIP" : ""), "partial");
  // A flock belongs to the open descriptor and not to the process. This lock therefore stands
  // against the receive folder's own attempt, though both are made by this test program.
  int claimed = ::open(tree.path("up/.dsz-" + dead + "-claim0").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(claimed, 0);
  ASSERT_EQ(::flock(claimed, LOCK_EX | LOCK_NB), 0);

  std::vector<std::string> expected;
  for (const auto& r : rows)
    if (!r.gone) expected.push_back(r.name);
  {
    // Making the folder is what sweeps the upload area, so the names are read while it still
    // exists.
    dsz::receive_folder folder(tree.path("up"));
    ASSERT_FALSE(folder.path().empty()) << folder.error();
    const std::string own = std::filesystem::path(folder.path()).filename().string();
    EXPECT_EQ(own.rfind(".dsz-" + live + "-", 0), 0u) << own;
    // The new folder's tail is not known beforehand, so its name is taken from the object and
    // added to what must remain.
    expected.push_back(own);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tree.path("up"))) names.push_back(e.path().filename().string());
    // A directory is listed in no set order, so both lists are sorted before they are compared.
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    // Its own folder is claimed, so a sweep that took this run for dead would still keep it.
    int fd = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The refusal shows that the folder object holds the lock itself, as this descriptor was
    // opened separately.
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
  }
  ::close(claimed);
  // Looks inside as well: a live run's folder must keep its partial file, not just its name.
  EXPECT_EQ(tree.read("up/.dsz-" + live + "-a1B2c3/PART.ZIP"), "partial");
}

// A folder that cannot be made is reported through an empty path and an error text, so callers
// check the path before using it.
TEST(DszReceiveFolder, AMissingDestinationSaysWhy) {
  dsz::receive_folder folder("/nonexistent/velk/up");
  EXPECT_TRUE(folder.path().empty());
  EXPECT_FALSE(folder.error().empty());
}

}  // namespace
