// The sysop's progress line: plain lines at each 5 % step where no terminal reads them, one
// line kept in place on a terminal that makes way for TAPE's own lines, nothing when quiet;
// and the real INDEX, VERIFY and ARCHIVE with it, RESTORE without.
#include "tape_progress.h"
#include "tape_say.h"

#include "tape_fixture.h"

#include <cstdio>
#include <pty.h>

namespace tape_test {
namespace {

// What a progress wrote to a FILE that is a pipe, or a terminal's pty.
struct captured {
  explicit captured(bool terminal) {
    if (terminal) {
      int master = -1, slave = -1;
      winsize ws{};
      ws.ws_col = 100;
      ws.ws_row = 25;
      EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
      read_fd = master;
      file = ::fdopen(slave, "w");
    } else {
      int ends[2];
      EXPECT_EQ(::pipe(ends), 0);
      read_fd = ends[0];
      file = ::fdopen(ends[1], "w");
    }
    ::fcntl(read_fd, F_SETFL, O_NONBLOCK);
  }
  ~captured() {
    std::fclose(file);
    ::close(read_fd);
  }
  std::string take() {
    std::fflush(file);
    char buffer[65536];
    for (ssize_t n; (n = ::read(read_fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }
  int read_fd = -1;
  std::FILE* file = nullptr;
  std::string text;
};

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(Progress, APlainLineAtEach5PercentStepWhereNoTerminalReads) {
  captured out(false);
  tape::progress meter(out.file, false);
  std::int64_t done = 0;
  meter.start("indexing volume 3 (v3.tar)", {1000, 100}, "member", "members");
  meter.measure([&] { return done; });
  for (int i = 0; i < 100; ++i) {
    meter.item("FILE" + std::to_string(i));
    done += 10;
    meter.tick();
  }
  meter.finish();
  std::string text = out.take();
  EXPECT_EQ(text.find("TAPE: indexing volume 3 (v3.tar)\n"), 0u) << text;
  EXPECT_EQ(count(text, "\n"), 21u) << text;  // the start, then 5 %, 10 % ... 100 %
  EXPECT_NE(text.find("TAPE: indexing volume 3 (v3.tar): 5%, 0.0 MiB of 0.0 MiB, 4 of 100 members, FILE4\n"), std::string::npos) << text;
  EXPECT_NE(text.find(": 100%, "), std::string::npos) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos) << "no terminal, no line in place";
}

TEST(Progress, ATerminalKeepsOneLineThatMakesWayForTapesLines) {
  captured out(true);
  tape::progress meter(out.file, false);
  tape::set_active_progress(&meter);
  std::int64_t done = 0;
  meter.start("verifying volume 3 (v3.tar)", {1000, 10}, "member", "members");
  meter.measure([&] { return done; });
  done = 450;
  meter.item("GAME.ZIP");  // the first tick draws at once
  std::string drawn = out.take();
  EXPECT_NE(drawn.find("\rTAPE: verifying volume 3 (v3.tar): 45% [####------], 0.0 MiB of 0.0 MiB, 0 of 10 members, GAME.ZIP"),
            std::string::npos)
      << drawn;
  tape::say(out.file, "damaged: GAME.ZIP: its data differs");
  std::string after = out.take().substr(drawn.size());
  // Blanks over the progress line, back to its start, then TAPE's line on its own.
  EXPECT_EQ(after, "\r" + std::string(99, ' ') + "\rTAPE: damaged: GAME.ZIP: its data differs\r\n") << after;
  tape::set_active_progress(nullptr);
}

TEST(Progress, QuietSaysNothing) {
  captured out(false);
  tape::progress meter(out.file, true);
  std::int64_t done = 0;
  meter.start("indexing volume 3 (v3.tar)", {1000, 10}, "member", "members");
  meter.measure([&] { return done; });
  for (int i = 0; i < 10; ++i, done += 100) meter.item("X");
  meter.finish();
  EXPECT_EQ(out.take(), "");
}

class TapeProgress : public TapeTest {
 public:
  void SetUp() override {
    TapeTest::SetUp();
    std::vector<member> members;
    for (int i = 0; i < 40; ++i) members.push_back({"F" + std::to_string(i) + ".BIN", binary_data(100000, static_cast<unsigned>(i))});
    write_archive(root_ / "v1.tar", members);
    volumes("1 archive=v1.tar\n");
  }
};

TEST_F(TapeProgress, IndexAndVerifySayHowFarTheyAreAndQuietOnlyTheResult) {
  ASSERT_EQ(run({"INDEX", "/V=1"}), 0) << output_;
  // A line at each 5 % step the reads cross (they come 256 KiB at a time); the archive
  // file's size is the whole.
  EXPECT_GE(count(output_, "TAPE: indexing volume 1 (" + (root_ / "v1.tar").string() + "): "), 10u) << output_;
  EXPECT_TRUE(said(": 100%, 3.8 MiB of 3.8 MiB, ")) << output_;
  ASSERT_EQ(run({"VERIFY", "/V=1"}), 0) << output_;
  EXPECT_TRUE(said(" of 40 members, ")) << output_;  // the catalogue's count is the whole
  ASSERT_EQ(run({"INDEX", "/V=1", "/Q"}), 0) << output_;
  EXPECT_EQ(output_.find("indexing"), std::string::npos) << output_;
  EXPECT_EQ(std::count(output_.begin(), output_.end(), '\n'), 1) << output_;
  EXPECT_TRUE(said("TAPE: indexed volume 1 (")) << output_;
  ASSERT_EQ(run({"VERIFY", "/V=1", "/Q"}), 0) << output_;
  EXPECT_EQ(output_, "TAPE: volume 1 (" + (root_ / "v1.tar").string() + "): all 40 members match the catalogue\n");
  // The door's restore shows no progress: its lines are as they were.
  ASSERT_EQ(run({"RESTORE", "F1.BIN", (root_ / "F1.BIN").string(), "/V=1"}), 0) << output_;
  EXPECT_EQ(output_.find("%,"), std::string::npos) << output_;
  EXPECT_EQ(run({"RESTORE", "F1.BIN", (root_ / "F2.BIN").string(), "/V=1", "/Q"}), 2) << output_;
}

}  // namespace
}  // namespace tape_test
