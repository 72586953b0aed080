// The demo BBS that mkdemo writes: its listings, tape volumes and volume table agree, the
// real TAPE restores from it as the door composes the command, and the real door accepts
// it, locally and for a remote caller, who also tags a file, restores it and downloads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "demo_fixture.h"
#include "dos_command.h"
#include "scoped_env.h"

namespace {

namespace fs = std::filesystem;
using demo_test::demo_tree;

using demo_test::archive_members;
using demo_test::volume_line;
using demo_test::volume_table;

TEST(DemoTree, EveryListedFileIsOnItsAreasVolumeAndRestoredOnesMatchIt) {
  demo_tree t;
  std::map<int, volume_line> table = volume_table(t.bbs.read("TAPES/volumes"));
  std::size_t listed = 0, restored = 0;
  const std::regex size_and_date("[0-9]+ [0-9]{2}-[0-9]{2}-[0-9]{2}");
  for (int i : t.areas()) {
    SCOPED_TRACE(t.rec.area_name[i]);
    std::string listing = t.bbs.read(t.host_relative(std::string(t.rec.area_path[i]) + t.rec.odd_bbs[i]));
    ASSERT_FALSE(listing.empty());
    ASSERT_EQ(table.count(t.rec.volumn_number[i]), 1u) << "volume " << t.rec.volumn_number[i];
    const volume_line& v = table[t.rec.volumn_number[i]];
    // TAPE drops the root from tape_path + name, leaving the member's name.
    EXPECT_EQ(v.root, t.rec.tape_path[i]);
    std::map<std::string, std::string> members = archive_members(t.bbs.path("TAPES/" + v.archive));

    std::set<std::string> names;
    for (const demo_test::listed_file& f : demo_test::file_lines(listing)) {
      SCOPED_TRACE(f.name);
      ASSERT_GE(f.words.size(), 4u);
      EXPECT_TRUE(std::regex_match(f.words[1] + " " + f.words[2], size_and_date));
      EXPECT_TRUE(names.insert(f.name).second) << "listed twice";
      auto m = members.find(f.name);
      ASSERT_NE(m, members.end()) << "not on volume " << v.archive;
      EXPECT_LE(m->second.size(), std::stoul(f.words[1]));
      if (f.name.ends_with(".ZIP")) {
        EXPECT_EQ(m->second.substr(0, 4), "PK\x03\x04");
      }
      ++listed;
    }
    // What lies restored is a listed file as the tape holds it; the disk listing aside.
    for (const auto& entry : fs::directory_iterator(t.host(t.rec.rest_path[i]))) {
      std::string name = entry.path().filename().string();
      if (name == t.rec.write_bbs[i]) continue;
      SCOPED_TRACE(name);
      EXPECT_EQ(names.count(name), 1u);
      EXPECT_EQ(t.bbs.read(fs::relative(entry.path(), t.bbs.root()).string()), members[name]);
      ++restored;
    }
  }
  EXPECT_GE(listed, 250u);
  EXPECT_GE(restored, 3u);
}

// What the caller meets: areas for the caller's level but one, uploads in two.
TEST(DemoTree, OneAreaIsClosedToTheDemoCallerAndTwoTakeUploads) {
  demo_tree t;
  unsigned closed = 0, uploads = 0;
  for (int i : t.areas()) {
    if (t.rec.area_sec[i] > t.caller_level()) ++closed;
    if (flag_on(t.rec.uploads[i])) ++uploads;
  }
  EXPECT_EQ(t.areas().size(), 6u);
  EXPECT_EQ(closed, 1u);
  EXPECT_EQ(uploads, 2u);
}

// The door's command line for the last file of each area, run as the door runs it: its
// first word resolved on tape_dir's drive, in the tree.
TEST(DemoTree, TapeRestoresFromEveryVolumeAsTheDoorAsksIt) {
  demo_tree t;
  ScopedEnv drive("VELK_DRIVE_T", VELK_BIN_DIR);
  for (int i : t.areas()) {
    SCOPED_TRACE(t.rec.area_name[i]);
    auto files = demo_test::file_lines(t.bbs.read(t.host_relative(std::string(t.rec.area_path[i]) + t.rec.odd_bbs[i])));
    ASSERT_FALSE(files.empty());
    const std::string name = files.back().name;
    std::string line = std::string(t.rec.tape_dir) + "TAPE RESTORE " + t.rec.tape_path[i] + name + " " +
                       t.rec.rest_path[i] + name + " /O/P/-S/V=" + std::to_string(t.rec.volumn_number[i]);
    std::vector<std::string> words = dos::split_words(line);
    harness::launch how;
    how.program = dos::resolve_program(words[0], {});
    ASSERT_FALSE(how.program.empty()) << line;
    how.args.assign(words.begin() + 1, words.end());
    how.cwd = t.bbs.root();
    how.env = t.env();
    how.line = harness::line_kind::pipes;
    harness::caller tape(how);
    ASSERT_EQ(tape.wait_exit(harness::kRunMs), 0) << line << "\n" << tape.stderr_text();
    std::string restored = t.bbs.read(t.host_relative(std::string(t.rec.rest_path[i]) + name));
    auto v = volume_table(t.bbs.read("TAPES/volumes"))[t.rec.volumn_number[i]];
    EXPECT_EQ(restored, archive_members(t.bbs.path("TAPES/" + v.archive))[name]);
  }
}

// --- the door on the tree ---------------------------------------------------------------

const std::string kBar = harness::utf8("\xB3");

// A call on the demo tree: the local log-on of scripts/demo, or a remote caller of the same
// level on a socket (the way transfers run). Each step waits for what the caller sees.
class demo_call {
 public:
  demo_call(demo_tree& t, bool local) : demo_call(t, local, t.env()) {}
  demo_call(demo_tree& t, bool local, const std::vector<std::string>& env) : tree_(t) {
    harness::launch how;
    how.program = VELKT200_PATH;
    how.cwd = t.bbs.root();
    how.env = env;
    if (local) {
      how.args = {"local"};
      how.line = harness::line_kind::pty;
      // A sysop's terminal today: the local screen follows its UTF-8 locale.
      how.env.push_back("LC_ALL=C.UTF-8");
      how.utf8 = true;
    } else {
      harness::caller_data who;
      who.name = "Demo Caller";
      who.security = t.caller_level();
      t.bbs.write("node1/DOOR.SYS", harness::door_sys(who));
      how.args = {"node1"};
    }
    caller_ = std::make_unique<harness::caller>(how);
  }

  harness::caller& caller() { return *caller_; }

  void pass_title_to_area_list() {
    ASSERT_TRUE(caller_->wait_for("Any Key To Continue")) << caller_->stderr_text();
    ASSERT_TRUE(caller_->press(" "));
    ASSERT_TRUE(caller_->wait_for("CHOOSE AREA:")) << caller_->screen();
  }
  void choose_area(int number) {
    ASSERT_TRUE(caller_->press(std::to_string(number) + "\r"));
    ASSERT_TRUE(caller_->wait_for("CURRENT FILE AREA: " + std::string(tree_.rec.area_name[number - 1])))
        << caller_->screen();
  }
  // L: the first page of the listing.
  void list_files() {
    ASSERT_TRUE(caller_->press("L"));
    ASSERT_TRUE(caller_->wait_for("Continue Listing [Y/n] Or [T]ag Files")) << caller_->screen();
  }
  // N at the page prompt, Enter at the end prompt: back at the menu.
  void stop_listing() {
    ASSERT_TRUE(caller_->press("n"));
    ASSERT_TRUE(caller_->wait_for("[ENTER] To Continue Or [T]ag Files")) << caller_->screen();
    ASSERT_TRUE(caller_->press("\r"));
    ASSERT_TRUE(caller_->wait_for("CURRENT FILE AREA:")) << caller_->screen();
  }
  // K with a word as a newcomer types it, every page let go on with Y; the count the door
  // tells at the end (0 when it finds nothing). Back at the menu afterwards.
  int keyword_search(const std::string& word) {
    EXPECT_TRUE(caller_->press("K"));
    EXPECT_TRUE(caller_->wait_for("Key Word To Search For:")) << caller_->screen();
    EXPECT_TRUE(caller_->press(word + "\r"));
    EXPECT_TRUE(caller_->wait_for("Do You Want To Search For")) << caller_->screen();
    caller_->clear_received();
    EXPECT_TRUE(caller_->press("y"));
    const std::regex total(" ([0-9]+) Files Found Matching ");
    int found = -1;
    for (int page = 0; found < 0 && page < 100; ++page) {
      bool more = false;
      bool answered = caller_->wait_until([&] {
        std::smatch m;
        std::string shown = caller_->screen();
        if (std::regex_search(shown, m, total)) found = std::stoi(m[1]);
        else if (shown.find("Key Word Not Found") != std::string::npos) found = 0;
        more = caller_->received().find("Continue Listing Files") != std::string::npos;
        return found >= 0 || more;
      });
      EXPECT_TRUE(answered) << caller_->screen();
      if (!answered) return -1;
      if (found < 0) {
        caller_->clear_received();
        EXPECT_TRUE(caller_->press("y"));
      }
    }
    EXPECT_TRUE(caller_->press(" "));
    EXPECT_TRUE(caller_->wait_for("CURRENT FILE AREA:")) << caller_->screen();
    return found;
  }

  void quit() {
    ASSERT_TRUE(caller_->press("Q"));
    EXPECT_EQ(caller_->wait_exit(), 12) << caller_->stderr_text();
  }

  struct page_file {
    char letter;        // the key that tags it
    std::string name;
    std::string where;  // "DISK" or "TAPE"
  };
  // The page's file rows.
  std::vector<page_file> page_files() const {
    std::vector<page_file> rows;
    for (int r = 1; r <= 23; ++r) {
      std::string row = caller_->row(r);
      std::size_t bar = row.find(kBar);
      if (row.size() < 3 || row[0] < 'A' || row[0] > 'V' || row[1] != ' ' || bar == std::string::npos) continue;
      std::string name = row.substr(2, bar - 2);
      name = name.substr(0, name.find(' '));
      rows.push_back({row[0], name, row.substr(bar + kBar.size(), 4)});
    }
    return rows;
  }

  // T at the page prompt, then the file's letter: the restore queue takes it. The tag
  // prompt throws away keys typed ahead each time before it waits, so each key goes once the
  // door waits for it.
  void tag(const page_file& f) {
    ASSERT_TRUE(caller_->press("t"));
    ASSERT_TRUE(caller_->wait_for("Type Letter Of File To TAG :")) << caller_->screen();
    caller_->clear_received();
    ASSERT_TRUE(caller_->press(std::string(1, static_cast<char>(std::tolower(f.letter)))));
    ASSERT_TRUE(caller_->wait_for(f.name + " Was Added To Restore Que")) << caller_->screen();
    ASSERT_TRUE(caller_->press(" "));
    // Enter leaves the tag prompt for the next page.
    caller_->clear_received();
    ASSERT_TRUE(caller_->press("\r"));
    ASSERT_TRUE(caller_->wait_for_bytes("Continue Listing [")) << caller_->screen();
  }

  // R: the queued file restored by TAPE, then ZMODEM offered for it and taken by the
  // caller's real rz in folder home; waits for the door's word on what went.
  void restore_and_download(const std::string& name, const std::string& home) {
    ASSERT_TRUE(caller_->press("R"));
    ASSERT_TRUE(caller_->wait_for("Restoring " + name + " Now In Progress")) << caller_->screen();
    ASSERT_TRUE(caller_->wait_for(name + " Restored!", harness::kRunMs)) << caller_->screen() << caller_->stderr_text();
    ASSERT_TRUE(caller_->wait_for("1 Files Have Been Restored And Ready For Download")) << caller_->screen();
    ASSERT_TRUE(caller_->press(" "));
    ASSERT_TRUE(caller_->wait_for("Select Download Protocol")) << caller_->screen();
    caller_->clear_received();
    ASSERT_TRUE(caller_->press("z"));
    ASSERT_TRUE(caller_->wait_for_bytes(" Mins  ")) << caller_->screen();
    // Recorded: an rz that runs late reads the door's next words with the sender's last.
    pid_t rz = caller_->hand_over(harness::handed_program{{"rz", "-q"}, home, {}, false, true});
    EXPECT_EQ(caller_->take_back(rz, harness::kRunMs), 0) << caller_->handed_stderr();
    ASSERT_TRUE(caller_->wait_for_bytes(" Was Transferred.")) << caller_->screen() << caller_->stderr_text();
    EXPECT_NE(caller_->received_text().find(name + " Was Transferred."), std::string::npos);
    ASSERT_TRUE(caller_->press(" "));
    ASSERT_TRUE(caller_->wait_for("CURRENT FILE AREA:")) << caller_->screen();
  }

 private:
  demo_tree& tree_;
  std::unique_ptr<harness::caller> caller_;
};

TEST(DemoCall, AreaListThenListingWithDiskAndTapeThenQuitWithTheLogWritten) {
  for (bool local : {true, false}) {
    SCOPED_TRACE(local ? "local log-on" : "remote caller");
    demo_tree t;
    demo_call call(t, local);
    ASSERT_NO_FATAL_FAILURE(call.pass_title_to_area_list());
    std::string list = call.caller().screen();
    for (int i : t.areas()) {
      std::string shown = std::string(t.rec.area_name[i]).substr(0, 34);
      EXPECT_EQ(list.find(shown) != std::string::npos, t.rec.area_sec[i] <= t.caller_level()) << shown;
    }
    ASSERT_NO_FATAL_FAILURE(call.choose_area(1));
    ASSERT_NO_FATAL_FAILURE(call.list_files());
    // DISK exactly where the restore folder holds the file.
    auto rows = call.page_files();
    ASSERT_FALSE(rows.empty()) << call.caller().screen();
    std::set<std::string> seen;
    for (const auto& f : rows) {
      bool on_disk = fs::exists(t.host(std::string(t.rec.rest_path[0]) + f.name));
      EXPECT_EQ(f.where, on_disk ? "DISK" : "TAPE") << f.name;
      seen.insert(f.where);
    }
    EXPECT_EQ(seen, (std::set<std::string>{"DISK", "TAPE"})) << call.caller().screen();
    ASSERT_NO_FATAL_FAILURE(call.stop_listing());
    call.quit();
    std::string log = t.bbs.read(t.host_relative(std::string(t.rec.log_path) + t.rec.log_name));
    EXPECT_NE(log.find("DEMO CALLER ENTERED VELK TAPE DRIVE DOOR"), std::string::npos) << log;
    EXPECT_NE(log.find("DEMO CALLER EXITED VELK TAPE DRIVE DOOR"), std::string::npos) << log;
  }
}

// A newcomer tries K with words read on the screens, typed in lower case: the demo's
// listings hold them in capitals, as listings of the time did, so the door finds each on
// every file line of the areas open to the caller that holds it.
TEST(DemoCall, KeywordSearchFindsWordsOfTheScreensTypedInLowerCase) {
  demo_tree t;
  demo_call call(t, false);
  ASSERT_NO_FATAL_FAILURE(call.pass_title_to_area_list());
  ASSERT_NO_FATAL_FAILURE(call.choose_area(1));
  for (std::string word : {"pascal", "vga", "shareware", "starfall"}) {
    SCOPED_TRACE(word);
    std::string capitals = word;
    for (char& c : capitals) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    int expected = 0;
    for (int i : t.areas()) {
      if (t.rec.area_sec[i] > t.caller_level()) continue;
      std::string listing = t.bbs.read(t.host_relative(std::string(t.rec.area_path[i]) + t.rec.odd_bbs[i]));
      for (const demo_test::listed_file& f : demo_test::file_lines(listing)) {
        std::string line;
        for (const std::string& w : f.words) line += w + " ";
        if (line.find(capitals) != std::string::npos) ++expected;
      }
    }
    EXPECT_GT(expected, 0) << "the listings hold no " << capitals;
    EXPECT_EQ(call.keyword_search(word), expected);
  }
  call.quit();
}

// The whole call a sysop makes first on the demo, as a remote caller (a local log-on has no
// transfers): a file kept on tape tagged from the listing, restored from its tar volume by
// the real TAPE, sent by ZMODEM to the caller's real rz, then Q.
TEST(DemoCall, TagRestoreFromTheTarVolumeAndZmodemDownloadThenQuit) {
  demo_tree t;
  std::vector<std::string> env = t.env();
  // The door's pause after a DSZ run lets the caller's rz read the sender's last word
  // before the next screen comes: scaled down, not away.
  env[0] = "VELK_PAUSE_SCALE=0.1";
  std::string home = t.bbs.make_dir("home");
  demo_call call(t, false, env);
  ASSERT_NO_FATAL_FAILURE(call.pass_title_to_area_list());
  ASSERT_NO_FATAL_FAILURE(call.choose_area(1));
  ASSERT_NO_FATAL_FAILURE(call.list_files());
  std::vector<demo_call::page_file> rows = call.page_files();
  auto on_tape = std::find_if(rows.begin(), rows.end(), [](const auto& f) { return f.where == "TAPE"; });
  ASSERT_NE(on_tape, rows.end()) << call.caller().screen();
  const std::string name = on_tape->name;
  const std::string restored = t.host(std::string(t.rec.rest_path[0]) + name);
  ASSERT_FALSE(fs::exists(restored));
  ASSERT_NO_FATAL_FAILURE(call.tag(*on_tape));
  ASSERT_NO_FATAL_FAILURE(call.stop_listing());
  ASSERT_NO_FATAL_FAILURE(call.restore_and_download(name, home));
  call.quit();

  // The file as the volume holds it: in the restore folder, and with the caller.
  auto v = volume_table(t.bbs.read("TAPES/volumes"))[t.rec.volumn_number[0]];
  std::string member = archive_members(t.bbs.path("TAPES/" + v.archive))[name];
  ASSERT_FALSE(member.empty()) << name << " on " << v.archive;
  EXPECT_TRUE(t.bbs.read(fs::relative(restored, t.bbs.root()).string()) == member);
  EXPECT_TRUE(t.bbs.read("home/" + name) == member);

  // The log in the order of the call; TAPE's and dsz's own lines in the child log, and
  // their command lines for the sysop.
  std::string log = t.bbs.read(t.host_relative(std::string(t.rec.log_path) + t.rec.log_name));
  std::size_t at = 0;
  for (const std::string& entry : {std::string("DEMO CALLER ENTERED VELK TAPE DRIVE DOOR"), "  FILE " + name + " RESTORED\r\n",
                                   "  FILE " + name + " DOWNLOADED\r\n", std::string("DEMO CALLER EXITED VELK TAPE DRIVE DOOR")}) {
    std::size_t found = log.find(entry, at);
    EXPECT_NE(found, std::string::npos) << entry << " after byte " << at << " of\n" << log;
    if (found != std::string::npos) at = found + entry.size();
  }
  std::string child = t.bbs.read("drive_c/BBS/LOGS/CHILD.LOG");
  EXPECT_NE(child.find("TAPE: restoring " + name + " from volume " + std::to_string(t.rec.volumn_number[0])),
            std::string::npos)
      << child;
  EXPECT_NE(child.find("dsz: sent "), std::string::npos) << child;
  std::string sysop = call.caller().stderr_text();
  EXPECT_NE(sysop.find(std::string(t.rec.tape_dir) + "TAPE RESTORE " + t.rec.tape_path[0] + name), std::string::npos)
      << sysop;
  EXPECT_NE(sysop.find("dsz port 1 sz " + std::string(t.rec.rest_path[0]) + name), std::string::npos) << sysop;
}

}  // namespace

namespace {

// mkdemo's help names the options it answers, as every program's does.
TEST(DemoTree, MkdemoHelpNamesItsOptions) {
  std::FILE* help = ::popen(MKDEMO_PATH " --help", "r");
  ASSERT_NE(help, nullptr);
  std::string text;
  char buffer[512];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, help)) > 0;) text.append(buffer, n);
  EXPECT_EQ(::pclose(help), 0);
  EXPECT_EQ(text.rfind("usage: mkdemo FOLDER\n", 0), 0u) << text;
  EXPECT_NE(text.find("  --help "), std::string::npos) << text;
  EXPECT_NE(text.find("  --version "), std::string::npos) << text;
}

}  // namespace
