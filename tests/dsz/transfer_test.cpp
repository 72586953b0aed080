// dsz against real lrzsz on the caller's side of a socket pair.
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos_command.h"
#include "caller_key.h"
#include "transfer_fixture.h"

namespace {

namespace fs = std::filesystem;
using dsztest::DszTransfer;

// What a folder holds, hidden entries (a receive folder left behind) included.
std::vector<std::string> listing(const std::string& folder) {
  // Sorted, because directory order is unspecified and the tests compare whole lists. A folder
  // that doesn't exist makes the iterator throw.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Takes files from two folders in one batch, and checks the log order against the order of the
// command line.
TEST_F(DszTransfer, ZmodemBatchOfThreeArrivesByteForByteWithItsLogLines) {
  // B.ZIP opens with 4096 bytes of 0xFF, which is the telnet escape byte; on this line without
  // telnet they must pass untouched. C.ZIP is a single byte.
  std::string a = bytes(150000, 1), b = std::string(4096, '\xFF') + bytes(3000, 2), c = bytes(1, 3);
  tree.write("FILES/A.ZIP", a);
  tree.write("FILES/B.ZIP", b);
  tree.write("RESTORED/C.ZIP", c);
  tree.make_dir("caller");
  auto o = run("port 1 sz C:\\FILES\\A.ZIP C:\\FILES\\B.ZIP C:\\RESTORED\\C.ZIP", {"rz", "-q"}, "caller");
  EXPECT_EQ(o.dsz, 0) << o.screen;
  EXPECT_EQ(o.peer, 0);
  EXPECT_EQ(tree.read("caller/A.ZIP"), a);
  EXPECT_EQ(tree.read("caller/B.ZIP"), b);
  EXPECT_EQ(tree.read("caller/C.ZIP"), c);
  // The count is asserted first because the loop below indexes the entries.
  ASSERT_EQ(o.log.size(), 3u) << o.log_text;
  const std::pair<const char*, std::size_t> want[] = {
      {"C:\\FILES\\A.ZIP", a.size()}, {"C:\\FILES\\B.ZIP", b.size()}, {"C:\\RESTORED\\C.ZIP", c.size()}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(o.log[i].letter, 'Z');
    // The log gives the DOS path from the command line, not the Linux path the file was read from.
    EXPECT_EQ(o.log[i].name, want[i].first);
    EXPECT_EQ(o.log[i].bytes, want[i].second);
  }
  EXPECT_NE(o.log_text.find("-1\r\n"), std::string::npos);  // DOS lines
}

TEST_F(DszTransfer, OnStandardInputAndOutputNoMessageReachesTheLine) {
  // The line is also dsz's stderr: lrzsz's messages and dsz's own must stay off it.
  std::string a = bytes(50000, 6);
  tree.write("FILES/A.ZIP", a);
  tree.make_dir("caller");
  // With stdio set there is no separate screen file, so stray text would go into the protocol
  // stream itself. The proof is that the file arrives whole and both programs end well.
  auto o = run("port 1 sz C:\\FILES\\A.ZIP", {"rz", "-q"}, "caller", {}, {.stdio = true});
  EXPECT_EQ(o.dsz, 0);
  EXPECT_EQ(o.peer, 0);
  EXPECT_EQ(tree.read("caller/A.ZIP"), a);
  ASSERT_EQ(o.log.size(), 1u);
  EXPECT_EQ(o.log[0].letter, 'Z');
}

TEST_F(DszTransfer, XmodemFileArrivesByteForByte) {
  // 5120 bytes make exactly 40 blocks of 128. XMODEM sends no file size, so the padding of a
  // part-filled last block would stay in the received file and the comparison would fail.
  std::string a = bytes(128 * 40, 4);  // whole blocks: XMODEM pads the last one
  tree.write("FILES/GAME.ZIP", a);
  tree.make_dir("caller");
  // The receiver must be told the file's name, as XMODEM doesn't send one.
  auto o = run("port 1 sx C:\\FILES\\GAME.ZIP", {"rx", "-q", "--with-crc", "GAME.ZIP"}, "caller");
  EXPECT_EQ(o.dsz, 0) << o.screen;
  EXPECT_EQ(tree.read("caller/GAME.ZIP"), a);
  ASSERT_EQ(o.log.size(), 1u) << o.log_text;
  EXPECT_EQ(o.log[0].letter, 'X');
  EXPECT_EQ(o.log[0].name, "C:\\FILES\\GAME.ZIP");
  // Without -k the blocks are the short ones.
  EXPECT_EQ(o.log[0].block, 128u);
}

// The sender offers up.bin, but the file must be stored under the name on dsz's command line.
// XMODEM offers no name at all, so its row shows that the result doesn't depend on one.
TEST_F(DszTransfer, ReceivesLandUnderTheRequestedName) {
  struct row {
    const char* command;
    std::vector<std::string> sender;
    char letter;
  };
  const row rows[] = {
      {"rz", {"sz", "-q", "up.bin"}, 'z'},
      {"rb", {"sb", "-q", "up.bin"}, 'b'},
      {"rx", {"sx", "-q", "up.bin"}, 'x'},
  };
  // 12800 bytes are 100 whole blocks, so the XMODEM row needs no padding either.
  std::string content = bytes(128 * 100, 5);
  tree.write("caller/up.bin", content);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.command);
    // Each row starts with an empty upload folder and no log, because dsz adds to an existing log
    // and the row expects exactly one entry.
    fs::remove_all(tree.path("UP"));
    fs::remove(log_path);
    tree.make_dir("UP");
    auto o = run(std::string("port 1 ") + r.command + " C:\\UP\\NEW.ZIP", r.sender, "caller");
    EXPECT_EQ(o.dsz, 0) << o.screen;
    EXPECT_EQ(tree.read("UP/NEW.ZIP"), content);
    // The whole listing is compared, which also shows that the temporary receive folder, a hidden
    // entry, has gone.
    EXPECT_EQ(listing(tree.path("UP")), std::vector<std::string>{"NEW.ZIP"});
    ASSERT_EQ(o.log.size(), 1u) << o.log_text;
    // Receives are logged with a small letter, where the sends above have a capital.
    EXPECT_EQ(o.log[0].letter, r.letter);
    EXPECT_EQ(o.log[0].name, "C:\\UP\\NEW.ZIP");
    EXPECT_EQ(o.log[0].bytes, content.size());
  }
}

// With a folder as the target, the names come from the sender. The last dot of "a.long.name.bin"
// starts the extension; the other dots become underscores, and A_LONG_NAME is cut to eight
// characters.
TEST_F(DszTransfer, IntoAFolderEachFileTakesThePlainDosNameOfItsOwn) {
  tree.write("caller/lower.txt", "one");
  tree.write("caller/a.long.name.bin", "two");
  tree.make_dir("UP");
  auto o = run("port 1 rz C:\\UP\\", {"sz", "-q", "lower.txt", "a.long.name.bin"}, "caller");
  EXPECT_EQ(o.dsz, 0) << o.screen;
  EXPECT_EQ(listing(tree.path("UP")), (std::vector<std::string>{"A_LONG_N.BIN", "LOWER.TXT"}));
  EXPECT_EQ(tree.read("UP/LOWER.TXT"), "one");
  ASSERT_EQ(o.log.size(), 2u) << o.log_text;
  // The log follows the order of arrival, while the listing above is sorted by name.
  EXPECT_EQ(o.log[0].name, "C:\\UP\\LOWER.TXT");
  EXPECT_EQ(o.log[1].name, "C:\\UP\\A_LONG_N.BIN");
}

// A name that is already taken is refused before the transfer. The file there is in lower case, so
// a plain Linux lookup of OLD.ZIP would miss it.
TEST_F(DszTransfer, AReceiveNeverReplacesAFileThereBefore) {
  tree.write("UP/old.zip", "precious");  // any case: DOS names match without it
  tree.write("caller/up.bin", "intruder");
  // dsz refuses without talking to the sender, which would go on waiting, so peer_waits has it
  // ended.
  auto o = run("port 1 rz C:\\UP\\OLD.ZIP", {"sz", "-q", "up.bin"}, "caller", {}, {.peer_waits = true});
  // This status differs from the 4 given when the name is taken only during the transfer.
  EXPECT_EQ(o.dsz, 6) << o.screen;
  EXPECT_EQ(tree.read("UP/old.zip"), "precious");
  EXPECT_EQ(listing(tree.path("UP")), std::vector<std::string>{"old.zip"});
  ASSERT_EQ(o.log.size(), 1u);
  EXPECT_EQ(o.log[0].letter, 'E');
}

TEST_F(DszTransfer, AReceiveNeverReplacesAFileThatAppearedDuringIt) {
  // rz as the sysop's system runs it, except that the name is taken while it works.
  std::string rz = dos::resolve_program("rz", {});
  // The script takes the target name first and then becomes the real rz with the same arguments.
  // The real program is named by the path resolved beforehand; a bare "rz" would find this script
  // again on dsz's PATH.
  stand_in("rz", "echo taken > \"$VELK_TEST_TARGET\"\nexec " + rz + " \"$@\"\n");
  tree.write("caller/up.bin", "intruder");
  tree.make_dir("UP");
  auto o = run("port 1 rz C:\\UP\\LATE.ZIP", {"sz", "-q", "up.bin"}, "caller", {"VELK_TEST_TARGET=" + tree.path("UP/LATE.ZIP")});
  // The check at the start had passed here, so it is the final move that must refuse and report
  // the failure.
  EXPECT_EQ(o.dsz, 4) << o.screen;
  EXPECT_EQ(tree.read("UP/LATE.ZIP"), "taken\n");
  // The received file must not stay behind under another name, nor may the receive folder.
  EXPECT_EQ(listing(tree.path("UP")), std::vector<std::string>{"LATE.ZIP"});
  ASSERT_EQ(o.log.size(), 1u);
  EXPECT_EQ(o.log[0].letter, 'E');
  EXPECT_NE(o.screen.find("already there"), std::string::npos) << o.screen;
}

TEST_F(DszTransfer, NamesASenderOffersNeverWriteOutsideTheFolder) {
  tree.write("caller/evil.bin", "evil");
  tree.make_dir("caller/deep");
  // One name climbs out of the folder and the other is absolute; both lead to a file that exists,
  // so a write that got through would show.
  const std::string offered[] = {"../evil.bin", tree.path("caller/evil.bin")};
  for (const auto& name : offered) {
    SCOPED_TRACE(name);
    fs::remove_all(tree.path("UP"));
    tree.make_dir("UP");
    // The tree's top, less what the run itself writes there.
    auto top = [&] {
      auto names = listing(tree.root());
      std::erase_if(names, [](const std::string& n) { return n == "DSZ.LOG" || n.ends_with(".err") || n.ends_with(".screen"); });
      return names;
    };
    auto before = top();
    // Without --full-path sz would strip the directories and the test would offer only a plain
    // name.
    auto o = run("port 1 rz C:\\UP\\", {"sz", "-q", "--full-path", name}, "caller/deep");
    EXPECT_NE(o.dsz, 0) << o.screen;
    EXPECT_TRUE(listing(tree.path("UP")).empty());
    EXPECT_EQ(top(), before);
    EXPECT_EQ(tree.read("caller/evil.bin"), "evil");
    // The sender runs in this folder, so a file written relative to the wrong side would appear
    // here.
    EXPECT_EQ(listing(tree.path("caller/deep")), std::vector<std::string>{});
    // The number of log lines is left open, but none of them may claim a success.
    for (const auto& e : o.log) EXPECT_EQ(e.letter, 'E');
  }
}

// The command line names one target file, so a second one has no name to go to. It is reported on
// the screen and left out of the log, and the run still counts as a success.
TEST_F(DszTransfer, ASenderOfTwoFilesHasOnlyTheFirstKept) {
  tree.write("caller/one.bin", "first");
  tree.write("caller/two.bin", "second");
  tree.make_dir("UP");
  auto o = run("port 1 rz C:\\UP\\ONE.ZIP", {"sz", "-q", "one.bin", "two.bin"}, "caller");
  EXPECT_EQ(o.dsz, 0) << o.screen;
  EXPECT_EQ(listing(tree.path("UP")), std::vector<std::string>{"ONE.ZIP"});
  EXPECT_EQ(tree.read("UP/ONE.ZIP"), "first");
  EXPECT_NE(o.screen.find("two.bin was not kept"), std::string::npos) << o.screen;
  ASSERT_EQ(o.log.size(), 1u);
  EXPECT_EQ(o.log[0].name, "C:\\UP\\ONE.ZIP");
}

// Names come from the caller's side: dsz's own lines and lrzsz's, which dsz copies to its
// screen output (the child log on a remote call), show their control bytes written out, so
// no name acts on the sysop's terminal. The DSZLOG line, which the door reads back, still
// names the file as the command line gave it.
TEST_F(DszTransfer, NamesTheSenderOffersReachTheSysopWithTheirControlBytesWrittenOut) {
  // Both names hold an escape character: the first begins the sequence that clears a terminal's
  // screen, the second one that sets a window title.
  const std::string first = "EV\x1b[2JIL.TXT", second = "TW\x1b]0;O.BIN";
  tree.write("caller/" + first, "first");
  tree.write("caller/" + second, "second");
  struct row {
    const char* what;
    std::string words;
    std::vector<std::string> sender;
    // Texts that must appear on the screen, with the escape character written as the four
    // characters \x1B.
    std::vector<std::string> says;
    // Empty means that the row doesn't check the exit status, the logged name or the stored file.
    std::string logged;  // the DSZLOG line's name
  };
  // The first row covers lrzsz's copied lines and dsz's own message about the file it didn't keep;
  // the second covers a receive in which the name itself decides where the file goes.
  const row rows[] = {
      {"the door's upload: one name asked for",
       "port 1 rz C:\\UP\\NEW.ZIP",
       {"sz", "-q", first, second},
       {"Receiving: EV\\x1B[2JIL.TXT", "dsz: TW\\x1B]0;O.BIN was not kept: only one file was asked for (C:\\UP\\NEW.ZIP)",
        "dsz: received C:\\UP\\NEW.ZIP (5 bytes"},
       "C:\\UP\\NEW.ZIP"},
      {"into a folder: each file by its plain DOS name",
       "port 1 rz C:\\UP\\",
       {"sz", "-q", first},
       {"Receiving: EV\\x1B[2JIL.TXT"},
       ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove_all(tree.path("UP"));
    tree.make_dir("UP");
    auto o = run(r.words, r.sender, "caller");
    // Not one raw escape byte may remain, whichever program wrote the line.
    EXPECT_EQ(o.screen.find('\x1b'), std::string::npos) << o.screen;
    for (const auto& said : r.says) EXPECT_NE(o.screen.find(said), std::string::npos) << said << "\n" << o.screen;
    ASSERT_FALSE(o.log.empty()) << o.log_text;
    if (!r.logged.empty()) {
      EXPECT_EQ(o.dsz, 0) << o.screen;
      EXPECT_EQ(o.log[0].name, r.logged);
      EXPECT_EQ(o.log[0].letter, 'z');
      EXPECT_EQ(tree.read("UP/NEW.ZIP"), "first");
    }
  }
}

// The skip can't be seen from the exit status of lrzsz, so dsz has to learn it from the report
// lines and give a status of its own.
TEST_F(DszTransfer, AFileTheReceiverSkipsIsNoSuccess) {
  tree.write("FILES/A.ZIP", "aaa");
  tree.write("FILES/B.ZIP", "bbb");
  tree.write("caller/B.ZIP", "the caller's own");  // rz without -y skips it
  auto o = run("port 1 sz C:\\FILES\\A.ZIP C:\\FILES\\B.ZIP", {"rz", "-q"}, "caller");
  EXPECT_EQ(o.peer, 0);  // lrzsz itself calls that a success
  EXPECT_EQ(o.dsz, 5) << o.screen;
  ASSERT_EQ(o.log.size(), 2u) << o.log_text;
  // A.ZIP went through and keeps its success line; only the skipped file is logged as an error.
  EXPECT_EQ(o.log[0].letter, 'Z');
  EXPECT_EQ(o.log[1].letter, 'E');
  EXPECT_EQ(o.log[1].name, "C:\\FILES\\B.ZIP");
  EXPECT_EQ(tree.read("caller/B.ZIP"), "the caller's own");
}

// One unusable path stops the whole batch before lrzsz starts. The second row names a folder,
// which exists but isn't a file that can be sent.
TEST_F(DszTransfer, AMissingFileMeansNothingIsSent) {
  tree.write("FILES/A.ZIP", "aaa");
  tree.make_dir("caller");
  for (const char* other : {"C:\\FILES\\NONE.ZIP", "C:\\FILES"}) {
    SCOPED_TRACE(other);
    fs::remove(log_path);
    // The waiting rz gets nothing from dsz, so it is ended once dsz has exited.
    auto o = run(std::string("port 1 sz C:\\FILES\\A.ZIP ") + other, {"rz", "-q"}, "caller", {}, {.peer_waits = true});
    EXPECT_EQ(o.dsz, 3) << o.screen;
    EXPECT_NE(o.screen.find(other), std::string::npos) << o.screen;
    EXPECT_TRUE(listing(tree.path("caller")).empty());
    // Both paths get an error line, including A.ZIP, which was there and could have been sent.
    ASSERT_EQ(o.log.size(), 2u);
    EXPECT_EQ(o.log[0].letter, 'E');
    EXPECT_EQ(o.log[1].letter, 'E');
  }
}

// Each cause has its own exit status, so the program that started dsz can tell them apart without
// reading the text.
TEST_F(DszTransfer, RefusalsBeforeAnyTransferHaveTheirOwnStatus) {
  struct row {
    const char* words;
    std::vector<std::string> env;
    int status;
    const char* says;
  };
  tree.write("FILES/A.ZIP", "aaa");
  const row rows[] = {
      {"zz C:\\FILES\\A.ZIP", {}, 1, "\"zz\""},
      {"sz C:\\FILES\\A.ZIP", {"PATH=" + path_dir}, 2, "install the package lrzsz"},
      {"sz C:\\FILES\\A.ZIP", {"VELK_SECONDS_LEFT=5"}, 8, "too little of the caller's time"},
      {"sz C:\\FILES\\A.ZIP", {"VELK_CALLER_FD=9", "VELK_CALLER_OUT_FD=9"}, 9, "descriptor 9"},
      {"rz C:\\NOWHERE\\", {}, 9, "no folder C:\\NOWHERE\\"},
  };
  tree.make_dir("caller");
  for (const auto& r : rows) {
    SCOPED_TRACE(r.words);
    // The peer is a program that exits at once, since nothing is to be transferred.
    auto o = run(r.words, {"/bin/true"}, "caller", r.env);
    EXPECT_EQ(o.dsz, r.status) << o.screen;
    EXPECT_NE(o.screen.find(r.says), std::string::npos) << o.screen;
    // A usage error prints two lines and the other refusals print one.
    EXPECT_EQ(std::count(o.screen.begin(), o.screen.end(), '\n'), r.status == 1 ? 2 : 1) << o.screen;
  }
}

// lrzsz's exit and the close of its stderr come in either order: a sender that closes
// stderr and goes on is waited for, not ended at its stderr's end; one that leaves a
// program of its own holding stderr is done when it exits.
TEST_F(DszTransfer, LrzszsExitAndTheEndOfItsStderrInEitherOrder) {
  struct row {
    const char* what;
    const char* sender;  // a stand-in sz, after its report line
    const char* peer;    // the caller's side
  };
  const row rows[] = {
      {"stderr closed, then a word with the caller before the exit", "exec 2>&-\necho ready\nhead -c 1 > /dev/null\n",
       "head -c 6 > /dev/null; printf x"},
      // The holder reads a FIFO the test keeps open, so it ends with the test at the latest.
      {"the exit while a program of its own holds stderr", "cat \"$VELK_TEST_HOLD\" > /dev/null &\n", "true"},
  };
  tree.write("FILES/F.BIN", "data");
  tree.make_dir("caller");
  std::string hold = tree.path("hold");
  ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove(log_path);
    // Opening the FIFO for both reading and writing doesn't wait for another side. It also keeps a
    // writer present, so the cat sees no end until held is closed.
    int held = ::open(hold.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // The report line comes first in both rows, so dsz has a file to log as sent.
    stand_in("sz", std::string("echo 'Sending: F.BIN' >&2\n") + r.sender);
    auto o = run("port 1 sz C:\\FILES\\F.BIN", {"sh", "-c", r.peer}, "caller", {"VELK_TEST_HOLD=" + hold});
    ::close(held);
    EXPECT_EQ(o.dsz, 0) << o.screen;
    EXPECT_EQ(o.peer, 0);
    ASSERT_EQ(o.log.size(), 1u) << o.log_text;
    EXPECT_EQ(o.log[0].letter, 'Z');
  }
}

// SIGTERM stands for the hang-up. What was whole by then is kept and counts as a success; a file
// still under way is dropped along with the receive folder.
TEST_F(DszTransfer, AHangUpEndsLrzszAndTakesTheReceiveFolderAway) {
  struct row {
    const char* name;
    const char* receiver;  // a stand-in rz that waits on the line for ever at the end
    int status;
    // What the upload folder holds afterwards.
    std::vector<std::string> kept;
    char letter;
  };
  // In the second row the header of PART.BIN shows that ONE.BIN was complete, so it becomes
  // NEW.ZIP with status 0. In the first row no file was complete, hence status 7 and the letter L.
  const row rows[] = {
      {"during the file", "echo 'Receiving: PART.BIN' >&2\necho partial > PART.BIN\n", 7, {}, 'L'},
      {"after the first file was whole",
       "echo 'Receiving: ONE.BIN' >&2\necho whole > ONE.BIN\necho 'Receiving: PART.BIN' >&2\necho partial > PART.BIN\n", 0,
       {"NEW.ZIP"}, 'z'},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The header with an empty name opens no file and serves as the sign that the script has
    // written its files. exec then turns the shell into a cat that waits on the line, leaving no
    // shell in between.
    stand_in("rz", std::string(r.receiver) + "echo 'Receiving: ' >&2\nexec cat > /dev/null\n");
    fs::remove_all(tree.path("UP"));
    fs::remove(log_path);
    tree.make_dir("UP");
    // run waits for dsz to end, so this test builds the line itself. The screen is a pipe and not
    // a file, so the test can follow it while dsz runs.
    int line[2], screen[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line), 0);
    ASSERT_EQ(::pipe2(screen, O_CLOEXEC), 0);
    int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    std::vector<std::string> env = dsz_env();
    env.insert(env.end(), {"VELK_CALLER_FD=3", "VELK_CALLER_OUT_FD=3"});
    // Once the copies made for dsz are closed here, a dsz that ends early gives an end of file on
    // the pipe instead of leaving the read below waiting.
    pid_t dsz = dsztest::start({DSZ_PATH, "port", "1", "rz", "C:\\UP\\NEW.ZIP"}, env, tree.root(), null_fd, null_fd, screen[1], line[0]);
    ::close(screen[1]);
    ::close(line[0]);
    ::close(null_fd);
    std::string seen;
    char buf[512];
    // Sending the signal sooner could catch the script before its files existed, and the rows
    // would no longer describe what happened.
    while (seen.find("Receiving: \n") == std::string::npos) {  // the stand-in's last word
      ssize_t n = ::read(screen[0], buf, sizeof buf);
      ASSERT_GT(n, 0) << seen;
      seen.append(buf, static_cast<std::size_t>(n));
    }
    ASSERT_EQ(::kill(dsz, SIGTERM), 0);
    // line[1] is still open at this point, so it is the signal and not the end of the line that
    // stops the transfer.
    EXPECT_EQ(dsztest::wait_exit(dsz), r.status);
    ::close(screen[0]);
    ::close(line[1]);
    // An exact listing: neither the partial file nor the hidden receive folder may remain.
    EXPECT_EQ(listing(tree.path("UP")), r.kept);
    auto entry = dszlog::parse_line(tree.read("DSZ.LOG"));
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->letter, r.letter);
    EXPECT_EQ(entry->name, "C:\\UP\\NEW.ZIP");
  }
}

}  // namespace

namespace {

TEST_F(DszTransfer, OnATelnetLine0xFFGoesThroughBothWays) {
  // 0xFF everywhere, and CRs for the lines that are not binary (CR NUL on the wire).
  std::string content = std::string(20000, '\xFF') + "\r\xFF\r\r\n\xFF" + std::string(30000, '\xFF') + "\r";
  tree.write("FILES/FF.BIN", content);
  tree.write("caller/ff.bin", content);
  for (bool binary : {true, false}) {
    SCOPED_TRACE(binary ? "binary" : "not binary");
    fs::remove_all(tree.path("caller/FF.BIN"));
    fs::remove_all(tree.path("UP"));
    tree.make_dir("UP");
    // The log is removed once per mode, not between the two runs, so it holds both entries: the
    // send, then the receive.
    fs::remove(log_path);
    dsztest::line_setup how{.telnet = true, .binary = binary};

    // The content goes out and comes back through the same kind of line, so dsz's encoding and its
    // decoding are each tested against the layer's own.
    auto sent = run("port 1 sz C:\\FILES\\FF.BIN", {"rz", "-q"}, "caller", {}, how);
    EXPECT_EQ(sent.dsz, 0) << sent.screen;
    EXPECT_EQ(tree.read("caller/FF.BIN"), content);

    auto received = run("port 1 rz C:\\UP\\FF.BIN", {"sz", "-q", "ff.bin"}, "caller", {}, how);
    EXPECT_EQ(received.dsz, 0) << received.screen;
    EXPECT_EQ(tree.read("UP/FF.BIN"), content);

    ASSERT_EQ(received.log.size(), 2u);
    EXPECT_EQ(received.log[0].letter, 'Z');
    EXPECT_EQ(received.log[1].letter, 'z');
    // The content is 50007 bytes, of which 50002 are 0xFF, so at least 49997 pairs are expected.
    // The five bytes to spare cover the CRs and the LF.
    EXPECT_GE(sent.doubled_iac, content.size() - 10);  // dsz doubled them on the wire
    // An IAC without its double would be read as the start of a telnet command and lose data.
    EXPECT_EQ(sent.lone_iac, 0u);
  }
}

}  // namespace

namespace {

namespace fs = std::filesystem;
using dsztest::DszTransfer;

long long size_of(const std::string& path) {
  std::error_code ec;
  auto n = fs::file_size(path, ec);
  return ec ? -1 : static_cast<long long>(n);
}

// A ZMODEM upload the line broke in half, sent again by the same caller (the same keep, as
// the door names it for the caller and the name): it resumes from what was kept.
TEST_F(DszTransfer, ACutUploadResumesForTheSameCallerFromWhatWasKept) {
  const std::size_t size = std::size_t{32} << 20;
  const std::string content = bytes(size, 21);
  tree.write("caller/up.bin", content);
  tree.make_dir("UP");
  const std::string keep = tree.path("KEPT/00000000000000a1");
  const std::vector<std::string> env{"VELK_UPLOAD_KEEP=" + keep};

  auto cut = run("port 1 rz C:\\UP\\BIG.ZIP", {"sz", "--binary", "up.bin"}, "caller", env, {.cut_after = size / 2});
  EXPECT_EQ(cut.dsz, 7) << cut.screen;
  EXPECT_TRUE(listing(tree.path("UP")).empty());  // nothing of it in the area, not even hidden
  ASSERT_EQ(cut.log.size(), 1u) << cut.log_text;
  EXPECT_EQ(cut.log[0].letter, 'L');
  long long kept = size_of(keep + "/part");
  EXPECT_GT(kept, static_cast<long long>(size / 4)) << cut.screen;
  EXPECT_LE(kept, static_cast<long long>(size / 2));
  EXPECT_TRUE(tree.read("KEPT/00000000000000a1/part") == content.substr(0, static_cast<std::size_t>(kept)));
  EXPECT_NE(cut.screen.find("bytes of C:\\UP\\BIG.ZIP that arrived, for the same caller to resume"), std::string::npos) << cut.screen;

  fs::remove(log_path);
  auto again = run("port 1 rz C:\\UP\\BIG.ZIP", {"sz", "--binary", "--resume", "up.bin"}, "caller", env, {.counted = true});
  EXPECT_EQ(again.dsz, 0) << again.screen;
  EXPECT_TRUE(tree.read("UP/BIG.ZIP") == content);
  EXPECT_EQ(listing(tree.path("UP")), std::vector<std::string>{"BIG.ZIP"});
  EXPECT_LE(static_cast<double>(again.carried), 0.6 * static_cast<double>(size));
  ASSERT_EQ(again.log.size(), 1u) << again.log_text;
  EXPECT_EQ(again.log[0].letter, 'z');
  EXPECT_EQ(again.log[0].bytes, size);  // the whole file, so the door judges a whole file
  EXPECT_NE(again.screen.find("resuming up.bin from the"), std::string::npos) << again.screen;
  EXPECT_FALSE(fs::exists(keep));
}

// lrzsz's rz ended by a signal flushes its write buffer in the handler, and a signal that
// comes as rz writes that buffer out has it written twice: the file ends in a second copy
// of its last 32 KiB, where the next 32 KiB of the sender's file belong. A resume from such
// a part spliced those bytes into the upload, which dsz then gave as received whole (a door
// test caught it one run in eight). The stand-in rz here is the real one that always
// leaves its file so; what dsz keeps is still the start of the sender's file, and the
// resume by the real rz brings the file whole.
TEST_F(DszTransfer, AKeptPartNeverHoldsRzsLastBufferWrittenTwice) {
  const std::size_t size = std::size_t{4} << 20;
  const std::string content = bytes(size, 23);
  tree.write("caller/up.bin", content);
  tree.make_dir("UP");
  const std::string keep = tree.path("KEPT/00000000000000a2");
  const std::vector<std::string> env{"VELK_UPLOAD_KEEP=" + keep};
  const std::string rz = dos::resolve_program("rz", {});
  const std::string twice = stand_in(
      "rz", "exec 3<&0\n" + rz + " \"$@\" <&3 3<&- & pid=$!\nwait $pid; status=$?\n"
            "seen=\nfor f in .[!.]* *; do\n"
            "  [ -f \"$f\" ] || continue\n"
            "  ino=$(stat -c %i \"$f\"); case \" $seen \" in *\" $ino \"*) continue;; esac; seen=\"$seen $ino\"\n"
            "  size=$(stat -c %s \"$f\"); [ \"$size\" -ge 32768 ] || continue\n"
            "  last=$(mktemp); head -c \"$size\" \"$f\" | tail -c 32768 > \"$last\"; cat \"$last\" >> \"$f\"; rm -f \"$last\"\n"
            "done\nexit $status\n");

  auto cut = run("port 1 rz C:\\UP\\BIG.ZIP", {"sz", "--binary", "up.bin"}, "caller", env, {.cut_after = size / 2});
  EXPECT_EQ(cut.dsz, 7) << cut.screen;
  long long kept = size_of(keep + "/part");
  ASSERT_GT(kept, 0) << cut.screen;
  EXPECT_TRUE(tree.read("KEPT/00000000000000a2/part") == content.substr(0, static_cast<std::size_t>(kept)))
      << kept << " bytes kept:\n" << cut.screen << "\nfirst unlike at " << [&] { std::string k = tree.read("KEPT/00000000000000a2/part"); return std::mismatch(k.begin(), k.end(), content.begin()).first - k.begin(); }();

  fs::remove(twice);
  fs::remove(log_path);
  auto again = run("port 1 rz C:\\UP\\BIG.ZIP", {"sz", "--binary", "--resume", "up.bin"}, "caller", env);
  EXPECT_EQ(again.dsz, 0) << again.screen;
  EXPECT_NE(again.screen.find("resuming up.bin from the " + std::to_string(kept) + " bytes kept"), std::string::npos)
      << again.screen;
  EXPECT_TRUE(tree.read("UP/BIG.ZIP") == content);
}

// What is kept is resumed only for the cut transfer's own offer: another keep (another
// caller), another length or another date gets a fresh transfer of its own bytes.
TEST_F(DszTransfer, AKeptPartIsResumedOnlyByTheSameOffer) {
  const std::size_t size = std::size_t{4} << 20;
  const std::string first = bytes(size, 31);
  struct row {
    const char* what;
    std::string keep;       // the second transfer's keep
    std::string content;    // what its sender offers
    long long mtime;        // the offered file's date (touch -d @N)
    bool resumed;
    bool asks = true;       // the sender asks to resume
    std::string owner = "JOHN\tC:\\UP\\NEW.ZIP";  // whom the door says the keep is for
  };
  const std::string mine = "KEPT/00000000000000b2", other = "KEPT/00000000000000c3";
  const row rows[] = {
      {"the same caller, the same file, resume not asked", mine, first, 1700000000, true, false},
      {"another caller (another keep), resume asked", other, bytes(size, 32), 1700000000, false},
      {"another caller (another keep), resume not asked", other, bytes(size, 35), 1700000000, false, false},
      {"another caller whose key is the same", mine, first, 1700000000, false, true, "MARY\tC:\\UP\\NEW.ZIP"},
      {"the same caller, another length", mine, bytes(size + 1000, 33), 1700000000, false},
      {"the same caller, the same length, another date", mine, bytes(size, 34), 1700000999, false},
  };
  const std::string john = std::string(kUploadKeepForVariable) + "=" + rows[0].owner;
  tree.make_dir("UP");
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove_all(tree.path("KEPT"));
    fs::remove_all(tree.path("UP/NEW.ZIP"));
    tree.write("caller/up.bin", first);
    fs::last_write_time(tree.path("caller/up.bin"), fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1700000000))));
    auto cut = run("port 1 rz C:\\UP\\NEW.ZIP", {"sz", "--binary", "up.bin"}, "caller", {"VELK_UPLOAD_KEEP=" + tree.path(mine), john},
                   {.cut_after = size / 2});
    ASSERT_GT(size_of(tree.path(mine) + "/part"), 0) << cut.screen;

    tree.write("caller/up.bin", r.content);
    fs::last_write_time(tree.path("caller/up.bin"), fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(r.mtime))));
    std::vector<std::string> sender{"sz", "--binary", "up.bin"};
    if (r.asks) sender.insert(sender.begin() + 2, "--resume");
    auto again = run("port 1 rz C:\\UP\\NEW.ZIP", sender, "caller",
                     {"VELK_UPLOAD_KEEP=" + tree.path(r.keep), std::string(kUploadKeepForVariable) + "=" + r.owner}, {.counted = true});
    EXPECT_EQ(again.dsz, 0) << again.screen;
    EXPECT_TRUE(tree.read("UP/NEW.ZIP") == r.content);
    if (r.resumed) {
      EXPECT_LT(static_cast<double>(again.carried), 0.6 * static_cast<double>(size));
    } else {
      EXPECT_GT(static_cast<double>(again.carried), static_cast<double>(r.content.size()));
    }
    EXPECT_EQ(again.screen.find("resuming up.bin") != std::string::npos, r.resumed) << again.screen;
    if (r.resumed) continue;
    // Another caller's keep never touched the first; the same caller's mismatch dropped it.
    EXPECT_EQ(fs::exists(tree.path(mine) + "/part"), r.keep == other || r.owner != rows[0].owner) << again.screen;
  }
}

// A sender that waits for the receiver's answer is not silent: only once the receiver has
// spoken does the caller's silence count. A receiver slow to start (here two seconds, twice
// VELK_UPLOAD_IDLE_SECONDS) made dsz end a sound upload as a silent sender's; the YMODEM
// row below failed so on a busy machine, where rb answered the file's header late.
TEST_F(DszTransfer, ASenderWaitingForTheReceiversAnswerIsNotSilent) {
  const std::string content = bytes(100000, 51);
  tree.write("caller/up.bin", content);
  tree.make_dir("UP");
  stand_in("rz", "sleep 2\nexec " + dos::resolve_program("rz", {}) + " \"$@\"\n");
  auto o = run("port 1 rz C:\\UP\\NEW.ZIP", {"sz", "--binary", "up.bin"}, "caller", {"VELK_UPLOAD_IDLE_SECONDS=1"});
  EXPECT_EQ(o.dsz, 0) << o.screen;
  EXPECT_TRUE(tree.read("UP/NEW.ZIP") == content) << o.screen;
}

// A caller who gives up midway is let go at once (five CANs: no ZMODEM data holds them),
// and a sender that falls silent ends the upload as incomplete; either way what arrived is
// kept for a resume. The sender is lrzsz's sz, stopped by a signal midway.
TEST_F(DszTransfer, ACallerWhoGivesUpOrFallsSilentIsLetGoWithTheArrivedPartKept) {
  const std::size_t size = std::size_t{4} << 20;
  struct row {
    const char* what;
    std::string words;       // what the stalled caller's program sends
    std::string idle;        // VELK_UPLOAD_IDLE_SECONDS: the silence allowed
    std::string why;
    const char* receive = "rz";
    const char* sender = "sz";
  };
  const row rows[] = {
      {"Ctrl-X eight times", std::string(8, '\x18') + std::string(8, '\b'), "0", "the caller cancelled it"},
      {"nothing more", "", "1", "the caller's side fell silent (VELK_UPLOAD_IDLE_SECONDS)"},
      {"nothing more, by YMODEM (nothing kept)", "", "1", "the caller's side fell silent (VELK_UPLOAD_IDLE_SECONDS)", "rb", "sb"},
  };
  tree.write("caller/up.bin", bytes(size, 41));
  tree.make_dir("UP");
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove_all(tree.path("KEPT"));
    fs::remove(log_path);
    std::string keep = tree.path("KEPT/00000000000000d4");
    std::vector<std::string> sender{r.sender, "up.bin"};
    if (std::string(r.sender) == "sz") sender.insert(sender.begin() + 1, "--binary");
    auto o = run(std::string("port 1 ") + r.receive + " C:\\UP\\NEW.ZIP", sender, "caller",
                 {"VELK_UPLOAD_KEEP=" + keep, "VELK_UPLOAD_IDLE_SECONDS=" + r.idle},
                 {.cut_after = size / 2, .stall = true, .stall_words = r.words});
    EXPECT_EQ(o.dsz, 4) << o.screen;
    EXPECT_NE(o.screen.find(r.why), std::string::npos) << o.screen;
    EXPECT_TRUE(listing(tree.path("UP")).empty());
    ASSERT_EQ(o.log.size(), 1u) << o.log_text;
    EXPECT_EQ(o.log[0].letter, 'E');
    EXPECT_EQ(size_of(keep + "/part") > 0, std::string(r.receive) == "rz") << o.screen;
  }
}

}  // namespace
