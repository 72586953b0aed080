/*
 * Runs the DOS text reader and the append functions against real files in a temporary tree.
 * Results are checked as raw bytes, where CR LF and Ctrl-Z show, and for listings also through the
 * reader, which gives LF line ends and stops at Ctrl-Z. Tests with several writers fork processes;
 * each child reports a failed write by its exit status, collected before the file is examined.
 */
#include "dos_text.h"

#include "dos_path.h"
#include "host_write.h"

#include <csignal>
#include <set>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "as_nobody.h"
#include "in_temp_tree.h"

namespace {

// The size counts the closing NUL, as with fgets: 512 gives pieces of at most 511 characters. A
// piece without a final newline was cut by the buffer or is the last of the text.
std::vector<std::string> read_pieces(const std::string& path, int size) {
  dos::text_reader r(path);
  std::vector<std::string> out;
  std::vector<char> buf(static_cast<std::size_t>(size));
  while (r.gets(buf.data(), size)) out.emplace_back(buf.data());
  return out;
}

// Waits for every writer and wants each to have ended without a failed write.
void expect_all_ended_well(const std::vector<pid_t>& kids) {
  for (pid_t k : kids) {
    int status = 0;
    ::waitpid(k, &status, 0);
    // A child killed by a signal has no exit status, so WIFEXITED must hold before WEXITSTATUS
    // means anything.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

}  // namespace

TEST_F(TempTree, LineReaderReadsAsDosTextMode) {
  using V = std::vector<std::string>;
  // Ctrl-Z ends the text even inside a line: "tw" comes back without a newline and "three" is
  // never reached. The 600 characters come as 511, then 89 with the newline.
  struct { const char* name; std::string content; V lines; } cases[] = {
      {"crlf", "one\r\ntwo\r\n", {"one\n", "two\n"}},
      {"lf", "one\ntwo\n", {"one\n", "two\n"}},
      {"no final end", "one\r\ntwo", {"one\n", "two"}},
      {"ctrl-z in the middle", "one\r\ntw\x1Ao\r\nthree\r\n", {"one\n", "tw"}},
      {"final ctrl-z", "one\r\n\x1A", {"one\n"}},
      {"empty lines", "\r\n\n\r\nx\r\n", {"\n", "\n", "\n", "x\n"}},
      {"lone cr kept", "a\rb\r\n", {"a\rb\n"}},
      {"600 characters", std::string(600, 'x') + "\r\nend\r\n",
       {std::string(511, 'x'), std::string(89, 'x') + "\n", "end\n"}},
  };
  for (auto& c : cases) {
    write("list.txt", c.content);
    EXPECT_EQ(read_pieces("list.txt", 512), c.lines) << c.name;
  }
}

TEST_F(TempTree, ReaderOpensCaseInsensitivelyAndReportsMissing) {
  write("drive_c/LIST/Files.Bbs", "a b c\r\n");
  dos::text_reader r;
  EXPECT_TRUE(r.open("C:\\LIST\\FILES.BBS"));
  EXPECT_FALSE(dos::text_reader("C:\\LIST\\NONE.BBS").is_open());
  EXPECT_FALSE(dos::text_reader("C:\\LIST\\").is_open()) << "a folder is no text file";
}

TEST_F(TempTree, AppendWritesCrLfAndCreatesTheFile) {
  ASSERT_TRUE(dos::append_text("new.log", "\nfirst line\n"));
  // The other case of the name must find the file just made; a second file would leave new.log
  // without this line.
  ASSERT_TRUE(dos::append_text("NEW.LOG", "second\n"));
  EXPECT_EQ(read("new.log"), "\r\nfirst line\r\nsecond\r\n");
  EXPECT_FALSE(dos::append_text("no/such/folder/x.log", "x\n"));
}

TEST_F(TempTree, ConcurrentAppendsNeverTearLines) {
  constexpr int kProcs = 8, kRecords = 1000;
  std::string line = std::string(100, 'a') + "\n";
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves by _exit, so it runs neither the rest of the test nor the destructors and
    // exit handlers copied from the parent.
    if (pid == 0) {
      std::string mine = line;
      mine[0] = static_cast<char>('0' + p);
      for (int i = 0; i < kRecords; ++i) {
        if (!dos::append_text("shared.log", mine)) ::_exit(1);
      }
      ::_exit(0);
    }
    kids.push_back(pid);
  }
  expect_all_ended_well(kids);
  std::string all = read("shared.log");
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kProcs * kRecords) * 102);
  int whole = 0;
  // A record is 100 characters and CR LF, and 8 * 1000 * 102 = 816000 bytes are asserted above, so
  // each step takes a full one. Another writer's digit or line end inside it fails the comparison.
  for (std::size_t pos = 0; pos < all.size(); pos += 102) {
    std::string rec = all.substr(pos, 102);
    if (rec.substr(1) == std::string(99, 'a') + "\r\n" && rec[0] >= '0' && rec[0] < '0' + kProcs) ++whole;
  }
  EXPECT_EQ(whole, kProcs * kRecords);
}

// A record that meets a full disk (here a file size limit, SIGXFSZ ignored) is not left in
// part: the file keeps its whole records, and a record that fits still goes on.
TEST_F(TempTree, AnAppendThatMeetsAFullDiskLeavesNoHalfRecord) {
  write("LOG.TXT", "old line\r\n");
  // The limit binds the whole process, so a child takes it. The file has 10 bytes: the long record
  // needs 26 more and passes 20, the short one ends at 16. Had part of the long one stayed, up to
  // byte 20, the short one would not fit.
  std::string said = harness::in_child([] {
    rlimit limit{20, 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, SIG_IGN);
    bool long_one = dos::append_text("LOG.TXT", "a record too long to fit\n");
    bool short_one = dos::append_text("LOG.TXT", "fits\n");
    return std::string(long_one ? "long appended, " : "long refused, ") + (short_one ? "short appended" : "short refused");
  });
  EXPECT_EQ(said, "long refused, short appended");
  EXPECT_EQ(read("LOG.TXT"), "old line\r\nfits\r\n");
}

// A listing whose last line has no line end, or that ends in Ctrl-Z, still gets its new
// lines as lines of their own, where the door reads them.
TEST_F(TempTree, AppendedLinesStartALineOfTheirOwnBeforeAnyCtrlZ) {
  struct {
    const char* name;
    std::string before;  // nullopt-like: "-" for no file
    std::string after;
  } cases[] = {
      {"no file", "-", "NEW.ZIP 1 new\r\n"},
      {"empty", "", "NEW.ZIP 1 new\r\n"},
      {"ends in CR LF", "GAME.ZIP 1 old\r\n", "GAME.ZIP 1 old\r\nNEW.ZIP 1 new\r\n"},
      {"ends in LF", "GAME.ZIP 1 old\n", "GAME.ZIP 1 old\nNEW.ZIP 1 new\r\n"},
      {"no last line end", "GAME.ZIP 1 old", "GAME.ZIP 1 old\r\nNEW.ZIP 1 new\r\n"},
      {"ends in Ctrl-Z", "GAME.ZIP 1 old\r\n\x1A", "GAME.ZIP 1 old\r\nNEW.ZIP 1 new\r\n\x1A"},
      {"Ctrl-Z right after a line", "GAME.ZIP 1 old\x1A", "GAME.ZIP 1 old\r\nNEW.ZIP 1 new\r\n\x1A"},
      {"Ctrl-Z, then a line end", "GAME.ZIP 1 old\r\n\x1A\r\n", "GAME.ZIP 1 old\r\nNEW.ZIP 1 new\r\n\x1A\r\n"},
      {"only a Ctrl-Z", "\x1A", "NEW.ZIP 1 new\r\n\x1A"},
      {"Ctrl-Z with 600 bytes after it", "OLD.ZIP 1 old\r\n\x1A" + std::string(600, 'x'),
       "OLD.ZIP 1 old\r\nNEW.ZIP 1 new\r\n\x1A" + std::string(600, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(root_ / "FILES.BBS");
    if (c.before != "-") write("FILES.BBS", c.before);
    ASSERT_TRUE(dos::append_lines("FILES.BBS", "NEW.ZIP 1 new\n"));
    EXPECT_EQ(read("FILES.BBS"), c.after);
    std::vector<std::string> lines = read_pieces("FILES.BBS", 512);
    // The reader stops at Ctrl-Z, so the new line can be last here only if it went in before that
    // byte.
    EXPECT_EQ(lines.back(), "NEW.ZIP 1 new\n");
  }
  EXPECT_FALSE(dos::append_lines("no/such/folder/FILES.BBS", "x\n"));
}

// Nodes appending to a listing that ends in Ctrl-Z, while another writer saves it anew (as
// TAPE ARCHIVE takes lines out): every line arrives once, before the Ctrl-Z.
TEST_F(TempTree, ListingWritersTakeTurnsAndLoseNoLine) {
  constexpr int kNodes = 6, kLines = 40, kSaves = 40;
  write("DISK.BBS", "OLD.ZIP 1 old\r\n\x1A");
  std::vector<pid_t> kids;
  // Seven processes: 0 to 5 append, number 6 saves.
  for (int p = 0; p <= kNodes; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < (p == kNodes ? kSaves : kLines); ++i) {
        if (p == kNodes) {  // the saver keeps what it reads
          // Held from the read to the replacement: a line appended between the two would be lost
          // when the older text is written back.
          dos::listing_lock turn("DISK.BBS");
          std::string text = read("DISK.BBS");
          if (!turn.held() || !host::replace_file(dos::host_path("DISK.BBS"), text).ok()) ::_exit(1);
        } else if (!dos::append_lines("DISK.BBS", "N" + std::to_string(p) + "-" + std::to_string(i) + ".ZIP 1 new\n")) {
          ::_exit(1);
        }
      }
      ::_exit(0);
    }
    kids.push_back(pid);
  }
  expect_all_ended_well(kids);
  std::string all = read("DISK.BBS");
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), '\x1A');
  std::vector<std::string> lines = read_pieces("DISK.BBS", 512);
  std::set<std::string> seen(lines.begin(), lines.end());
  // 6 * 40 new lines and the old one make 241; as many distinct ones mean that none came twice,
  // and the loop below finds each new one by name.
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kNodes * kLines + 1));
  EXPECT_EQ(seen.size(), lines.size());
  for (int p = 0; p < kNodes; ++p)
    for (int i = 0; i < kLines; ++i)
      EXPECT_TRUE(seen.count("N" + std::to_string(p) + "-" + std::to_string(i) + ".ZIP 1 new\n")) << p << " " << i;
}
