// search_bench [--keep] [--door PROGRAM] [FOLDER]: the searches on a big BBS, against grep
// and cat over the same files.
//
// Writes a BBS tree into FOLDER, which must be new, empty or a tree it kept (default: a new
// folder under /tmp): 150 areas, each with a FILES.BBS of 20,000 lines of listing text (file
// lines, continuation lines, comments, a few long lines), one restore folder of 5,000 files
// shared by all areas, and a listing of 1,000,000 lines for the file-name search. A Q is in
// no line, so texts of Qs are found nowhere; a J is only in the 300 hit lines of the areas
// (two each, "JOKERVELKHITTAPE" in their descriptions) and the 300 of the big listing (the
// file JOKERVEL.ZIP), so the texts that start that word are found on about 300 lines.
//
// The real door (PROGRAM, default the one built beside this bench), played through the
// caller harness, is timed from the Y that starts a search to its result line:
//   - K, keywords of 1, 2, 4, 8 and 15 letters, found nowhere and found on about 300 lines
//     (N at the first page prompt);
//   - K paging through every page of a keyword on about 300 lines, each page prompt set
//     against the caller's own round trip (a typed letter's echo and its backspace);
//   - F over the 1,000,000-line listing, texts of 1, 2, 4, 8 and 12 letters, found nowhere
//     and found on about 300 lines (every page: F has no way to stop);
// and the upload's duplicate check (its listing reader, called here directly) with the same
// lengths. Each row is set against LC_ALL=C grep -F -c (-i for the duplicate check) and cat
// to /dev/null over the same files, the three timed in turn, warm; times are medians, and
// ratios the medians of each round's. The worst ratios come last, with the door's peak
// memory. The tree is removed at the end unless
// --keep is given; a kept tree is used again by the next run on the same folder.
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
constexpr int kBigHits = 300;
constexpr int kRuns = 11;
constexpr int kRoundTrips = 60;
constexpr std::uintmax_t kSpaceNeeded = 600ull << 20;

const char* const kHitWord = "JOKERVELKHITTAPE";
const char* const kBigHitName = "JOKERVEL.ZIP";
const char* const kDone = "BENCH.OK";
const char* const kTreeVersion = "3";  // the marker's content: a tree of another version is made anew

struct texts {
  const char* nowhere;
  const char* found;
};
// K: up to 15 letters, the keyword's most.
const texts kKeywords[] = {
    {"Q", "J"}, {"QQ", "JO"}, {"QUUX", "JOKE"}, {"QQXQQNEV", "JOKERVEL"}, {"QQXQQNEVERQQXQQ", "JOKERVELKHITTAP"}};
// F and the duplicate check: up to 12, a file name's most.
const texts kMasks[] = {{"Q", "J"}, {"QQ", "JO"}, {"QUUX", "JOKE"}, {"QQXQQNEV", "JOKERVEL"}, {"QQXQQNEVERQQ", "JOKERVEL.ZIP"}};
const texts kNames[] = {{"Q", "J"}, {"QQ", "JO"}, {"QUUX", "JOKE"}, {"QQXQQNEV", "JOKERVEL"}, {"QQXQQNEVERQQ", "JOKERVELKHIT"}};

const char* const kWords[] = {
    "game",   "shooter", "space",  "utility", "disk",   "copy",     "archive", "the",     "a",      "of",
    "for",    "with",    "new",    "version", "update", "fast",     "small",   "best",    "editor", "text",
    "graphics", "sound", "music",  "driver",  "tools",  "demo",     "shareware", "registered", "upgrade", "dos",
    "windows", "print",  "font",   "paint",   "fractal", "chess",   "cards",   "puzzle",  "adventure", "BBS",
    "door",   "modem",   "terminal", "ANSI",  "VGA",    "EGA",      "CGA",     "Sound",   "Blaster", "mouse"};
const char* const kExtensions[] = {"ZIP", "RAR", "LZH", "EXE", "COM", "TXT", "GIF", "ARC", "PAK", "DOC"};
const char kNameChars[] = "ABCDEFGHIKLMNOPRSTUVWXYZ0123456789";  // no J, no Q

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
  // A listing of `lines` lines; `hits` of its file lines carry kHitWord, named by hit_name()
  // and listed in hit_names.
  std::string listing(int lines, int hits, const std::function<std::string()>& hit_name,
                      std::vector<std::string>& hit_names) {
    std::string out;
    out.reserve(static_cast<std::size_t>(lines) * 96);
    out += "\xDA" + std::string(60, '\xC4') + "\xBF\r\n";
    int every = lines / (hits + 1);
    for (int i = 1; i < lines; ++i) {
      int r = pick(1000);
      if (hits > 0 && i % every == 0) {
        std::string n = hit_name();
        hit_names.push_back(n);
        out += file_line(n, words(3) + " " + kHitWord + " " + words(2));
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
    std::string l = g.listing(kLinesPerArea, kHitsPerArea, [&] { return g.name(); }, hit_names);
    bytes += l.size();
    write_file(root / area_dir(n) / "FILES.BBS", l);
  }
  std::vector<std::string> big_hits;
  std::string big = g.listing(kBigLines, kBigHits, [] { return std::string(kBigHitName); }, big_hits);
  write_file(root / "drive_c/BIG/FILES.BBS", big);
  fs::path r = root / "drive_c/RESTORED";
  fs::create_directories(r);
  // Every other hit is on disk; the rest of the folder is other files.
  for (std::size_t i = 0; i < hit_names.size(); i += 2) std::ofstream(r / hit_names[i]).put('x');
  for (int i = static_cast<int>((hit_names.size() + 1) / 2); i < kRestoreFiles; ++i)
    std::ofstream(r / ("OTHER" + std::to_string(i) + ".DAT")).put('x');
  write_file(root / kDone, kTreeVersion);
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

// ---- grep and cat ----

// Runs a program, its output read through a pipe (to_null: sent to /dev/null); the time from
// its start to its end.
double run_ms(std::vector<std::string> words, bool to_null, std::string* out = nullptr) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = {"LC_ALL=C"};
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string_view(*e).substr(0, 7) != "LC_ALL=") env_text.emplace_back(*e);
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (to_null) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  } else {
    if (::pipe(pipe_fds) != 0) std::abort();
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  }
  auto start = clock_type::now();
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data()) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  std::string text_out;
  if (!to_null) {
    ::close(pipe_fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) text_out.append(buf, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
  }
  int status;
  ::waitpid(pid, &status, 0);
  double ms = ms_since(start);
  if (out != nullptr) *out = text_out;
  return ms;
}

// grep -F -c over the files; count gets the lines it counted (one "path:count" per file, or
// a bare count for one file).
double grep_ms(bool ignore_case, const std::string& text, const std::vector<std::string>& paths, long& count) {
  std::vector<std::string> words = {"grep"};
  if (ignore_case) words.push_back("-i");
  words.insert(words.end(), {"-F", "-c", "--", text});
  words.insert(words.end(), paths.begin(), paths.end());
  std::string out;
  double ms = run_ms(words, false, &out);
  count = 0;
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t end = out.find('\n', pos);
    std::string line = out.substr(pos, end - pos);
    std::size_t colon = line.rfind(':');
    count += std::atol(line.substr(colon == std::string::npos ? 0 : colon + 1).c_str());
    pos = end == std::string::npos ? out.size() : end + 1;
  }
  return ms;
}

double cat_ms(const std::vector<std::string>& paths) {
  std::vector<std::string> words = {"cat"};
  words.insert(words.end(), paths.begin(), paths.end());
  return run_ms(words, true);
}

// ---- the door ----

struct door_session {
  door_session(const fs::path& root, const std::string& program) {
    harness::caller_data who;
    write_file(root / "node1/DOOR.SYS", harness::door_sys(who));
    harness::launch how;
    how.program = program;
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
  void wait_saw(const char* text) {
    if (!c->wait_until([&] { return saw(text); }, 20000)) std::abort();
  }

  // The door's peak resident memory so far, in kB.
  long peak_kb() const {
    std::ifstream status("/proc/" + std::to_string(c->pid()) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
  }

  enum class pages { stop_at_first, all };
  struct timing {
    double ms = 0;                 // the Y to the result line
    std::vector<double> prompts;   // each page answered: its key to the next prompt or the result
    std::string result;            // the result line as the caller reads it
  };
  // One search: its letter, its text, then Y; timed up to the result line. page_prompt is
  // the search's prompt after a full page.
  timing run(const char* key, const char* prompt, const std::string& text, const char* page_prompt, pages how) {
    c->type(key);
    if (!c->wait_for(prompt, 20000)) std::abort();
    c->type(text + "\r");
    if (!c->wait_for("[Y/n]", 20000)) std::abort();
    c->clear_received();
    timing t;
    auto start = clock_type::now();
    c->type("Y");
    auto result = [&] { return saw("Files Found Matching") || saw("Not Found On Tape"); };
    for (;;) {
      c->wait_until([&] { return result() || saw(page_prompt); }, 600000);
      if (result()) break;
      auto page = clock_type::now();
      c->clear_received();
      c->type(how == pages::all ? "Y" : "N");
      if (how == pages::all) {
        c->wait_until([&] { return result() || saw(page_prompt); }, 600000);
        t.prompts.push_back(ms_since(page));
      }
    }
    t.ms = ms_since(start);
    if (!c->wait_for("Any Key To Continue [", 20000)) std::abort();
    for (int r = 1; r <= 25; ++r)
      if (c->row(r).find("Found") != std::string::npos) t.result = c->row(r);
    c->type("x");
    c->wait_for("CURRENT FILE AREA:", 20000);
    c->clear_received();
    return t;
  }

  // The caller's own round trip: a letter typed at the keyword prompt until its echo, and its
  // backspace until the door has rubbed it out; the door does nothing else for either.
  double round_trip_ms() {
    c->type("K");
    if (!c->wait_for("Key Word To Search For:", 20000)) std::abort();
    std::vector<double> t;
    for (int i = 0; i < kRoundTrips; ++i) {
      c->clear_received();
      auto start = clock_type::now();
      c->type("X");
      wait_saw("X");
      t.push_back(ms_since(start));
      c->clear_received();
      start = clock_type::now();
      c->type("\b");
      wait_saw("\b \b");
      t.push_back(ms_since(start));
    }
    c->type("\r");
    if (!c->wait_for("[Y/n]", 20000)) std::abort();
    c->type("N");
    c->wait_for("CURRENT FILE AREA:", 20000);
    c->clear_received();
    return median(t);
  }

  std::unique_ptr<harness::caller> c;
};

struct row {
  std::string what;
  double door = 0, grep = 0, cat = 0;  // medians
  double to_grep = 0, to_cat = 0;      // medians of each round's door / grep and door / cat
  std::string note;
};
std::vector<row> rows;

void report(const row& r) {
  std::printf("%-46s %8.1f %8.1f %6.2f %8.1f %6.2f  %s\n", r.what.c_str(), r.door, r.grep, r.to_grep, r.cat,
              r.to_cat, r.note.c_str());
  rows.push_back(r);
}

// The door, grep and cat in turn, kRuns times after a round that warms all three. The
// ratios are taken round by round, the three side by side in time, so that the load of
// the machine, which changes from one second to the next, weighs alike on each.
template <typename Door>
row race(const std::string& what, Door door, bool ignore_case, const std::string& text,
         const std::vector<std::string>& paths, std::string& note) {
  std::vector<double> d, g, k, dg, dk;
  long count = 0;
  for (int run = 0; run <= kRuns; ++run) {
    double dm = door();
    double gm = grep_ms(ignore_case, text, paths, count);
    double km = cat_ms(paths);
    if (run == 0) continue;
    d.push_back(dm);
    g.push_back(gm);
    k.push_back(km);
    dg.push_back(dm / gm);
    dk.push_back(dm / km);
  }
  note += (note.empty() ? "" : ", ") + std::to_string(count) + " lines by grep";
  return {what, median(d), median(g), median(k), median(dg), median(dk), note};
}

std::string letters(const char* text) {
  std::size_t n = std::string_view(text).size();
  return std::to_string(n) + (n == 1 ? " letter" : " letters");
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  bool keep = false;
  fs::path root;
  std::string program = VELKT200_PATH;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--keep")
      keep = true;
    else if (a == "--door" && i + 1 < argc)
      program = fs::absolute(argv[++i]).string();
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
  if (ours) {
    std::ifstream marker(root / kDone);
    std::string version;
    std::getline(marker, version);
    if (version != kTreeVersion) {
      std::printf("tree: the one kept in %s is of another version; making it anew\n", root.c_str());
      for (const fs::directory_entry& e : fs::directory_iterator(root)) fs::remove_all(e.path());
      ours = false;
    }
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
  std::printf("door: %s\n", program.c_str());

  std::vector<std::string> listings = area_listings(root);
  std::vector<std::string> big = {(root / "drive_c/BIG/FILES.BBS").string()};
  std::printf("%-46s %8s %8s %6s %8s %6s\n", "case", "door ms", "grep ms", "/grep", "cat ms", "/cat");

  long peak_kb = 0;
  double paging_ms = 0, nowhere_ms = 0, round_trip = 0, prompt_ms = 0;
  std::size_t prompts = 0;
  write_config(root, false);
  {
    door_session d(root, program);
    const char* const prompt = "Key Word To Search For:";
    const char* const page = "Continue Listing Files [";
    for (const texts& k : kKeywords) {
      for (bool hit : {false, true}) {
        const char* text = hit ? k.found : k.nowhere;
        auto how = hit ? door_session::pages::stop_at_first : door_session::pages::all;
        std::string note;
        auto door = [&] {
          door_session::timing t = d.run("K", prompt, text, page, how);
          note = t.result;
          return t.ms;
        };
        std::string what = "K " + letters(text) + (hit ? ", ~300 lines, N at 1st page" : ", nowhere");
        report(race(what, door, false, text, listings, note));
      }
    }

    // Every page: each prompt against the round trip, and the whole beside the same
    // keyword's length found nowhere (the same bytes read, no page shown).
    const texts& k = kKeywords[3];
    round_trip = d.round_trip_ms();
    std::vector<double> all, each, g, dg;
    std::string result;
    long count = 0;
    for (int run = 0; run <= kRuns; ++run) {
      door_session::timing t = d.run("K", prompt, k.found, page, door_session::pages::all);
      double gm = grep_ms(false, k.found, listings, count);
      if (run == 0) continue;
      all.push_back(t.ms);
      each.insert(each.end(), t.prompts.begin(), t.prompts.end());
      g.push_back(gm);
      dg.push_back(t.ms / gm);
      prompts = t.prompts.size();
      result = t.result;
    }
    paging_ms = median(all);
    prompt_ms = median(each);
    for (const row& r : rows)
      if (r.what == "K " + letters(k.nowhere) + ", nowhere") nowhere_ms = r.door;
    std::printf("%-46s %8.1f %8.1f %6.2f %8s %6s  %s, %zu prompts\n",
                ("K " + letters(k.found) + ", ~300 lines, every page").c_str(), paging_ms, median(g), median(dg), "",
                "", result.c_str(), prompts);
    peak_kb = std::max(peak_kb, d.peak_kb());
  }

  for (const texts& n : kNames) {
    for (bool hit : {false, true}) {
      const char* text = hit ? n.found : n.nowhere;
      std::string note;
      auto door = [&] {
        bool any = false;
        auto start = clock_type::now();
        for (const std::string& p : listings) any = listing_names_file(p, text) || any;
        double ms = ms_since(start);
        note = any ? "named!" : "named in no listing";
        return ms;
      };
      std::string what = "duplicate check, " + letters(text) + (hit ? ", ~300 lines" : ", nowhere");
      report(race(what, door, true, text, listings, note));
    }
  }

  write_config(root, true);
  {
    door_session d(root, program);
    for (const texts& m : kMasks) {
      for (bool hit : {false, true}) {
        const char* text = hit ? m.found : m.nowhere;
        std::string note;
        auto door = [&] {
          door_session::timing t =
              d.run("F", "File Name To Search For:", text, "Any Key To Continue [", door_session::pages::all);
          note = t.result + (t.prompts.empty() ? "" : ", " + std::to_string(t.prompts.size()) + " pages");
          return t.ms;
        };
        std::string what = "F " + letters(text) + (hit ? ", ~300 lines, every page" : ", nowhere");
        report(race(what, door, false, text, big, note));
      }
    }
    peak_kb = std::max(peak_kb, d.peak_kb());
  }

  const row* worst_grep = &rows.front();
  const row* worst_cat = &rows.front();
  for (const row& r : rows) {
    if (r.to_grep > worst_grep->to_grep) worst_grep = &r;
    if (r.to_cat > worst_cat->to_cat) worst_cat = &r;
  }
  std::printf("\npaging, %zu prompts: %.1f ms in all, %.1f ms beyond the search found nowhere; %.2f ms a prompt "
              "(its key to the next page), %.2f ms the caller's round trip: %.2f ms beyond it\n",
              prompts, paging_ms, paging_ms - nowhere_ms, prompt_ms, round_trip, prompt_ms - round_trip);
  std::printf("door's peak memory: %.1f MB\n", peak_kb / 1024.0);
  std::printf("worst against cat:  %.2f (%s)\n", worst_cat->to_cat, worst_cat->what.c_str());
  std::printf("worst against grep: %.2f (%s)\n", worst_grep->to_grep, worst_grep->what.c_str());

  if (keep) {
    std::printf("tree kept in %s\n", root.c_str());
  } else if (made_root) {
    fs::remove_all(root);
  } else {
    for (const fs::directory_entry& e : fs::directory_iterator(root)) fs::remove_all(e.path());  // it was empty, or ours
  }
  return 0;
}
