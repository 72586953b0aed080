// Progress of the long work the sysop starts (INDEX and VERIFY of a tape take hours,
// ARCHIVE of a large area minutes): what it is on, the bytes and the items done of the whole
// where the whole is known, the rate, the time left, a bar. On a terminal one line kept up to
// date in place; elsewhere (cron, a log) a plain line every 5 % or every minute, whichever
// comes first; quiet (/Q), nothing but the results and the errors. TAPE RESTORE, whose
// lines the door's sysop reads, shows none.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace tape {

// The whole of a piece of work, where it is known (-1 where not).
struct progress_whole {
  std::int64_t bytes = -1;
  std::int64_t items = -1;
};

class progress {
 public:
  // Shows on `to` (a terminal: in place), or not at all when quiet.
  progress(std::FILE* to, bool quiet);
  ~progress() { finish(); }
  progress(const progress&) = delete;
  progress& operator=(const progress&) = delete;

  // New work: its line ("indexing volume 3 (...)"), said at once unless quiet, and what
  // its whole is; `one` and `many` name its items ("member", "members").
  void start(const std::string& what, progress_whole whole, const char* one, const char* many);
  // Where the bytes done are read from, and their whole when it is known only now (an
  // archive file's size); a volume's raw bytes read, a part's bytes written.
  void measure(std::function<std::int64_t()> bytes_done, std::int64_t whole_bytes = -1);
  // An item begins: the one before it is done.
  void item(std::string_view name);
  // Bytes have moved: the line is drawn again when it is due. Costs a clock read.
  void tick();
  // The work has ended: a terminal's line is taken away, so the result stands alone.
  void finish();

  // A line of TAPE's own is about to go to `to`: the progress line makes way for it, and
  // comes back with the next tick.
  void make_way(std::FILE* to);

  bool quiet() const { return quiet_; }

 private:
  using clock = std::chrono::steady_clock;
  std::string line(std::size_t width) const;
  void draw();

  std::FILE* to_;
  bool quiet_;
  bool terminal_;
  bool active_ = false;
  bool shown_ = false;  // a terminal's line is on the screen
  bool drawn_once_ = false;
  std::string what_;
  const char* one_ = "item";
  const char* many_ = "items";
  progress_whole whole_;
  std::function<std::int64_t()> bytes_done_;
  std::string item_;
  std::int64_t items_ = 0;
  std::int64_t bytes_ = 0;
  clock::time_point started_{}, drawn_{};
  int told_percent_ = 0;  // the last 5 % step said on a plain output
};

// The run's meter, set by main for the commands that show one (INDEX, VERIFY, ARCHIVE);
// null for the others.
progress* active_progress();

// A size as the sysop's lines give it: "12.3 MiB", from 1 GiB on "1.2 GiB".
std::string size_text(std::int64_t bytes);
void set_active_progress(progress* p);

}  // namespace tape
