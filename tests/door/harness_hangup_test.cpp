// Hang-ups at every prompt: one table of the door's prompts, each reached as a caller
// reaches it, and three ways the call ends there: the caller closes the line; SIGHUP with
// the line still open; and what a BBS does when the carrier drops (the line goes, SIGHUP at
// once, SIGTERM five seconds later if the door is still there). Whatever the prompt and the
// way, the door ends within two seconds with the hang-up's status; the drop file is whole
// and has the minutes left written back (the minute clock runs fast, so they have changed);
// no child or grandchild outlives the door and none was left unreaped; the log holds exactly
// the lines of what the caller did, with no exit lines; and no temporary or half-written
// file is left in the restore folder, the log folder, the drop-file folder or TMPDIR.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "door_fixture.h"
#include "log_check.h"
#include "process_watch.h"
#include "pty_drive.h"
#include "test_archive.h"

namespace {

namespace fs = std::filesystem;
using door_test::door_bbs;
using door_test::log_entry;
using door_test::log_kind;
using steady = std::chrono::steady_clock;

// Where the call's minutes run fast, a minute lasts 300 ms; the inactivity limit, ten of
// them, 3 s.
constexpr double kLimitScale = 1.0 / 200;
constexpr int kMinuteMs = 300;
constexpr int kMinutes = 60;
constexpr int kEndMs = 2000;       // a hung-up door is gone within this
constexpr int kSigtermAtMs = 5000; // when a BBS follows its SIGHUP with SIGTERM
constexpr std::size_t kBig = 30u << 20;  // a transfer still under way when it is stopped

// The caller types keys, then the door sends `until`; a program given the caller's line
// afterwards runs to its end (a transfer that goes through).
struct step {
  const char* keys;
  const char* until;
  std::vector<std::string> program = {};
};

// What is under way at the prompt when the call ends.
enum class during {
  prompt,    // the door waits for a key or a line
  timed,     // the same, while the call's minutes run fast
  pause,     // a pause of the door's, at its real length
  tape,      // TAPE runs: a stand-in with a grandchild, waiting until it is killed
  real_tape, // the real TAPE, half-way through writing the file, its volume stalled
  tape_lock, // the real TAPE, waiting for the drive another restore holds
  download,  // dsz sends; the caller's rz is stopped half-way
  upload,    // dsz receives; the caller's sz is stopped half-way
};

// The rows whose minutes run fast, so that the time written back has changed by the
// hang-up: every row where a pause or a child is under way, and a few prompts. As the
// inactivity limit then runs as fast, the other prompts keep the real clock, which leaves
// the drop file as the BBS wrote it.
bool fast_clock(during what) { return what != during::prompt; }

struct prompt_row {
  const char* name;
  std::vector<step> reach;         // from the start; the last `until` shows the prompt
  std::vector<log_entry> log = {}; // the activity log's entries at the end
  during what = during::prompt;
  void (*setup)(door_bbs&) = nullptr;  // a tree this prompt needs beyond the common one
};

const std::vector<std::string> kListing = [] {
  std::vector<std::string> l = {"GAME.ZIP  a game on tape", "ONDISK.ZIP  restored already", "BIG.ZIP  a big one"};
  for (int i = 1; i <= 24; ++i) l.push_back("F" + std::to_string(100 + i) + ".ZIP  filler number " + std::to_string(i));
  return l;
}();
const std::string kSmallUpload = test_archive::binary_data(5000, 3);
// Longer than the part of the volume the stalled drive gives TAPE.
const std::string& real_member() {
  static const std::string member = test_archive::binary_data(100000, 4);
  return member;
}

// The title, the area list and area 1: the menu.
const step kTitle{"", " Any Key To Continue"};
const step kAreas{" ", "CHOOSE AREA: "};
const step kArea1{"1\r", "CURRENT FILE AREA: "};
const std::vector<step> kMenu = {kTitle, kAreas, kArea1};

std::vector<step> then(std::vector<step> first, const std::vector<step>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}
const std::vector<step> kOneQueued = then(kMenu, {{"a", "Add To Que: "},
                                                  {"game.zip\r", "Add Another File"},
                                                  {"n", "CURRENT FILE AREA: "}});
const std::vector<step> kTwoQueued = then(kMenu, {{"a", "Add To Que: "},
                                                  {"game.zip\r", "Add Another File"},
                                                  {"y", "Add To Que: "},
                                                  {"f101.zip\r", "Add Another File"},
                                                  {"n", "CURRENT FILE AREA: "}});
const std::vector<step> kDownloadQueued = then(kMenu, {{"i", "Add To Down Load Que: "},
                                                       {"ondisk.zip\r", "Add Another File"},
                                                       {"n", "CURRENT FILE AREA: "}});
const std::vector<step> kBigQueued = then(kMenu, {{"i", "Add To Down Load Que: "},
                                                  {"big.zip\r", "Add Another File"},
                                                  {"n", "CURRENT FILE AREA: "}});
const std::vector<step> kBigDownload = then(kBigQueued, {{"d", "Select Download Protocol"}, {"z", " Mins  "}});
const std::vector<step> kUploadMenu = then(kMenu, {{"u", "Enter Full Name Of File To UpLoad"},
                                                   {"new.zip\r", "bort"},
                                                   {"y", "Select Up Load Protocol"}});
const std::vector<step> kUploaded = then(kUploadMenu, {{"z", "Now.\n\r", {"sz", "-q", "small.bin"}},
                                                       {"", " Was Transfered Without Error."}});
const std::vector<step> kRestored = then(kOneQueued, {{"r", " Files Have Been Restored And Ready For Download"}});

const std::vector<log_entry> kEntered = {{log_kind::blank, ""}, {log_kind::header, ""}, {log_kind::entered, "JOHN CALLER"}};
std::vector<log_entry> plus(std::vector<log_entry> first, log_kind kind, const char* subject) {
  first.push_back({kind, subject});
  return first;
}

void many_areas(door_bbs& d) {
  for (int n = 3; n <= 40; ++n) d.open_area(n, "Area " + std::to_string(n));
}
void closed_window(door_bbs& d) {
  set_text(d.rec.RestTime, "Y");
  d.rec.ROn = 0;
  d.rec.ROff = 0;
}
void fast_caller(door_bbs& d) { d.who.baud = 115200; }  // BIG.ZIP then fits in the time left
// The caller on a pseudo-terminal, as a BBS runs a door on standard input and output: the
// door's controlling terminal, whose end the kernel signals too.
void on_a_pty(door_bbs& d) { d.line = harness::line_kind::pty; }
void fast_caller_on_a_pty(door_bbs& d) {
  fast_caller(d);
  on_a_pty(d);
}
// The caller's own telnet socket, handed over in DOOR32.SYS: the kit and dsz speak telnet.
void on_telnet(door_bbs& d) { d.telnet_socket = true; }
void fast_caller_on_telnet(door_bbs& d) {
  fast_caller(d);
  on_telnet(d);
}
// DORIZAVU.DAT that cannot be read: the door says so and pauses before it ends.
void unreadable_configuration(door_bbs& d) { d.bbs.make_dir(kVelkFileName); }

// A TAPE that starts a grandchild, records both, and waits to be killed.
void waiting_tape(door_bbs& d) {
  fs::remove(d.bbs.path("drive_c/TAPE/TAPE"));
  d.bbs.write("drive_c/TAPE/TAPE", "#!/bin/sh\nsleep 600 &\necho $! >> \"$STANDIN_PIDS\"\necho $$ >> \"$STANDIN_PIDS\"\nwait\n");
  fs::permissions(d.bbs.path("drive_c/TAPE/TAPE"), fs::perms::owner_all);
}

void waiting_tape_on_a_pty(door_bbs& d) {
  waiting_tape(d);
  on_a_pty(d);
}
// The sysop at the local console: the child gets the terminal itself.
void local_tape(door_bbs& d) {
  waiting_tape(d);
  d.who.local = true;
  d.line = harness::line_kind::pty;
  d.env.insert(d.env.end(), {"LANG=C", "LC_ALL=", "LC_CTYPE="});
}
// The real TAPE on a drive that is a pty (the link "drive", made when the drive is fed): the
// test gives it the archive's first part only, so TAPE stops half-way through the file.
void stalled_tape(door_bbs& d) {
  fs::remove(d.bbs.path("drive_c/TAPE/TAPE"));
  fs::create_symlink(VELK_TAPE_PATH, d.bbs.path("drive_c/TAPE/TAPE"));
  d.bbs.write("bin/mt", "#!/bin/sh\nexit 0\n");
  fs::permissions(d.bbs.path("bin/mt"), fs::perms::owner_all);
  d.bbs.write("volumes", "1 device=" + d.bbs.path("drive") + " root=C:\\T1\\\n");
  d.env.push_back("VELK_TAPE_VOLUMES=" + d.bbs.path("volumes"));
  d.env.push_back("VELK_TAPE_LOCK_DIR=" + d.bbs.make_dir("lock"));
}

const std::vector<prompt_row> kRows = {
    {"configuration_refused", {{"", "DORIZAVU.DAT File Cannot Be Read!"}}, {}, during::pause, unreadable_configuration},
    {"title", {kTitle}},
    {"area_list_pause", {kTitle, {" ", "Any Key To Continue ["}}, {}, during::prompt, many_areas},
    {"area_choice", {kTitle, kAreas}},
    {"area_refused", {kTitle, kAreas, {"999\r", "File Area Does Not Exist!"}}},
    {"menu", kMenu, kEntered, during::timed},
    {"menu_on_a_pty", kMenu, kEntered, during::prompt, on_a_pty},
    {"listing_page", then(kMenu, {{"l", "Continue Listing ["}}), kEntered},
    {"listing_end", then(kMenu, {{"l", "Continue Listing ["}, {"n", "[ENTER]"}}), kEntered},
    {"tag_letter", then(kMenu, {{"l", "Continue Listing ["}, {"t", " Of File To"}}), kEntered},
    {"tag_added", then(kMenu, {{"l", "Continue Listing ["}, {"t", " Of File To"}, {"a", "Was Added To Restore Que, Any Key"}}),
     kEntered},
    {"tag_refused", then(kMenu, {{"l", "Continue Listing ["}, {"t", " Of File To"}, {"b", "Is Already In The Restored Area!"}}),
     kEntered},
    {"name_to_queue", then(kMenu, {{"a", "Add To Que: "}}), kEntered, during::timed},
    {"queued_another", then(kMenu, {{"a", "Add To Que: "}, {"game.zip\r", "Add Another File To The Restore Que "}}), kEntered},
    {"not_found_another", then(kMenu, {{"a", "Add To Que: "}, {"nothere.zip\r", "Add Another File To Que [Y/n]"}}), kEntered},
    {"name_to_download_queue", then(kMenu, {{"i", "Add To Down Load Que: "}}), kEntered},
    {"download_queued_another",
     then(kMenu, {{"i", "Add To Down Load Que: "}, {"ondisk.zip\r", "Add Another File To The Down Load Que "}}), kEntered},
    {"show_queue", then(kOneQueued, {{"s", "Any Key To Continue ["}}), kEntered},
    {"remove_the_one", then(kOneQueued, {{"e", " From The Que"}}), kEntered},
    {"number_to_remove", then(kTwoQueued, {{"e", "Type Number Of File To Remove From Que Or"}}), kEntered},
    {"removed", then(kTwoQueued, {{"e", "Type Number Of File To Remove"}, {"1", "Has Been Removed Form The Que"}}), kEntered},
    {"purge_question", then(kOneQueued, {{"p", "Do You Want To Continue "}}), kEntered},
    {"purged", then(kOneQueued, {{"p", "Do You Want To Continue "}, {"y", "Has Been Purged Of All Files"}}), kEntered},
    {"download_queue_empty_edit", then(kMenu, {{"z", " Is Empty!"}}), kEntered},
    {"download_purge_question", then(kDownloadQueued, {{"t", "Do You Want To Continue "}}), kEntered},
    {"restore_empty", then(kMenu, {{"r", "There Are No Files In The Restore Que!"}}), kEntered},
    {"restore_hours", then(kOneQueued, {{"r", "Please Try Again Between These Hours."}}), kEntered, during::prompt,
     closed_window},
    {"pause_before_restore", then(kOneQueued, {{"r", "Now In Progress"}}), kEntered, during::pause},
    {"tape_running", then(kOneQueued, {{"r", "Now In Progress"}}), kEntered, during::tape, waiting_tape},
    {"tape_running_local", then(kOneQueued, {{"r", "Now In Progress"}}), kEntered, during::tape, local_tape},
    {"tape_half_way", then(kOneQueued, {{"r", "Now In Progress"}}), kEntered, during::real_tape, stalled_tape},
    {"tape_waiting_for_the_drive", then(kOneQueued, {{"r", "Now In Progress"}}), kEntered, during::tape_lock, stalled_tape},
    {"tape_running_on_a_pty", then(kOneQueued, {{"r", "Now In Progress"}}), kEntered, during::tape, waiting_tape_on_a_pty},
    {"restored_count", kRestored, plus(kEntered, log_kind::restored, "GAME.ZIP")},
    {"protocol_after_restore", then(kRestored, {{" ", "Select Download Protocol"}}),
     plus(kEntered, log_kind::restored, "GAME.ZIP")},
    {"download_protocol", then(kDownloadQueued, {{"d", "Select Download Protocol"}}), kEntered},
    {"download_queue_empty", then(kMenu, {{"d", "There Are No Files In The Down Load Que!"}}), kEntered},
    {"download_too_long", then(kBigQueued, {{"d", "Edit The Down Load Que If More Than 1 File Qued"}}), kEntered},
    {"download_running", kBigDownload, kEntered, during::download, fast_caller},
    {"download_running_on_a_pty", kBigDownload, kEntered, during::download, fast_caller_on_a_pty},
    {"download_running_on_telnet", kBigDownload, kEntered, during::download, fast_caller_on_telnet},
    {"upload_name", then(kMenu, {{"u", "Enter Full Name Of File To UpLoad"}}), kEntered},
    {"upload_confirmation", then(kMenu, {{"u", "Enter Full Name Of File To UpLoad"}, {"new.zip\r", "bort"}}), kEntered},
    {"upload_duplicate",
     then(kMenu, {{"u", "Enter Full Name Of File To UpLoad"}, {"game.zip\r", "bort"}, {"y", "Sorry, But We Already Have"}}),
     kEntered},
    {"upload_protocol", kUploadMenu, kEntered},
    {"upload_running", then(kUploadMenu, {{"z", "Now.\n\r"}}), kEntered, during::upload},
    {"upload_running_on_a_pty", then(kUploadMenu, {{"z", "Now.\n\r"}}), kEntered, during::upload, on_a_pty},
    {"upload_running_on_telnet", then(kUploadMenu, {{"z", "Now.\n\r"}}), kEntered, during::upload, on_telnet},
    {"uploaded", kUploaded, plus(kEntered, log_kind::uploaded, "NEW.ZIP")},
    {"description", then(kUploaded, {{" ", "Desciption For"}}), plus(kEntered, log_kind::uploaded, "NEW.ZIP")},
    {"thanked", then(kUploaded, {{" ", "Desciption For"}, {"nice one\r", "Thank You For The Upload !"}}),
     plus(kEntered, log_kind::uploaded, "NEW.ZIP")},
    {"no_uploads_here", then(kMenu, {{"c", "CHOOSE AREA: "}, {"2\r", "CURRENT FILE AREA: "}, {"u", "Uploads Are NOT Allowed"}}),
     kEntered},
    {"keyword", then(kMenu, {{"k", "Key Word To Search For: "}}), kEntered},
    {"keyword_confirmation", then(kMenu, {{"k", "Key Word To Search For: "}, {"zip\r", "Do You Want To Search For"}}), kEntered},
    {"keyword_page",
     then(kMenu, {{"k", "Key Word To Search For: "}, {"zip\r", "Do You Want To Search For"}, {"y", "Continue Listing Files ["}}),
     kEntered},
    {"keyword_found",
     then(kMenu, {{"k", "Key Word To Search For: "}, {"game\r", "Do You Want To Search For"}, {"y", "Files Found Matching"}}),
     kEntered},
    {"mask", then(kMenu, {{"f", "File Name To Search For: "}}), kEntered},
    {"mask_confirmation", then(kMenu, {{"f", "File Name To Search For: "}, {"*.zip\r", "Do You Want To Search For"}}), kEntered},
    {"mask_page",
     then(kMenu, {{"f", "File Name To Search For: "}, {"*.zip\r", "Do You Want To Search For"}, {"y", "Any Key To Continue ["}}),
     kEntered},
    {"mask_not_found",
     then(kMenu, {{"f", "File Name To Search For: "}, {"nothing\r", "Do You Want To Search For"}, {"y", "Was Not Found"}}),
     kEntered},
    {"goodbye_pause", then(kMenu, {{"q", "Returning To"}}),
     plus(plus(kEntered, log_kind::exited, "JOHN CALLER"), log_kind::credit, "VELK TAPE 2.00 for Linux - thanks for calling"),
     during::pause},
};

enum class way { eof, sighup, bbs };
const char* const kWayNames[] = {"eof", "sighup", "bbs"};

std::string hidden_entries(const std::string& folder) {
  std::string found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().filename().string()[0] == '.') found += e.path().filename().string() + " ";
  return found;
}

std::size_t file_size_or_zero(const fs::path& p) {
  std::error_code ec;
  std::uintmax_t n = fs::file_size(p, ec);
  return ec ? 0 : static_cast<std::size_t>(n);
}

// A file in the folder's hidden receive folders that has some data.
bool receiving_into(const std::string& folder) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (e.path().filename().string().rfind(".dsz-", 0) != 0) continue;
    for (const auto& f : fs::directory_iterator(e.path(), ec))
      if (file_size_or_zero(f.path()) > 0) return true;
  }
  return false;
}

// One call of a row, in a tree of its own, ended one way.
struct call {
  explicit call(way w) : how(w) {
    d.open_area(1, "Area One", kListing);
    set_text(d.rec.uploads[0], "Y");
    set_text(d.rec.file_bbs[0], "Y");
    set_text(d.rec.RestTime, "N");
    d.open_area(2, "No Uploads", {"OTHER.ZIP  elsewhere"});
    d.restored(1, "ONDISK.ZIP", 3000);
    fs::resize_file(d.bbs.write("drive_c/R1/BIG.ZIP", ""), kBig);
    set_text(d.rec.tape_dir, "C:\\TAPE\\");
    d.bbs.make_dir("drive_c/TAPE");
    fs::create_symlink(TAPE_STANDIN_PATH, d.bbs.path("drive_c/TAPE/TAPE"));
    home = d.bbs.make_dir("home");
    d.bbs.write("home/small.bin", kSmallUpload);
    fs::resize_file(d.bbs.write("home/big.bin", ""), kBig);
    d.who.minutes = kMinutes;
    d.env = {"VELK_CHILD_LOG=" + d.bbs.path("child.log"),
             "TMPDIR=" + d.bbs.make_dir("tmp"),
             "STANDIN_PIDS=" + d.bbs.path("pids"),
             "PATH=" + d.bbs.make_dir("bin") + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
  }
  ~call() {
    for (int fd : {lock_fd, pidfd})
      if (fd >= 0) ::close(fd);
  }
  call(const call&) = delete;
  call& operator=(const call&) = delete;

  // Makes the stalled drive, to be given the archive's header and the first 32 KiB of the
  // member as TAPE reads it.
  void feed_the_drive() {
    test_archive::write_archive(d.bbs.path("volume.tar"), {{"GAME.ZIP", real_member()}}, "ustar");
    fed = d.bbs.read("volume.tar").substr(0, 512 + 32768);
    unfed = fed;
    drive = std::make_unique<tape_test::pty_drive>();
    ASSERT_FALSE(drive->device().empty());
    fs::create_symlink(drive->device(), d.bbs.path("drive"));
  }

  // Takes the stalled drive's lock, as a restore on another node would.
  void hold_the_drive() {
    std::string lock = "velk-tape";
    for (char ch : fs::canonical(d.bbs.path("drive")).string()) lock += ch == '/' ? '_' : ch;
    lock_fd = ::open(d.bbs.path("lock/" + lock + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock_fd, 0);
    ASSERT_EQ(::flock(lock_fd, LOCK_EX), 0);
  }

  void start() {
    launched = steady::now();
    c = &d.start();
    pidfd = door_test::open_pidfd(c->pid());
  }

  // Brings what the row has under way to where the call is to end.
  void get_under_way(during what) {
    std::string r1 = d.bbs.path("drive_c/R1");
    switch (what) {
      case during::prompt:
      case during::timed:
      case during::pause:
        return;
      case during::tape:
        ASSERT_TRUE(c->wait_until([&] {
          std::string pids = d.bbs.read("pids");  // TAPE's and its grandchild's
          return door_test::children_of(c->pid()).size() == 1 && std::count(pids.begin(), pids.end(), '\n') == 2;
        })) << d.bbs.read("child.log");
        return;
      case during::real_tape:
        ASSERT_TRUE(c->wait_until([&] {
          drive->offer(unfed);
          for (const auto& e : fs::directory_iterator(r1))
            if (e.path().filename().string().rfind(".GAME.ZIP.TAPE-", 0) == 0 && file_size_or_zero(e.path()) > 0) return true;
          return false;
        })) << d.bbs.read("child.log");
        return;
      case during::tape_lock:
        ASSERT_TRUE(c->wait_until([&] { return d.bbs.read("child.log").find("TAPE: waiting for ") != std::string::npos; }))
            << d.bbs.read("child.log");
        return;
      case during::download:
        handed = c->hand_over({"rz", "-q"}, home);
        ASSERT_TRUE(c->wait_until([&] { return file_size_or_zero(home + "/BIG.ZIP") > 0; })) << d.bbs.read("child.log");
        ::kill(-handed, SIGSTOP);
        return;
      case during::upload:
        handed = c->hand_over({"sz", "-q", "big.bin"}, home);
        ASSERT_TRUE(c->wait_until([&] { return receiving_into(r1); })) << d.bbs.read("child.log");
        ::kill(-handed, SIGSTOP);
        return;
    }
  }

  void hang_up() {
    hung = steady::now();
    if (how == way::eof || how == way::bbs) c->hang_up();
    if (how == way::sighup || how == way::bbs) ::kill(c->pid(), SIGHUP);
  }

  way how;
  door_bbs d;
  std::string home;
  harness::caller* c = nullptr;
  std::unique_ptr<tape_test::pty_drive> drive;
  std::string fed;
  std::string_view unfed;  // what of `fed` the drive has not taken yet
  int lock_fd = -1;
  int pidfd = -1;     // readable once the door has ended
  pid_t handed = -1;  // the caller's program that holds the line at the end
  steady::time_point launched{}, title_seen{}, hung{}, exited{};
};

// Waits for every door to end, noting when each did; a BBS's SIGTERM goes to a door of
// the third way still there five seconds after its hang-up.
void wait_for_the_ends(std::vector<std::unique_ptr<call>>& calls) {
  bool termed = false;
  for (;;) {
    std::vector<pollfd> polls;
    for (auto& k : calls) polls.push_back({k->exited == steady::time_point{} ? k->pidfd : -1, POLLIN, 0});
    steady::time_point now = steady::now();
    auto since_hang_up = std::chrono::duration_cast<std::chrono::milliseconds>(now - calls[0]->hung).count();
    if (std::all_of(polls.begin(), polls.end(), [](const pollfd& p) { return p.fd < 0; }) || since_hang_up > 2 * kSigtermAtMs)
      return;
    if (!termed && since_hang_up >= kSigtermAtMs) {
      for (auto& k : calls)
        if (k->how == way::bbs && k->exited == steady::time_point{}) ::kill(k->c->pid(), SIGTERM);
      termed = true;
    }
    long long wait = (termed ? 2 * kSigtermAtMs : kSigtermAtMs) - since_hang_up;
    ::poll(polls.data(), polls.size(), static_cast<int>(std::max<long long>(wait, 1)));
    for (std::size_t i = 0; i < calls.size(); ++i)
      if (polls[i].revents & POLLIN) calls[i]->exited = steady::now();
  }
}

// The drop file: whole, every line as the BBS wrote it but the time left, which has lost
// the minutes the call lasted; with the real clock, none have gone: it is untouched.
void check_drop_file(const call& k, const prompt_row& row) {
  const door_bbs& d = k.d;
  // DOOR.SYS has the seconds left on line 18 and the minutes on 19, DOOR32.SYS the minutes on 9.
  const bool door32 = d.telnet_socket;
  const std::size_t minutes_line = door32 ? 8 : 18, seconds_line = door32 ? minutes_line : 17;
  std::string after = d.bbs.read(door32 ? "node1/DOOR32.SYS" : "node1/DOOR.SYS");
  std::string before = door32 ? harness::door32_sys(d.who, 2, 0) : harness::door_sys(d.who);
  if (!fast_clock(row.what)) {
    EXPECT_EQ(after, before);
    return;
  }
  std::string why;
  std::vector<std::string> before_lines = door_test::crlf_lines(before, why);
  std::vector<std::string> after_lines = door_test::crlf_lines(after, why);
  ASSERT_EQ(why, "");
  ASSERT_EQ(after_lines.size(), before_lines.size()) << after;
  for (std::size_t i = 0; i < before_lines.size(); ++i) {
    if (i == minutes_line || i == seconds_line) continue;
    EXPECT_EQ(after_lines[i], before_lines[i]) << "line " << i + 1;
  }
  int minutes = std::atoi(after_lines[minutes_line].c_str());
  auto counted = [](steady::duration t) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(t).count() / kMinuteMs);
  };
  EXPECT_LE(minutes, kMinutes - counted(k.hung - k.title_seen)) << "the minutes of the call were not all counted";
  EXPECT_GE(minutes, kMinutes - counted(k.exited - k.launched));
  if (!door32) {
    EXPECT_EQ(after_lines[seconds_line], std::to_string(minutes * 60));
  }
}

// What is left of one call once its door has ended.
void check_what_is_left(call& k, const prompt_row& row) {
  door_bbs& d = k.d;
  // The pids the stand-ins recorded have all gone.
  std::istringstream pids(d.bbs.read("pids"));
  for (pid_t p; pids >> p;) EXPECT_TRUE(::kill(p, 0) != 0 || door_test::is_zombie(p)) << door_test::describe(p);

  check_drop_file(k, row);

  // The log: what the caller did, and no exit lines.
  std::vector<log_entry> entries;
  std::string why;
  EXPECT_TRUE(door_test::read_log(d.log(), entries, why)) << why;
  EXPECT_EQ(entries, row.log) << d.log();

  // No half-written file: nothing hidden or temporary, DEST and uploads whole or absent.
  EXPECT_EQ(hidden_entries(d.bbs.path("drive_c/R1")), "");
  if (d.bbs.exists("drive_c/R1/GAME.ZIP")) {
    std::string restored = d.bbs.read("drive_c/R1/GAME.ZIP");
    bool real = row.what == during::real_tape || row.what == during::tape_lock;
    EXPECT_TRUE(restored == (real ? real_member() : "tape copy of C:\\T1\\GAME.ZIP"));
  }
  if (d.bbs.exists("drive_c/R1/NEW.ZIP")) {
    EXPECT_TRUE(d.bbs.read("drive_c/R1/NEW.ZIP") == kSmallUpload);
  }
  std::string listing_why;
  door_test::crlf_lines(d.bbs.read("drive_c/R1/DISK1.BBS"), listing_why);
  EXPECT_EQ(listing_why, "") << "the disk listing";
  // An upload cut short leaves what arrived in the keep beside the log, for a resume.
  bool keeps = row.what == during::upload;
  for (const char* folder : {"drive_c/LOGS", "node1"})
    for (const auto& e : fs::directory_iterator(d.bbs.path(folder)))
      EXPECT_TRUE(e.path().filename() == "VELK1.LOG" || e.path().filename() == (d.telnet_socket ? "DOOR32.SYS" : "DOOR.SYS") ||
                  (keeps && e.path().filename() == "KEPT"))
          << e.path();
  EXPECT_TRUE(fs::is_empty(d.bbs.path("tmp")));
}

class HangUp : public ::testing::TestWithParam<std::size_t> {};

// The three ways run side by side, each in its own tree, in step with one another.
TEST_P(HangUp, ThreeWays) {
  const prompt_row& row = kRows[GetParam()];
  door_test::orphan_reaper reaper;
  std::vector<std::unique_ptr<call>> calls;
  for (way w : {way::eof, way::sighup, way::bbs}) {
    calls.push_back(std::make_unique<call>(w));
    call& k = *calls.back();
    if (row.setup != nullptr) row.setup(k.d);
    k.d.env.push_back(std::string("VELK_PAUSE_SCALE=") + (row.what == during::pause ? "1" : "0"));
    if (fast_clock(row.what)) k.d.env.push_back("VELK_LIMIT_SCALE=" + std::to_string(kLimitScale));
    if (row.what == during::real_tape || row.what == during::tape_lock) k.feed_the_drive();
    if (row.what == during::tape_lock) k.hold_the_drive();
    if (HasFatalFailure()) return;
  }
  for (auto& k : calls) k->start();
  for (const step& s : row.reach) {
    for (auto& k : calls) {
      k->c->clear_received();
      k->c->type(s.keys);
    }
    for (auto& k : calls) {
      SCOPED_TRACE(kWayNames[static_cast<int>(k->how)]);
      ASSERT_TRUE(k->c->wait_for_bytes(s.until, 10000)) << "no \"" << s.until << "\":\n" << k->c->screen();
      if (k->title_seen == steady::time_point{}) k->title_seen = steady::now();
    }
    if (s.program.empty()) continue;
    std::vector<pid_t> programs;
    for (auto& k : calls) programs.push_back(k->c->hand_over(s.program, k->home));
    for (std::size_t i = 0; i < calls.size(); ++i)
      ASSERT_EQ(calls[i]->c->take_back(programs[i], harness::kRunMs), 0) << calls[i]->c->handed_stderr();
  }
  for (auto& k : calls) {
    SCOPED_TRACE(kWayNames[static_cast<int>(k->how)]);
    k->get_under_way(row.what);
    if (HasFatalFailure()) return;
    std::vector<pid_t> kids = door_test::children_of(k->c->pid());
    bool child_expected = row.what != during::prompt && row.what != during::timed && row.what != during::pause;
    EXPECT_EQ(kids.size(), child_expected ? 1u : 0u) << "the door's children at the prompt";
    for (pid_t kid : kids) EXPECT_FALSE(door_test::is_zombie(kid)) << door_test::describe(kid);
  }

  // A minute of each call has gone by, so the minutes left have changed.
  if (fast_clock(row.what)) {
    steady::time_point minute_gone = calls.back()->title_seen + std::chrono::milliseconds(kMinuteMs + 20);
    calls[0]->c->wait_until([&] { return steady::now() >= minute_gone; }, kMinuteMs + 100);
  }

  for (auto& k : calls) k->hang_up();
  wait_for_the_ends(calls);
  for (auto& k : calls) {
    SCOPED_TRACE(kWayNames[static_cast<int>(k->how)]);
    EXPECT_NE(k->exited, steady::time_point{}) << "the door did not end";
    EXPECT_LE(k->exited - k->hung, std::chrono::milliseconds(kEndMs)) << "the door took too long to end";
    EXPECT_EQ(k->c->wait_exit(1000), 1) << k->c->screen();  // velkt200(1): hung up
    if (k->handed > 0) k->c->take_back(k->handed, 0);
  }
  // Nothing of the doors' runs on.
  EXPECT_EQ(door_test::left_running(), std::vector<std::string>{});
  for (auto& k : calls) {
    SCOPED_TRACE(kWayNames[static_cast<int>(k->how)]);
    check_what_is_left(*k, row);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryPrompt, HangUp, ::testing::Range<std::size_t>(0, kRows.size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) { return std::string(kRows[info.param].name); });

}  // namespace
