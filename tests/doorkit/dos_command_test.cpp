// The command interpreter: words, program look-up, no shell, exit statuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "caller_harness.h"
#include "dos_command.h"

namespace {

// Blanks are space and tab. Runs of them, and those at either end, make no empty words, so "  a
// b\tc  " gives three. Quotes, semicolons, pipes and backticks are ordinary characters: a quoted
// phrase still splits at its blank and keeps its quotes.
TEST(DosCommand, SplitsAtBlanksOnly) {
  struct split_case {
    const char* line;
    std::vector<std::string> words;
  };
  const split_case cases[] = {
      {"dsz port 1 sz C:\\FILES\\A.ZIP", {"dsz", "port", "1", "sz", "C:\\FILES\\A.ZIP"}},
      {"  a   b\tc  ", {"a", "b", "c"}},
      {"x;rm -rf|y>$z`w`", {"x;rm", "-rf|y>$z`w`"}},
      {"\"quoted words\"", {"\"quoted", "words\""}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(dos::split_words(c.line), c.words) << c.line;
}

// Returns void because ASSERT_* needs that; a failure leaves this helper, not the test that called
// it. The length is sizeof minus 1, so the literal's closing NUL stays out of the script.
void make_program(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
  ASSERT_GE(fd, 0);
  const char script[] = "#!/bin/sh\nexit 3\n";
  ASSERT_EQ(::write(fd, script, sizeof script - 1), static_cast<ssize_t>(sizeof script - 1));
  ::close(fd);
}

TEST(DosCommand, ResolvesPathsPathAndToolsFolder) {
  harness::bbs_tree bbs;
  bbs.make_dir("drive_c/TAPE");
  make_program(bbs.path("drive_c/TAPE/tape"));
  bbs.make_dir("tools");
  make_program(bbs.path("tools/dsz"));
  make_program(bbs.path("tools/FIXER.EXE"));
  bbs.write("tools/notrun", "plain file");
  // putenv keeps this very buffer as the environment entry, so the string must stay alive and
  // unchanged until unsetenv.
  std::string drive = "VELK_DRIVE_C=" + bbs.path("drive_c");
  ::putenv(drive.data());
  std::vector<std::string> tools = {bbs.path("tools")};
  EXPECT_EQ(dos::resolve_program("C:\\TAPE\\TAPE", tools), bbs.path("drive_c/TAPE/tape"));
  EXPECT_EQ(dos::resolve_program("c:\\tape\\Tape.exe", tools), bbs.path("drive_c/TAPE/tape"));
  EXPECT_EQ(dos::resolve_program(bbs.path("drive_c/TAPE/tape"), tools), bbs.path("drive_c/TAPE/tape"));
  EXPECT_EQ(dos::resolve_program("dsz", tools), bbs.path("tools/dsz"));
  EXPECT_EQ(dos::resolve_program("DSZ.EXE", tools), bbs.path("tools/dsz"));
  EXPECT_EQ(dos::resolve_program("fixer", tools), bbs.path("tools/FIXER.EXE"));
  EXPECT_EQ(dos::resolve_program("sh", tools), "/usr/bin/sh") << "PATH comes first";
  EXPECT_EQ(dos::resolve_program("notrun", tools), "");
  EXPECT_EQ(dos::resolve_program("C:\\NOWHERE\\TAPE", tools), "");
  ::unsetenv("VELK_DRIVE_C");
}

TEST(DosCommand, ShellCharactersStayCharactersAndTheStatusComesBack) {
  harness::bbs_tree bbs;
  std::string out = bbs.path("args");
  dos::command_setup setup;
  setup.tool_folders = {};
  setup.stdout_fd = dos::kDevNull;
  // ${IFS} holds no blank, so the splitter leaves it inside one word, while a shell would expand
  // it and run touch. The missing file and the unexpanded words in the child's report show that no
  // shell read the line.
  std::string line = std::string(KIT_TEST_CHILD) + " " + out + " 7 a;touch${IFS}" + bbs.path("pwned") +
                     " |b `id` $(id) >c \"d\" *";
  EXPECT_EQ(dos::run_command(line, setup), 7);
  EXPECT_FALSE(bbs.exists("pwned"));
  EXPECT_EQ(bbs.read("args"), "a;touch${IFS}" + bbs.path("pwned") +
                                  "\n|b\n`id`\n$(id)\n>c\n\"d\"\n*\nfd=- out=- telnet=-\n");
  EXPECT_EQ(dos::run_command("no-such-program-here x", setup), dos::kCommandFailed);
  EXPECT_EQ(dos::run_command("", setup), dos::kCommandFailed);
  // Here sh is the program itself and expands its one-word script into kill -9 on its own process.
  // A death by signal comes back as 128 plus the signal number, here 137.
  EXPECT_EQ(dos::run_command("sh -c kill${IFS}-9${IFS}$$", setup), 128 + 9);
}

TEST(DosCommand, ChildGetsOnlyTheDescriptorsItIsGiven) {
  harness::bbs_tree bbs;
  int stray = ::open("/dev/null", O_RDONLY);  // inheritable, but not passed
  ASSERT_GE(stray, 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  dos::command_setup setup;
  // Each pair is our descriptor and the number the child sees it under: the pipe's write end
  // becomes 5.
  setup.pass_fds = {{pipe_fds[1], 5}};
  setup.stdout_fd = dos::kDevNull;
  std::string line = "sh -c exec${IFS}ls${IFS}/proc/self/fd>&5";
  EXPECT_EQ(dos::run_command(line, setup), 0);
  ::close(pipe_fds[1]);
  // Our write end is closed by now, so a child that wrote nothing gives end of file here instead
  // of a blocked read.
  char buffer[256] = {};
  ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer - 1);
  ::close(pipe_fds[0]);
  ::close(stray);
  ASSERT_GT(n, 0);
  // 0, 1, 2, 5 and the one ls opens for /proc/self/fd itself.
  std::string listed(buffer, static_cast<std::size_t>(n));
  EXPECT_EQ(listed, "0\n1\n2\n3\n5\n");
}

}  // namespace
