// search_bench [--keep] [FOLDER]: the searches on a big BBS, against grep over the same files.
//
// Writes a BBS tree into FOLDER, which must be new, empty or a tree it kept (default: a new
// folder under /tmp): 150 areas, each with a FILES.BBS of 20,000 lines of listing text (file
// lines, continuation lines, comments, a few long lines), one restore folder of 5,000 files
// shared by all areas, and a listing of 1,000,000 lines for the file-name search. The real
// door, played through the caller harness, is timed from the confirming key to the result
// line:
//   - K with a keyword found nowhere, and with one on about 300 lines (N at the first page
//     prompt, and every page);
//   - F with a mask found nowhere in the 1,000,000-line area;
// and the upload's duplicate check (its listing reader, called here directly) for a name
// in no listing. Each is set against LC_ALL=C grep -F -c (-i for the duplicate check) over
// the same files in the same run, warm; figures are medians. The tree is removed at the end
// unless --keep is given; a kept tree is used again by the next run on the same folder.
#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "caller_harness.h"
#include "config_record.h"
#include "listing_rules.h"

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

extern char** environ;

namespace {

constexpr int kAreas = kAreaCount;
constexpr int kLinesPerArea = 20000;
constexpr int kBigLines = 1000000;
constexpr int kRestoreFiles = 5000;
constexpr int kHitsPerArea = 2;  // 300 lines in all
constexpr int kRuns = 5;
constexpr std::uintmax_t kSpaceNeeded = 600ull << 20;

// No generated name or word holds a Q, so these occur nowhere.
const char* const kNowhere = "QUUX";
const char* const kNoName = "QUUX.ZIP";
const char* const kHit = "VELKHIT";
const char* const kDone = "BENCH.OK";

const char* const kWords[] = {
    "game",   "shooter", "space",  "utility", "disk",   "copy",     "archive", "the",     "a",      "of",
    "for",    "with",    "new",    "version", "update", "fast",     "small",   "best",    "editor", "text",
    "graphics", "sound", "music",  "driver",  "tools",  "demo",     "shareware", "registered", "upgrade", "dos",
    "windows", "print",  "font",   "paint",   "fractal", "chess",   "cards",   "puzzle",  "adventure", "BBS",
    "door",   "modem",   "terminal", "ANSI",  "VGA",    "EGA",      "CGA",     "Sound",   "Blaster", "mouse"};
const char* const kExtensions[] = {"ZIP", "ARJ", "LZH", "EXE", "COM", "TXT", "GIF", "ARC", "PAK", "DOC"};
const char kNameChars[] = "ABCDEFGHIJKLMNOPRSTUVWXYZ0123456789";

double ms_since(clock_type::time_point t) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - t).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// ---- the tree ----

struct generator {
  std::mt19937 rng{19930501};
  int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
  std::string name() {
    std::string n;
    for (int i = 3 + pick(6); i > 0; --i) n += kNameChars[pick(sizeof kNameChars - 1)];
    return n + "." + kExtensions[pick(10)];
  }
  std::string words(int count) {
    std::string s;
    for (int i = 0; i < count; ++i) {
      if (i > 0) s += ' ';
      s += kWords[pick(sizeof kWords / sizeof kWords[0])];
    }
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 32);
    return s;
  }
  std::string file_line(const std::string& n, const std::string& desc) {
    char head[64];
    std::snprintf(head, sizeof head, "%-12s %7d  %02d-%02d-%02d  ", n.c_str(), 1000 + pick(2000000), 1 + pick(12),
                  1 + pick(28), 88 + pick(8));
    return head + desc;
  }
  // A listing of `lines` lines; `hits` of its file lines carry kHit, their names go to hit_names.
  std::string listing(int lines, int hits, std::vector<std::string>& hit_names) {
    std::string out;
    out.reserve(static_cast<std::size_t>(lines) * 96);
    out += "\xDA" + std::string(60, '\xC4') + "\xBF\r\n";
    for (int i = 1; i < lines; ++i) {
      int r = pick(1000);
      if (hits > 0 && i % (lines / (hits + 1)) == 0) {
        std::string n = name();
        hit_names.push_back(n);
        out += file_line(n, words(3) + " " + kHit + " " + words(2));
        --hits;
      } else if (r < 100) {
        out += std::string(31, ' ') + "| " + words(5 + pick(8));
      } else if (r < 130) {
        out += r < 115 ? std::string() : "\xC4\xC4 " + words(3) + " \xC4\xC4";
      } else if (r < 132) {
        out += file_line(name(), words(90 + pick(100)));  // two long lines in a thousand
      } else {
        out += file_line(name(), words(5 + pick(10)));
      }
      out += "\r\n";
    }
    return out;
  }
};

std::string area_dir(int n) { return "drive_c/L" + std::to_string(n); }

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

void make_tree(const fs::path& root) {
  generator g;
  std::vector<std::string> hit_names;
  std::uintmax_t bytes = 0;
  for (int n = 1; n <= kAreas; ++n) {
    std::string l = g.listing(kLinesPerArea, kHitsPerArea, hit_names);
    bytes += l.size();
    write_file(root / area_dir(n) / "FILES.BBS", l);
  }
  std::vector<std::string> unused;
  std::string big = g.listing(kBigLines, 0, unused);
  write_file(root / "drive_c/BIG/FILES.BBS", big);
  fs::path r = root / "drive_c/RESTORED";
  fs::create_directories(r);
  // Every other hit is on disk; the rest of the folder is other files.
  for (std::size_t i = 0; i < hit_names.size(); i += 2) std::ofstream(r / hit_names[i]).put('x');
  for (int i = static_cast<int>((hit_names.size() + 1) / 2); i < kRestoreFiles; ++i)
    std::ofstream(r / ("OTHER" + std::to_string(i) + ".DAT")).put('x');
  write_file(root / kDone, "");
  std::printf("tree: %d areas x %d lines = %.0f MB, big listing %d lines = %.0f MB, %d restored files\n", kAreas,
              kLinesPerArea, bytes / 1e6, kBigLines, big.size() / 1e6, kRestoreFiles);
}

// Area 1 is the big listing when `big`; otherwise the 150 areas of the tree.
void write_config(const fs::path& root, bool big) {
  config_record rec;
  set_defaults(rec);
  set_text(rec.write_log, "N");
  for (int i = 0; i < kAreas; ++i) {
    std::string n = std::to_string(i + 1);
    set_text(rec.area_name[i], ("Bench Area " + n).c_str());
    set_text(rec.area_path[i], ("C:\\L" + n + "\\").c_str());
    set_text(rec.rest_path[i], "C:\\RESTORED\\");
  }
  if (big) set_text(rec.area_path[0], "C:\\BIG\\");
  write_velk_file(rec, (root / kVelkFileName).string());
}

std::vector<std::string> area_listings(const fs::path& root) {
  std::vector<std::string> v;
  for (int n = 1; n <= kAreas; ++n) v.push_back((root / area_dir(n) / "FILES.BBS").string());
  return v;
}

// ---- grep ----

double grep_ms(const std::vector<std::string>& flags, const std::string& text, const std::vector<std::string>& paths,
               long* count = nullptr) {
  std::vector<std::string> words = {"grep"};
  words.insert(words.end(), flags.begin(), flags.end());
  words.push_back("-F");
  words.push_back("-c");
  words.push_back("--");
  words.push_back(text);
  words.insert(words.end(), paths.begin(), paths.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = {"LC_ALL=C"};
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string_view(*e).substr(0, 7) != "LC_ALL=") env_text.emplace_back(*e);
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);

  std::vector<double> times;
  for (int run = 0; run <= kRuns; ++run) {  // the first run warms the cache and is not counted
    int out[2];
    if (::pipe(out) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    auto start = clock_type::now();
    pid_t pid;
    if (posix_spawnp(&pid, "grep", &actions, nullptr, argv.data(), env.data()) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text_out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) text_out.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status;
    ::waitpid(pid, &status, 0);
    if (run > 0) times.push_back(ms_since(start));
    if (count != nullptr) {
      // One count per file ("path:count"), or a bare count for one file.
      long total = 0;
      std::size_t pos = 0;
      while (pos < text_out.size()) {
        std::size_t end = text_out.find('\n', pos);
        std::string line = text_out.substr(pos, end - pos);
        total += std::atol(line.substr(line.rfind(':') == std::string::npos ? 0 : line.rfind(':') + 1).c_str());
        pos = end == std::string::npos ? text_out.size() : end + 1;
      }
      *count = total;
    }
  }
  return median(times);
}

// ---- the door ----

struct door_session {
  explicit door_session(const fs::path& root) {
    harness::caller_data who;
    write_file(root / "node1/DOOR.SYS", harness::door_sys(who));
    harness::launch how;
    how.program = VELKT200_PATH;
    how.args = {(root / "node1").string()};
    how.env = {"VELK_PAUSE_SCALE=0"};
    how.cwd = root.string();
    c = std::make_unique<harness::caller>(how);
    c->wait_for("Any Key To Continue", 20000);
    c->clear_received();
    c->type(" ");
    // 150 open areas: the list pauses every 34 of them.
    for (;;) {
      c->wait_until([&] { return saw("CHOOSE AREA:") || saw("Any Key To Continue"); }, 20000);
      if (saw("CHOOSE AREA:")) break;
      c->clear_received();
      c->type(" ");
    }
    c->type("1\r");
    if (!c->wait_for("CURRENT FILE AREA:", 20000)) std::abort();
  }
  ~door_session() {
    c->type("q");
    c->wait_exit(20000);
  }
  bool saw(const char* text) const { return c->received().find(text) != std::string::npos; }

  enum class pages { stop_at_first, all };
  // One search: its letter, its text, then Y; timed up to the result line.
  double run(const char* key, const char* prompt, const std::string& text, pages how, int* prompts = nullptr) {
    c->type(key);
    if (!c->wait_for(prompt, 20000)) std::abort();
    c->type(text + "\r");
    if (!c->wait_for("[Y/n]", 20000)) std::abort();
    c->clear_received();
    int seen = 0;
    auto start = clock_type::now();
    c->type("Y");
    auto result = [&] { return saw("Files Found Matching") || saw("Not Found On Tape"); };
    for (;;) {
      c->wait_until([&] { return result() || saw("Continue Listing Files ["); }, 600000);
      if (result()) break;
      ++seen;
      c->clear_received();
      c->type(how == pages::all ? "Y" : "N");
    }
    double ms = ms_since(start);
    if (!c->wait_for("Any Key To Continue [", 20000)) std::abort();
    std::string rows;
    for (int r = 1; r <= 25; ++r)
      if (c->row(r).find("Found") != std::string::npos) rows = c->row(r);
    last_result = rows;
    c->type("x");
    c->wait_for("CURRENT FILE AREA:", 20000);
    if (prompts != nullptr) *prompts = seen;
    return ms;
  }
  std::string last_result;
  std::unique_ptr<harness::caller> c;
};

double door_ms(door_session& d, const char* key, const char* prompt, const std::string& text, door_session::pages how,
               int* prompts = nullptr) {
  std::vector<double> t;
  d.run(key, prompt, text, how, prompts);  // warm
  for (int i = 0; i < kRuns; ++i) t.push_back(d.run(key, prompt, text, how, prompts));
  return median(t);
}

void report(const char* what, double ms, double grep, const std::string& note) {
  std::printf("%-44s %9.1f %9.1f %7.2f  %s\n", what, ms, grep, ms / grep, note.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  bool keep = false;
  fs::path root;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--keep")
      keep = true;
    else
      root = a;
  }
  if (root.empty()) root = fs::temp_directory_path() / ("velk_search_bench_" + std::to_string(::getpid()));
  // The tree is removed at the end: a folder that holds anything but a tree of ours is
  // refused, or the bench would remove what it never made.
  std::error_code ec;
  bool made_root = fs::create_directories(root, ec);
  if (ec) {
    std::fprintf(stderr, "search_bench: cannot make %s: %s\n", root.c_str(), ec.message().c_str());
    return 1;
  }
  root = fs::canonical(root);
  bool ours = fs::exists(root / kDone);
  if (!made_root && !ours && !fs::is_empty(root)) {
    std::fprintf(stderr, "search_bench: %s is not empty and holds no tree of this bench; give a new or empty folder\n",
                 root.c_str());
    return 1;
  }

  if (!ours) {
    struct statvfs st {};
    if (::statvfs(root.c_str(), &st) == 0 && static_cast<std::uintmax_t>(st.f_bavail) * st.f_frsize < kSpaceNeeded) {
      std::fprintf(stderr, "search_bench: %s has less than %ju MB free; give a folder with more room\n",
                   root.c_str(), kSpaceNeeded >> 20);
      return 1;
    }
    make_tree(root);
  } else {
    std::printf("tree: using the one kept in %s\n", root.c_str());
  }

  std::vector<std::string> listings = area_listings(root);
  std::vector<std::string> big = {(root / "drive_c/BIG/FILES.BBS").string()};
  std::printf("%-44s %9s %9s %7s\n", "case", "door ms", "grep ms", "ratio");

  long grep_hits = 0;
  write_config(root, false);
  {
    door_session d(root);
    double g = grep_ms({}, kNowhere, listings, &grep_hits);
    double k = door_ms(d, "K", "Key Word To Search For:", kNowhere, door_session::pages::all);
    report("K, keyword found nowhere (150 areas)", k, g, std::to_string(grep_hits) + " lines by grep");

    g = grep_ms({}, kHit, listings, &grep_hits);
    int prompts = 0;
    k = door_ms(d, "K", "Key Word To Search For:", kHit, door_session::pages::stop_at_first, &prompts);
    report("K, ~300 hits, N at the first page prompt", k, g, d.last_result);
    k = door_ms(d, "K", "Key Word To Search For:", kHit, door_session::pages::all, &prompts);
    report("K, ~300 hits, every page", k, g,
           d.last_result + ", " + std::to_string(prompts) + " prompts, " + std::to_string(grep_hits) + " by grep");
  }

  {
    double g = grep_ms({"-i"}, kNoName, listings, &grep_hits);
    std::vector<double> t;
    bool any = false;
    for (int run = 0; run <= kRuns; ++run) {
      auto start = clock_type::now();
      for (const std::string& p : listings) any = listing_names_file(p, kNoName) || any;
      if (run > 0) t.push_back(ms_since(start));
    }
    report("duplicate check's reader, name in no listing", median(t), g,
           std::string(any ? "found!" : "not found") + ", " + std::to_string(grep_hits) + " lines by grep -i");
  }

  write_config(root, true);
  {
    door_session d(root);
    double g = grep_ms({}, kNowhere, big, &grep_hits);
    double f = door_ms(d, "F", "File Name To Search For:", kNowhere, door_session::pages::all);
    report("F, mask found nowhere (1,000,000 lines)", f, g, std::to_string(grep_hits) + " lines by grep");
  }

  if (keep) {
    std::printf("tree kept in %s\n", root.c_str());
  } else if (made_root) {
    fs::remove_all(root);
  } else {
    for (const fs::directory_entry& e : fs::directory_iterator(root)) fs::remove_all(e.path());  // it was empty, or ours
  }
  return 0;
}
