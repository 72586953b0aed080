// The real velkcfg on a real terminal: tmux runs it in a detached 80x25 pane, the test
// sends keys with send-keys and reads the pane with capture-pane. A wait reads the pane
// again each time tmux tells a control-mode client of output the pane got, and the pane's
// shell signals a wait-for channel once velkcfg has ended; ten seconds bound each wait.
// Each test has its own tmux server (-L) and kills it at the end.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <set>
#include <sstream>
#include <fcntl.h>
#include <csignal>
#include <sys/stat.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "config_record.h"
#include "patience.h"
#include "temp_tree.h"

namespace fs = std::filesystem;

namespace {

// Runs a program without a shell; gives its exit status and fills out with its stdout.
int run(const std::vector<std::string>& argv, std::string* out = nullptr) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    dup2(pipefd[1], STDOUT_FILENO);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, STDIN_FILENO);
      dup2(null, STDERR_FILENO);
    }
    close(pipefd[0]);
    close(pipefd[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(pipefd[1]);
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
  close(pipefd[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (out) *out = got;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a program without a shell and waits for its end (harness::kWaitMs): false when it
// had to be killed.
bool run_to_end(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  bool in_time = harness::wait_ended(pid);
  if (!in_time) ::kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return in_time && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The area list's title as its frame shows it (the main screen's credit also says "File Areas").
const std::string kListTitle = "\u2524 File Areas \u251c";

bool have_tmux() { return run({"tmux", "-V"}) == 0; }

class Tmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    tree_ = std::make_unique<harness::temp_tree>("tmux");
    dir_ = tree_->root();
    socket_ = "velkcfg_test";  // under TMUX_TMPDIR, the tree's own
    // The pane stays after the program ends, so its exit status can be read.
    conf_ = (dir_ / "tmux.conf").string();
    std::ofstream(conf_) << "set -g remain-on-exit on\nset -g status off\n";
    unsetenv("TMUX");
    // tmux keeps the -L socket under TMUX_TMPDIR; inside the test's folder it goes with it.
    setenv("TMUX_TMPDIR", dir_.c_str(), 1);
    if (!getenv("TERM")) setenv("TERM", "xterm-256color", 1);
  }

  void TearDown() override {
    if (control_in_ >= 0) ::close(control_in_);
    if (started_) tmux({"kill-server"});
    if (control_pid_ > 0) {
      ::kill(control_pid_, SIGTERM);
      int status = 0;
      while (waitpid(control_pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    if (control_out_ >= 0) ::close(control_out_);
    tree_.reset();
  }

  int tmux(std::vector<std::string> args, std::string* out = nullptr) {
    std::vector<std::string> argv = {"tmux", "-u", "-L", socket_, "-f", conf_};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, out);
  }

  // Runs velkcfg in a new pane of the given size; a small shell around it keeps its stderr,
  // its exit status and the terminal's mode after it in files, since tmux does not always
  // report a dead pane's status and may lose the first line of a pane whose program ends
  // at once, and then signals the channel "exited".
  void start(int columns, int rows, const std::string& lang = "C.UTF-8", const std::string& term = "screen") {
    started_ = true;
    status_ = (dir_ / "exit-status").string();
    stderr_ = (dir_ / "stderr").string();
    ASSERT_EQ(tmux({"new-session", "-d", "-s", "t", "-x", std::to_string(columns), "-y", std::to_string(rows),
                    "-c", dir_.string(), "env", "LANG=" + lang, "LC_ALL=" + lang, "TERM=" + term, "sh", "-c",
                    "\"$0\" 2>\"$2\"; s=$?; stty -a > \"$1.stty\" 2>&1; echo $s > \"$1.new\" && mv \"$1.new\" \"$1\"; "
                    "tmux wait-for -S exited </dev/null",  // no terminal, so TERM is not looked at
                    VELKCFG_BIN, status_, stderr_}),
              0);
    attach_control();
  }

  // A control-mode client on the session: tmux writes it a line for each piece of output
  // the pane takes in (%output), after the pane's screen holds it.
  void attach_control() {
    int in[2], out[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    std::vector<std::string> argv = {"tmux", "-u", "-L", socket_, "-f", conf_, "-C", "attach-session", "-t", "t"};
    control_pid_ = fork();
    ASSERT_GE(control_pid_, 0);
    if (control_pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, STDERR_FILENO);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    control_in_ = in[1];  // held open: the client leaves at the end of its input
    control_out_ = out[0];
    // Attached once it is told its session: the pane's output from then on is told too, and
    // what came before is on the pane for the first look.
    harness::deadline until;
    std::string told;
    while (told.find("%session-changed") == std::string::npos)
      ASSERT_TRUE(control_news(until, &told)) << "tmux's control client did not attach: " << told;
  }

  // Waits until the control client is told something, or `until`; what it was told is added
  // to `told`. False when the time is up or the client has gone.
  bool control_news(const harness::deadline& until, std::string* told = nullptr) {
    pollfd p{control_out_, POLLIN, 0};
    if (until.passed() || ::poll(&p, 1, until.left_ms()) != 1) return false;
    char buf[4096];
    ssize_t n = read(control_out_, buf, sizeof buf);
    if (n > 0 && told) told->append(buf, static_cast<std::size_t>(n));
    return n > 0;
  }

  std::string pane() {
    std::string out;
    tmux({"capture-pane", "-p", "-J", "-t", "t"}, &out);
    return out;
  }

  // Until pred holds for the pane's text: looked at again whenever the pane has had output,
  // until harness::kWaitMs have passed.
  template <class Pred>
  bool wait_for(Pred pred, const char* what) {
    harness::deadline until;
    do {
      if (pred(pane())) return true;
    } while (control_news(until));
    ADD_FAILURE() << "timed out waiting for " << what << "; the pane shows:\n" << pane();
    return false;
  }
  bool wait_shows(const std::string& s) {
    return wait_for([&](const std::string& p) { return p.find(s) != std::string::npos; }, s.c_str());
  }
  bool wait_gone(const std::string& s) {
    return wait_for([&](const std::string& p) { return p.find(s) == std::string::npos; }, s.c_str());
  }

  // Waits for the program to end (the channel "exited") and gives its exit status.
  int wait_exit() {
    std::ifstream in;
    int status = -1;
    if (run_to_end({"tmux", "-L", socket_, "-f", conf_, "wait-for", "exited"})) in.open(status_);
    if (in >> status) return status;
    ADD_FAILURE() << "velkcfg did not end; the pane shows:\n" << pane();
    return -1;
  }

  void keys(const std::string& key) { ASSERT_EQ(tmux({"send-keys", "-t", "t", key}), 0); }

  std::string file() const { return (dir_ / "DORIZAVU.DAT").string(); }
  std::string errors() const {
    std::ifstream in(stderr_);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The terminal's mode once velkcfg has ended, as stty -a shows it.
  std::string mode_after() const {
    std::ifstream in(status_ + ".stty");
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::string socket_, conf_, status_, stderr_;
  std::unique_ptr<harness::temp_tree> tree_;
  fs::path dir_;
  bool started_ = false;
  pid_t control_pid_ = -1;
  int control_in_ = -1, control_out_ = -1;  // the control client's input and what it is told
};

std::vector<unsigned char> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(Tmux, StartsEditsNothingAndWritesTheFileAtAltX) {
  start(80, 25);
  ASSERT_TRUE(wait_shows("VELK TAPE CONFIGURATION UTILITY"));
  EXPECT_NE(pane().find("\u2550\u2500\u2500"), std::string::npos);  // the title box in Unicode
  struct stat before {};
  ASSERT_EQ(stat(file().c_str(), &before), 0) << "created before the main screen";

  keys("F2");
  ASSERT_TRUE(wait_shows(kListTitle));
  keys("Enter");
  ASSERT_TRUE(wait_shows("ENTER = Edit"));
  EXPECT_NE(pane().find("Access Security Level 10"), std::string::npos);
  keys("Escape");
  ASSERT_TRUE(wait_gone("ENTER = Edit"));
  keys("Escape");
  ASSERT_TRUE(wait_gone(kListTitle));
  keys("M-x");
  EXPECT_EQ(wait_exit(), 0);
  EXPECT_EQ(errors(), "");

  struct stat after {};
  ASSERT_EQ(stat(file().c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "written again at ALT-X";
  config_record defaults;
  set_defaults(defaults);
  auto p = reinterpret_cast<const unsigned char*>(&defaults);
  EXPECT_EQ(read_bytes(file()), std::vector<unsigned char>(p, p + sizeof defaults));
}

TEST_F(Tmux, AnEditReachesTheFile) {
  start(80, 25);
  ASSERT_TRUE(wait_shows("VELK TAPE CONFIGURATION UTILITY"));
  keys("F1");
  ASSERT_TRUE(wait_shows("Hardware"));
  keys("Enter");
  for (int k = 0; k < 6; ++k) keys("Enter");
  keys("7");
  keys("3");
  keys("0");
  keys("Enter");
  ASSERT_TRUE(wait_shows("@ 0730 Hours"));
  keys("Enter");
  ASSERT_TRUE(wait_gone("Turn Restore"));
  keys("M-x");
  EXPECT_EQ(wait_exit(), 0);
  config_record rec;
  ASSERT_TRUE(read_velk_file(rec, file()).ok());
  EXPECT_EQ(rec.ROn, 730);
}

// TERM=screen names no modified cursor or function keys, so they arrive as Esc and a
// control sequence: extended keys that nothing acts on, not an Esc and characters.
TEST_F(Tmux, KeysTheTerminalDoesNotNameAreIgnored) {
  start(80, 25);
  ASSERT_TRUE(wait_shows("VELK TAPE CONFIGURATION UTILITY"));
  keys("F2");
  ASSERT_TRUE(wait_shows(kListTitle));
  keys("C-Up");
  keys("Enter");
  ASSERT_TRUE(wait_shows("ENTER = Edit")) << "the list is still open";
  keys("Enter");
  for (const char* k : {"C-Up", "S-F1", "M-Up", "a", "C-Right", "b", "Enter"}) keys(k);
  for (int k = 0; k < 9; ++k) keys("Enter");
  ASSERT_TRUE(wait_gone("ENTER = Edit"));
  ASSERT_TRUE(wait_shows("1  . Ab "));
  keys("Escape");
  ASSERT_TRUE(wait_gone(kListTitle));
  keys("M-x");
  EXPECT_EQ(wait_exit(), 0);
  config_record rec;
  ASSERT_TRUE(read_velk_file(rec, file()).ok());
  EXPECT_STREQ(rec.area_name[0], "Ab");
}

TEST_F(Tmux, AResizeDrawsTheScreenAgainWithoutAKey) {
  start(80, 25);
  ASSERT_TRUE(wait_shows("ALT-X Exit"));
  ASSERT_EQ(tmux({"resize-window", "-t", "t", "-x", "60", "-y", "20"}), 0);
  ASSERT_TRUE(wait_gone("ALT-X Exit"));
  ASSERT_EQ(tmux({"resize-window", "-t", "t", "-x", "80", "-y", "25"}), 0);
  EXPECT_TRUE(wait_shows("ALT-X Exit"));
  keys("M-x");
  EXPECT_EQ(wait_exit(), 0);
}

TEST_F(Tmux, ASmallTerminalIsRefusedBeforeAnythingIsDrawn) {
  start(60, 20);
  EXPECT_EQ(wait_exit(), 1);
  std::string said = errors();
  EXPECT_NE(said.find("too small"), std::string::npos) << said;
  EXPECT_NE(said.find("60 by 20"), std::string::npos) << said;
  EXPECT_EQ(pane().find("\u2591"), std::string::npos) << "nothing drawn";
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(Tmux, AnUnknownTerminalTypeIsRefusedBeforeTheFileIsCreated) {
  start(80, 25, "C.UTF-8", "velk-no-such-terminal");
  EXPECT_EQ(wait_exit(), 1);
  std::string said = errors();
  EXPECT_EQ(said.rfind("velkcfg: ", 0), 0u) << said;
  EXPECT_NE(said.find("TERM=velk-no-such-terminal"), std::string::npos) << said;
  EXPECT_FALSE(fs::exists(file()));
}

// TERM=dumb is described, but cannot move the cursor: velkcfg once started on it and showed
// only " ALT-X Exit", with no word of what was wrong.
TEST_F(Tmux, ATerminalWithoutCursorAddressingIsRefusedBeforeTheFileIsCreated) {
  start(80, 25, "C.UTF-8", "dumb");
  EXPECT_EQ(wait_exit(), 1);
  std::string said = errors();
  EXPECT_EQ(said.rfind("velkcfg: ", 0), 0u) << said;
  EXPECT_NE(said.find("TERM=dumb"), std::string::npos) << said;
  EXPECT_NE(said.find("cannot move the cursor"), std::string::npos) << said;
  EXPECT_NE(said.find("set TERM to your terminal's type"), std::string::npos) << said;
  EXPECT_EQ(pane().find("ALT-X"), std::string::npos) << "nothing drawn";
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(Tmux, AFileOfTheWrongSizeIsRefusedAndLeftAsItWas) {
  std::ofstream(file(), std::ios::binary) << std::string(1000, 'z');
  start(80, 25);
  EXPECT_EQ(wait_exit(), 1);
  std::string said = errors();
  EXPECT_NE(said.find("DORIZAVU.DAT"), std::string::npos) << said;
  EXPECT_NE(said.find("1000 bytes"), std::string::npos) << said;
  EXPECT_EQ(read_bytes(file()), std::vector<unsigned char>(1000, 'z'));
}

TEST_F(Tmux, TheFileIsFoundWhateverTheCaseOfItsName) {
  config_record rec;
  set_defaults(rec);
  rec.ROn = 1234;
  const std::string lower = (dir_ / "dorizavu.dat").string();
  ASSERT_TRUE(write_velk_file(rec, lower).ok());
  start(80, 25);
  ASSERT_TRUE(wait_shows("VELK TAPE CONFIGURATION UTILITY"));
  keys("F1");
  ASSERT_TRUE(wait_shows("@ 1234 Hours"));
  keys("Escape");
  ASSERT_TRUE(wait_gone("Turn Restore"));
  keys("M-x");
  EXPECT_EQ(wait_exit(), 0);
  EXPECT_TRUE(fs::exists(lower));
  EXPECT_FALSE(fs::exists(dir_ / "DORIZAVU.DAT")) << "no second file beside it";
}

class TmuxSignal : public Tmux, public ::testing::WithParamInterface<int> {};

// The way to abandon edits that velkcfg(1) gives: an edit made and its form closed, then a
// signal from outside; the file keeps what it held before the edit.
TEST_P(TmuxSignal, ASignalGivesTheTerminalBackAndLeavesTheFileAlone) {
  const int sig = GetParam();
  start(80, 25);
  ASSERT_TRUE(wait_shows("VELK TAPE CONFIGURATION UTILITY"));
  auto before = read_bytes(file());
  keys("F1");
  ASSERT_TRUE(wait_shows("Hardware"));
  keys("Enter");
  for (int k = 0; k < 6; ++k) keys("Enter");
  for (const char* digit : {"7", "3", "0"}) keys(digit);
  keys("Enter");
  ASSERT_TRUE(wait_shows("@ 0730 Hours"));
  keys("Enter");
  ASSERT_TRUE(wait_gone("Turn Restore"));
  std::string shell_pid;
  tmux({"display-message", "-p", "-t", "t", "#{pane_pid}"}, &shell_pid);
  std::string child;
  run({"pgrep", "-P", std::to_string(std::atoi(shell_pid.c_str()))}, &child);
  pid_t pid = std::atoi(child.c_str());
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, sig), 0);
  EXPECT_EQ(wait_exit(), 128 + sig);
  // The alternate screen was left, so the main screen is no longer on the pane.
  EXPECT_TRUE(wait_gone("VELK TAPE CONFIGURATION UTILITY"));
  EXPECT_EQ(read_bytes(file()), before);
  std::string said = errors();
  const char* name = sig == SIGTERM ? "SIGTERM" : "SIGHUP";
  EXPECT_EQ(said.rfind(std::string("velkcfg: ended by ") + name +
                           " before ALT-X; your changes were not saved, and DORIZAVU.DAT is as it was.\n",
                       0),
            0u)
      << said;
  std::istringstream mode(mode_after());
  std::set<std::string> flags{std::istream_iterator<std::string>(mode), {}};
  for (const char* on : {"icanon", "echo", "icrnl", "opost"})
    EXPECT_TRUE(flags.count(on)) << "the terminal's mode is given back: " << on << "\n" << mode_after();
}

INSTANTIATE_TEST_SUITE_P(HangUpAndTerm, TmuxSignal, ::testing::Values(SIGTERM, SIGHUP));

TEST_F(Tmux, AReadOnlyFileIsRefusedBeforeTheEditorStarts) {
  config_record rec;
  set_defaults(rec);
  ASSERT_TRUE(write_velk_file(rec, file()).ok());
  ::chmod(file().c_str(), 0444);
  start(80, 25);
  EXPECT_EQ(wait_exit(), 1);
  std::string said = errors();
  EXPECT_EQ(said.rfind("velkcfg: ", 0), 0u) << said;
  EXPECT_NE(said.find("DORIZAVU.DAT is read-only (mode 0444)"), std::string::npos) << said;
  EXPECT_NE(said.find("chmod u+w"), std::string::npos) << said;
  EXPECT_EQ(pane().find("\u2591"), std::string::npos) << "nothing drawn";
}

TEST_F(Tmux, PlainTerminalDrawsLinesWithoutUnicode) {
  start(80, 25, "C");
  ASSERT_TRUE(wait_shows("VELK TAPE CONFIGURATION UTILITY"));
  // Lines and shades go out through the alternate character set, never as UTF-8.
  EXPECT_EQ(pane().find("\u2591"), std::string::npos);
  keys("M-x");
  EXPECT_EQ(wait_exit(), 0);
}

}  // namespace
