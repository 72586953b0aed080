// The command interpreter: words, program look-up, no shell, exit statuses, and the
// descriptors a child gets. The child is the tests' own program, never one of the host's.
#include "dos_command.h"

#include <climits>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include "scoped_env.h"
#include "in_temp_tree.h"
#include "patience.h"

namespace {

namespace fs = std::filesystem;

// Drives the dos:: command functions against a temporary tree and judges them by what a small
// child program reports about itself. A test places programs or files under root_, fills a
// host::command_setup, and runs or starts a command. The child then answers with its exit status,
// a file it writes, or text sent down a pipe. Where a pipe is used, the order matters: the tests'
// own copy of the write end is closed first, the pipe is read to its end, and the child is reaped
// last.
class DosCommand : public TempTree {
 protected:
  std::string path(const std::string& rel) const { return (root_ / rel).string(); }
  // The content is never executed by the look-up tests; the execute bits are what let
  // resolve_program accept the file. The file has to be written first, since permissions can only
  // be set on one that exists.
  void make_program(const std::string& rel) {
    write(rel, "not run");
    fs::permissions(root_ / rel, fs::perms(0755));
  }
  void copy_child(const std::string& rel) { tree_->copy_program(COMMAND_CHILD, rel); }
};

TEST(DosCommandWords, SplitsAtBlanksOnly) {
  struct split_case {
    const char* line;
    std::vector<std::string> words;
  };
  // Quotes and shell characters have no meaning to the splitter: the third line has one blank and
  // so gives two words, and the quoted pair still comes apart, each half keeping its quote. Runs
  // of blanks and those at either end give no empty words.
  const split_case cases[] = {
      {"dsz port 1 sz C:\\FILES\\A.ZIP", {"dsz", "port", "1", "sz", "C:\\FILES\\A.ZIP"}},
      {"  a   b\tc  ", {"a", "b", "c"}},
      {"x;rm -rf|y>$z`w`", {"x;rm", "-rf|y>$z`w`"}},
      {"\"quoted words\"", {"\"quoted", "words\""}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(dos::split_words(c.line), c.words) << c.line;
}

TEST_F(DosCommand, ResolvesPathsPathAndToolsFolder) {
  make_program("drive_c/TAPE/tape");
  make_program("drive_c/My Tools/Prog");
  make_program("bin/dsz");
  make_program("tools/dsz");
  make_program("tools/FIXER.EXE");
  // Lies in root_, which is the working folder, so an empty or "." entry in PATH would find it.
  // The case below expects no match, which shows that such entries are skipped.
  make_program("local");
  write("tools/notrun", "plain file");
  ScopedEnv drive("VELK_DRIVE_C", path("drive_c"));
  // Empty and relative entries would mean the working folder, where callers' files lie.
  ScopedEnv search("PATH", path("bin") + "::.:tools");
  std::vector<std::string> tools = {path("tools")};
  // Each pair is a word and the file it must resolve to, relative to root_, with an empty string
  // for no match. "C:\MY TOOLS\PROG.EXE" takes drive_c for the drive, matches the folder in
  // another case and drops .EXE to reach Prog; "fixer" goes the other way and gains the .EXE.
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\TAPE\\TAPE", "drive_c/TAPE/tape"},
      {"c:\\tape\\Tape.exe", "drive_c/TAPE/tape"},
      {path("drive_c/TAPE/tape"), "drive_c/TAPE/tape"},
      {"C:\\MY TOOLS\\PROG.EXE", "drive_c/My Tools/Prog"},
      {path("drive_c/my tools/PROG"), "drive_c/My Tools/Prog"},
      {"dsz", "bin/dsz"},  // PATH before the tools folder
      {"DSZ.EXE", "bin/dsz"},
      {"fixer", "tools/FIXER.EXE"},
      {"notrun", ""},
      {"local", ""},
      {"C:\\NOWHERE\\TAPE", ""},
      {"", ""},
  };
  // An empty expectation is kept apart because path("") would give root_ with a trailing slash,
  // not an empty string.
  for (const auto& [word, found] : cases)
    EXPECT_EQ(dos::resolve_program(word, tools), found.empty() ? "" : path(found)) << word;
}

TEST_F(DosCommand, ShellCharactersStayCharactersAndTheStatusComesBack) {
  host::command_setup setup;
  setup.stdout_fd = host::kDevNull;
  const std::vector<std::string> no_tools;
  std::string out = path("args");
  // The child writes the words after the 7 to the file, one a line, and exits with 7. A shell
  // would turn ${IFS} into a blank and run touch, so the file "pwned" would appear. The line is
  // split at blanks, so neither the child's path nor root_ may contain one.
  std::string line = std::string(COMMAND_CHILD) + " args " + out + " 7 a;touch${IFS}" + path("pwned") +
                     " |b `id` $(id) >c \"d\" *";
  EXPECT_EQ(dos::run_command(line, setup, no_tools), 7);
  EXPECT_FALSE(fs::exists(path("pwned")));
  EXPECT_EQ(read("args"), "a;touch${IFS}" + path("pwned") + "\n|b\n`id`\n$(id)\n>c\n\"d\"\n*\n");
  EXPECT_EQ(dos::run_command("no-such-program-here x", setup, no_tools), host::kCommandFailed);
  EXPECT_EQ(dos::run_command("", setup, no_tools), host::kCommandFailed);
  // A child ended by a signal reports 128 plus the signal's number, as shells do: here 128 + 9 =
  // 137.
  EXPECT_EQ(dos::run_command(std::string(COMMAND_CHILD) + " signal 9", setup, no_tools), 128 + SIGKILL);
}

TEST_F(DosCommand, WordsKeepTheirBlanksAndTheLineIsSplit) {
  copy_child("drive_c/My Tools/command_child");
  ScopedEnv drive("VELK_DRIVE_C", path("drive_c"));
  std::string out = path("args");
  struct words_case {
    std::vector<std::string> words;  // empty: run line
    std::string line;
    std::string arguments;           // what the child was given, one a line
  };
  // The first two rows pass ready-made words, which must arrive whole, including blanks at the
  // ends and in the program's own path. The last passes a line, where the same four words arrive
  // as four arguments.
  const words_case cases[] = {
      {{path("drive_c/My Tools/command_child"), "args", out, "0", "one word with blanks", "x"}, "",
       "one word with blanks\nx\n"},
      {{"C:\\MY TOOLS\\COMMAND_CHILD.EXE", "args", out, "0", " lead and trail "}, "", " lead and trail \n"},
      {{}, std::string(COMMAND_CHILD) + " args " + out + " 0 one word with blanks", "one\nword\nwith\nblanks\n"},
  };
  for (const auto& c : cases) {
    // Removes the previous row's output, so that a child that wrote nothing cannot pass on old
    // content.
    fs::remove(out);
    int status = c.words.empty() ? dos::run_command(c.line) : dos::run_command(c.words);
    EXPECT_EQ(status, 0) << c.line;
    EXPECT_EQ(read("args"), c.arguments) << c.line;
  }
}

// The child's open descriptors and what each one is, as it lists them.
std::map<int, std::string> child_descriptors(int read_end) {
  // The read ends only when no write end of the pipe is open, so the caller must close its own
  // first. Each line is a number and a target, taken apart at blanks, so a target with a blank in
  // it would stop the parsing early.
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(read_end, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  std::map<int, std::string> fds;
  std::istringstream lines(text);
  int fd;
  std::string what;
  while (lines >> fd >> what) fds[fd] = what;
  return fds;
}

std::string what_is(int fd) {
  // readlink adds no terminator; the zeroed array and the one byte held back from it supply one.
  char what[512] = {};
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  return ::readlink(link.c_str(), what, sizeof what - 1) > 0 ? what : "?";
}

TEST_F(DosCommand, ChildGetsExactlyTheDescriptorsItIsGiven) {
  write("first", "1");
  write("second", "2");
  write("many", "m");
  int stray = ::open(path("first").c_str(), O_RDONLY);  // inheritable, but not passed
  // F_DUPFD takes the lowest free number from 200 up, and the copy does not inherit close-on-exec.
  // The asserts below confirm that 200 and 201 were free, since the expected map names them.
  int first = ::fcntl(stray, F_DUPFD, 200);
  int second = ::fcntl(::open(path("second").c_str(), O_RDONLY | O_CLOEXEC), F_DUPFD, 201);
  int many = ::open(path("many").c_str(), O_RDONLY | O_CLOEXEC);
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  ASSERT_EQ(first, 200);
  ASSERT_EQ(second, 201);

  host::command_setup setup;
  setup.stdout_fd = host::kDevNull;
  // Two descriptors trade places, and more moves than any fixed table would hold.
  setup.pass_fds = {{report[1], 5}, {first, second}, {second, first}};
  // Seventy more targets, 10 to 79, all from one source, so a source must stay usable after its
  // first move.
  for (int to = 10; to < 80; ++to) setup.pass_fds.emplace_back(many, to);
  // Nobody reads the report until the child has ended, which works because the whole list fits in
  // the pipe's buffer.
  EXPECT_EQ(dos::run_command({COMMAND_CHILD, "fds", "5"}, setup), 0);
  ::close(report[1]);
  std::map<int, std::string> got = child_descriptors(report[0]);

  // Standard input and messages are inherited, so they must match ours. Both ends of a pipe have
  // the same link text, so report[0] stands in for the closed write end at 5. The trade shows as
  // 200 naming the second file and 201 the first; the stray descriptor must not appear at all.
  std::map<int, std::string> want = {{0, what_is(0)}, {1, "/dev/null"}, {2, what_is(2)}, {5, what_is(report[0])},
                                     {200, path("second")}, {201, path("first")}};
  for (int to = 10; to < 80; ++to) want[to] = path("many");
  EXPECT_EQ(got, want);
  for (int fd : {stray, first, second, many, report[0]}) ::close(fd);
}

TEST_F(DosCommand, MovesItCannotMakeAreRefusedBeforeAnythingRuns) {
  int open_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // The lowest free number: the first descriptor the start opens itself would take it.
  int closed_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(closed_fd);
  struct refusal {
    const char* what;
    int stdin_fd;
    std::vector<std::pair<int, int>> pass;
    const char* says;
  };
  // A standard descriptor counts as a target too: in "a standard one twice", stdin_fd already
  // claims 0 and the passed pair asks for 0 again.
  const refusal cases[] = {
      {"a source that is not open", host::kInherit, {{closed_fd, 5}}, "is not open"},
      {"standard input not open", closed_fd, {}, "is not open"},
      {"not open, beside /dev/null", host::kDevNull, {{closed_fd, 5}}, "is not open"},
      {"one number twice", host::kInherit, {{open_fd, 5}, {open_fd, 5}}, "asked for twice"},
      {"a standard one twice", open_fd, {{open_fd, 0}}, "asked for twice"},
      {"a negative number", host::kInherit, {{open_fd, -4}}, "outside"},
      {"beyond the limit of open files", host::kInherit, {{open_fd, INT_MAX}}, "outside"},
      {"a pipe beyond the standard three", host::kInherit, {{host::kPipe, 5}}, "only standard ones"},
  };
  for (const auto& c : cases) {
    fs::remove(path("ran"));
    host::command_setup setup;
    setup.stdin_fd = c.stdin_fd;
    setup.pass_fds = c.pass;
    // Had the child run, it would have created "ran" and exited with 0, so the file's absence
    // shows that the refusal came first.
    host::started_command started = dos::start_command({COMMAND_CHILD, "args", path("ran"), "0"}, setup);
    EXPECT_EQ(started.pid, -1) << c.what;
    EXPECT_NE(started.error.find(c.says), std::string::npos) << c.what << ": " << started.error;
    EXPECT_FALSE(fs::exists(path("ran"))) << c.what;
  }
  ::close(open_fd);
}

// Everything a descriptor of ours can be read to its end; a guard against silence, so a
// pipe end left open by mistake fails the test instead of hanging it.
std::string read_to_end(int fd) {
  std::string text;
  char buffer[4096];
  while (harness::wait_readable(fd)) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  // Records the failure without stopping the test, so the caller can still compare what did
  // arrive.
  ADD_FAILURE() << "no end of the pipe in time; so far: " << text;
  return text;
}

// The iteration holds a descriptor of its own on the folder and counts it as well. That extra one
// is in each count, so only differences between two counts mean anything.
std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Starts the wait again when a signal interrupts it. The wait reaps the child, so call this once
// for each pid.
int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return host::exit_status(status);
}

TEST_F(DosCommand, StandardDescriptorsCanBePipesWhoseOtherEndIsOurs) {
  struct pipe_case {
    const char* what;  // also the word the child puts in its message
    int in, out, err;
    std::string want_out, want_err;  // what came through the pipes of ours
  };
  // Links in the temporary path are resolved, so that the text can equal the real folder the child
  // reports.
  std::string here = fs::canonical(root_).string();
  // The "output" row expects nothing because its input is /dev/null, so the child has nothing to
  // copy.
  const pipe_case cases[] = {
      {"all", host::kPipe, host::kPipe, host::kPipe, "through the pipe\n", "all in " + here},
      {"output", host::kDevNull, host::kPipe, host::kDevNull, "", ""},
      {"messages", host::kDevNull, host::kDevNull, host::kPipe, "", "messages in " + here},
  };
  for (const auto& c : cases) {
    host::command_setup setup;
    setup.stdin_fd = c.in;
    setup.stdout_fd = c.out;
    setup.stderr_fd = c.err;
    std::size_t before = open_descriptors();
    host::started_command started = dos::start_command({COMMAND_CHILD, "copy", c.what}, setup);
    ASSERT_GT(started.pid, 0) << c.what << ": " << started.error;
    int asked[] = {c.in, c.out, c.err};
    std::size_t pipes = 0;
    for (int i = 0; i < 3; ++i) {
      if (asked[i] != host::kPipe) {
        EXPECT_EQ(started.pipe_fd[i], -1) << c.what << " " << i;
        continue;
      }
      ++pipes;
      ASSERT_GE(started.pipe_fd[i], 0) << c.what << " " << i;
      // Without close-on-exec, a command started later could inherit our end and keep the pipe
      // open after we close it.
      EXPECT_NE(::fcntl(started.pipe_fd[i], F_GETFD) & FD_CLOEXEC, 0) << c.what << " " << i;
    }
    // Only our ends stay with us: a child's end kept here would never let a read end.
    ASSERT_EQ(open_descriptors(), before + pipes) << c.what;
    if (started.pipe_fd[0] >= 0) {
      // The text is 17 bytes with its newline. Closing the end afterwards is what gives the child
      // the end of its input; until then it would go on waiting for more.
      EXPECT_EQ(::write(started.pipe_fd[0], "through the pipe\n", 17), 17);
      ::close(started.pipe_fd[0]);
    }
    // Output is drained before messages, one after the other. That cannot stall here, as the
    // child's short message fits in its pipe while output is being read.
    std::string out = started.pipe_fd[1] >= 0 ? read_to_end(started.pipe_fd[1]) : "";
    std::string err = started.pipe_fd[2] >= 0 ? read_to_end(started.pipe_fd[2]) : "";
    EXPECT_EQ(wait_for(started.pid), 0) << c.what;
    EXPECT_EQ(out, c.want_out) << c.what;
    EXPECT_EQ(err, c.want_err) << c.what;
    for (int fd : {started.pipe_fd[1], started.pipe_fd[2]})
      if (fd >= 0) ::close(fd);
  }
}

TEST_F(DosCommand, TheChildStartsInItsWorkingFolder) {
  fs::create_directories(root_ / "sub dir");
  copy_child("tools/command_child");
  std::string sub = fs::canonical(root_ / "sub dir").string();
  struct folder_case {
    std::string program;  // a relative one is named from our folder, not the child's
    std::string folder;
    std::string says;     // the child's message, or why it did not start
  };
  // The second row would fail if the program were looked up after the change of folder, as "sub
  // dir" has no tools folder in it. An empty folder leaves the child in ours.
  const folder_case cases[] = {
      {COMMAND_CHILD, "sub dir", "w in " + sub},
      {"./tools/command_child", (root_ / "sub dir").string(), "w in " + sub},
      {COMMAND_CHILD, "", "w in " + fs::canonical(root_).string()},
      {COMMAND_CHILD, "missing", "could not enter its working folder missing: No such file or directory"},
  };
  for (const auto& c : cases) {
    host::command_setup setup;
    setup.stdin_fd = host::kDevNull;
    setup.stderr_fd = host::kPipe;
    setup.working_folder = c.folder;
    host::started_command started = dos::start_command({c.program, "copy", "w"}, setup);
    // A row that should have started but did not is caught here as well: its "w in ..." text is
    // not part of any start error, so the search fails.
    if (started.pid < 0) {
      EXPECT_NE(started.error.find(c.says), std::string::npos) << c.program << " in " << c.folder << ": " << started.error;
      EXPECT_EQ(started.pipe_fd[2], -1);
      continue;
    }
    EXPECT_EQ(read_to_end(started.pipe_fd[2]), c.says) << c.program << " in " << c.folder;
    ::close(started.pipe_fd[2]);
    EXPECT_EQ(wait_for(started.pid), 0) << c.program << " in " << c.folder;
  }
  EXPECT_EQ(fs::current_path(), root_) << "our own folder stays";
}

TEST_F(DosCommand, TheChildsEnvironmentIsOursWithTheSetupsEntries) {
  ScopedEnv kept("VELK_TEST_KEPT", "ours");
  ScopedEnv replaced("VELK_TEST_SET", "ours");
  ScopedEnv longer("VELK_TEST_SETX", "ours too");  // shares a prefix with a replaced name
  host::command_setup setup;
  setup.stdout_fd = host::kPipe;
  // Only the first equals sign parts name from value, so VELK_TEST_NEW holds "new=with equals". An
  // entry with nothing after the sign is set to an empty value, not removed.
  setup.env = {"VELK_TEST_SET=theirs", "VELK_TEST_NEW=new=with equals", "VELK_TEST_EMPTY="};
  host::started_command started = dos::start_command(
      {COMMAND_CHILD, "env", "VELK_TEST_KEPT", "VELK_TEST_SET", "VELK_TEST_SETX", "VELK_TEST_NEW", "VELK_TEST_EMPTY"},
      setup);
  ASSERT_GT(started.pid, 0) << started.error;
  EXPECT_EQ(read_to_end(started.pipe_fd[1]),
            "VELK_TEST_KEPT=ours\nVELK_TEST_SET=theirs\nVELK_TEST_SETX=ours too\nVELK_TEST_NEW=new=with equals\n"
            "VELK_TEST_EMPTY=\n");
  ::close(started.pipe_fd[1]);
  EXPECT_EQ(wait_for(started.pid), 0);

  // A look-up by name shows just one of two entries with the same name, so the merged list itself
  // is checked: our value is gone and the new one is there once.
  std::vector<std::string> merged = host::environment_with(setup.env);
  EXPECT_EQ(std::count(merged.begin(), merged.end(), "VELK_TEST_SET=ours"), 0);
  EXPECT_EQ(std::count(merged.begin(), merged.end(), "VELK_TEST_SET=theirs"), 1);
}

TEST_F(DosCommand, AProgramTheSystemCannotRunIsReported) {
  // The text has neither a program header nor a "#!" line, so the system refuses it with ENOEXEC.
  // The start must report that and not hand the file to a shell, as execvp would.
  make_program("broken");  // executable, but neither a program nor a script
  host::started_command started = dos::start_command(std::vector<std::string>{path("broken")}, {});
  EXPECT_EQ(started.pid, -1);
  EXPECT_NE(started.error.find("could not be started: Exec format error"), std::string::npos) << started.error;
  // The vector type is spelled out because a single string in braces would also fit the overload
  // that takes a line.
  EXPECT_EQ(dos::run_command(std::vector<std::string>{path("broken")}), host::kCommandFailed);
}

}  // namespace
