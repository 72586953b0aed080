/*
 * Turns counts of bytes and items into a status line, redrawn in place on a terminal and printed
 * as separate lines elsewhere. start() resets the counts and comes first: tick() shows nothing
 * while the meter is inactive, and a byte source given to measure() earlier is dropped. item() and
 * tick() ask whether a line is due, draw() puts it out and line() builds its text. shown_ records
 * that a terminal's line stands on the screen, so that say(), through make_way(), can blank it
 * before writing its own.
 */
#include "tape_progress.h"

#include "host_printable.h"
#include "tape_say.h"

#include <algorithm>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tape {

namespace {

progress* g_active = nullptr;

constexpr auto kRedraw = std::chrono::milliseconds(200);  // a terminal's line, at most this often
constexpr auto kPlainEvery = std::chrono::minutes(1);     // elsewhere: a line a minute at least
constexpr int kPlainStep = 5;                             // ... and one every 5 %
constexpr std::size_t kBar = 10;

// Rounds to whole seconds before splitting, so 59.6 reads 1:00; 3725 reads 1:02:05.
std::string duration_text(double seconds) {
  auto s = static_cast<long long>(seconds + 0.5);
  char t[32];
  if (s >= 3600) std::snprintf(t, sizeof t, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  else std::snprintf(t, sizeof t, "%lld:%02lld", s / 60, s % 60);
  return t;
}

}  // namespace

std::string size_text(std::int64_t n) {
  char t[32];
  if (n >= (std::int64_t{1} << 30)) std::snprintf(t, sizeof t, "%.1f GiB", static_cast<double>(n) / (1 << 30));
  else std::snprintf(t, sizeof t, "%.1f MiB", static_cast<double>(n) / (1 << 20));
  return t;
}

progress* active_progress() { return g_active; }
void set_active_progress(progress* p) { g_active = p; }

progress::progress(std::FILE* to, bool quiet) : to_(to), quiet_(quiet), terminal_(::isatty(::fileno(to)) == 1) {}

void progress::start(const std::string& what, progress_whole whole, const char* one, const char* many) {
  finish();
  what_ = what;
  whole_ = whole;
  one_ = one;
  many_ = many;
  bytes_done_ = nullptr;
  item_.clear();
  items_ = 0;
  bytes_ = 0;
  told_percent_ = 0;
  drawn_once_ = false;
  // drawn_ starts here too, so a plain output's first minute counts from the start of the work.
  started_ = drawn_ = clock::now();
  active_ = true;
  if (!quiet_) say(to_, "%s", what.c_str());
}

void progress::measure(std::function<std::int64_t()> bytes_done, std::int64_t whole_bytes) {
  bytes_done_ = std::move(bytes_done);
  if (whole_bytes >= 0) whole_.bytes = whole_bytes;
}

void progress::item(std::string_view name) {
  // Counts the item before this one: after the third call items_ is 2, the third being still under
  // way.
  if (!item_.empty()) ++items_;
  item_ = host::printable(name);
  tick();
}

void progress::tick() {
  if (!active_ || quiet_) return;
  clock::time_point now = clock::now();
  if (terminal_) {
    if (drawn_once_ && now - drawn_ < kRedraw) return;  // the first at once, so a short run shows it too
    drawn_once_ = true;
  } else {
    // A plain line at each 5 % step, or after a minute without one.
    int percent = -1;
    if (bytes_done_ && whole_.bytes > 0) percent = static_cast<int>(100 * std::min(bytes_done_(), whole_.bytes) / whole_.bytes);
    else if (whole_.items > 0) percent = static_cast<int>(100 * std::min(items_, whole_.items) / whole_.items);
    // While the whole is unknown percent stays -1, this is false and only the minute brings a
    // line.
    bool step = percent >= told_percent_ + kPlainStep;
    if (!step && now - drawn_ < kPlainEvery) return;
    // Rounds down to a step: a line at 13 % keeps 10, so the next is due at 15 %, not 18 %.
    if (percent >= 0) told_percent_ = percent / kPlainStep * kPlainStep;
  }
  drawn_ = now;
  draw();
}

std::string progress::line(std::size_t width) const {
  double elapsed = std::chrono::duration<double>(clock::now() - started_).count();
  std::int64_t done = bytes_done_ ? bytes_done_() : 0;
  double fraction = -1;
  // The cap at 1 matters for the bar below: kBar - filled is unsigned and would wrap if filled
  // passed kBar.
  if (whole_.bytes > 0 && bytes_done_) fraction = std::min(1.0, static_cast<double>(done) / static_cast<double>(whole_.bytes));
  else if (whole_.items > 0) fraction = std::min(1.0, static_cast<double>(items_) / static_cast<double>(whole_.items));
  std::string stats;
  if (fraction >= 0) {
    stats += std::to_string(static_cast<int>(fraction * 100)) + "%";
    if (terminal_) {
      // Rounds down like the percentage: 0.375 gives 37% and three marks of ten.
      auto filled = static_cast<std::size_t>(fraction * kBar);
      stats += " [" + std::string(filled, '#') + std::string(kBar - filled, '-') + "]";
    }
  }
  if (bytes_done_)
    stats += (stats.empty() ? "" : ", ") + size_text(done) + (whole_.bytes > 0 ? " of " + size_text(whole_.bytes) : "");
  // The noun follows the whole where it is known ("0 of 1 member"), else the count so far.
  std::int64_t counted_in = whole_.items >= 0 ? whole_.items : items_;
  stats += (stats.empty() ? "" : ", ") + std::to_string(items_) + (whole_.items >= 0 ? " of " + std::to_string(whole_.items) : "") +
           " " + (counted_in == 1 ? one_ : many_);
  if (bytes_done_ && elapsed > 0.5) {
    double rate = static_cast<double>(done) / elapsed;
    stats += ", " + size_text(static_cast<std::int64_t>(rate)) + "/s";
    // With 100 of 300 MiB done in 50 s the rate is 2 MiB/s, so the other 200 MiB give "1:40 left".
    if (fraction > 0 && whole_.bytes > 0 && rate > 0)
      stats += ", " + duration_text(static_cast<double>(whole_.bytes - done) / rate) + " left";
  }
  std::string text = what_ + ": " + stats + (item_.empty() ? "" : ", " + item_);
  // On a terminal the line fits its width (with TAPE's "TAPE: " before it): the item's name
  // is cut first, then what it is on; the numbers stay whole.
  const std::size_t room = width > 8 ? width - 8 : 0;
  if (!terminal_ || text.size() <= room) return text;
  std::string head = what_ + ": " + stats;
  // The comma, blank and "~" take 3 columns, so asking for 5 leaves at least 2 characters of the
  // name.
  if (head.size() + 5 <= room) return head + ", " + item_.substr(0, room - head.size() - 3) + "~";
  if (stats.size() + 4 <= room) return what_.substr(0, room - stats.size() - 3) + "~: " + stats;
  return stats.substr(0, room);
}

void progress::draw() {
  if (!terminal_) {
    say(to_, "%s", line(0).c_str());
    return;
  }
  winsize ws {};
  std::size_t width = ::ioctl(::fileno(to_), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
  std::string text = "TAPE: " + host::printable(line(width));
  // Blanks over the rest of the line rather than an erase code: any terminal takes them.
  std::fprintf(to_, "\r%-*s\r%s", static_cast<int>(width - 1), "", text.c_str());
  std::fflush(to_);
  shown_ = true;
}

// Ignores which stream the caller writes to, as standard error may share the terminal with this
// line.
void progress::make_way(std::FILE*) {
  if (!shown_) return;
  winsize ws {};
  std::size_t width = ::ioctl(::fileno(to_), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
  std::fprintf(to_, "\r%-*s\r", static_cast<int>(width - 1), "");
  std::fflush(to_);
  shown_ = false;
}

void progress::finish() {
  make_way(to_);
  active_ = false;
}

}  // namespace tape
