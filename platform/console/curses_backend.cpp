// Draws the cell buffer with ncurses and turns the terminal's keys into PC key events.
// Only cells that changed since the last frame are handed to ncurses. Code page 437
// goes out as Unicode on a UTF-8 terminal, else as the alternate character set (which
// ncurses itself folds to ASCII where the terminal has none). Bright text colours are
// drawn bold where the terminal has only eight colours.
#include "curses_backend.h"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <term.h>  // setupterm: an unknown TERM told before anything starts

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <langinfo.h>
#include <optional>
#include <stdexcept>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "codec/cp437.h"

namespace con {
namespace {

// A lone Esc is told from Esc starting an Alt key by this wait for the next byte.
constexpr int kEscWaitMs = 60;

// PC colour numbers to curses colour numbers.
constexpr short kPcToCurses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN, COLOR_CYAN,
                                  COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

struct key_map {
  int curses_key;
  key_event pc;
};

const key_map kKeys[] = {
    {KEY_F(1), {0, scan::F1}},   {KEY_F(2), {0, scan::F2}},   {KEY_F(3), {0, scan::F3}},
    {KEY_F(4), {0, scan::F4}},   {KEY_F(5), {0, scan::F5}},   {KEY_F(6), {0, scan::F6}},
    {KEY_F(7), {0, scan::F7}},   {KEY_F(8), {0, scan::F8}},   {KEY_F(9), {0, scan::F9}},
    {KEY_F(10), {0, scan::F10}}, {KEY_F(11), {0, scan::F11}}, {KEY_F(12), {0, scan::F12}},
    {KEY_UP, {0, scan::Up}},     {KEY_DOWN, {0, scan::Down}}, {KEY_LEFT, {0, scan::Left}},
    {KEY_RIGHT, {0, scan::Right}}, {KEY_HOME, {0, scan::Home}}, {KEY_END, {0, scan::End}},
    {KEY_PPAGE, {0, scan::PgUp}}, {KEY_NPAGE, {0, scan::PgDn}}, {KEY_IC, {0, scan::Ins}},
    {KEY_DC, {0, scan::Del}},    {KEY_BACKSPACE, {8, 0}},     {KEY_ENTER, {13, 0}},
};

// Scan codes of the letter keys, for Esc followed by a letter (how terminals send Alt).
constexpr std::uint8_t kLetterScan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                          49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

struct acs_entry {
  std::uint8_t ch;
  char acs;  // the acsc letter ncurses indexes acs_map by
};

const acs_entry kAcs[] = {
    {0xB3, 'x'}, {0xBA, 'x'}, {0xC4, 'q'}, {0xCD, 'q'}, {0xDA, 'l'}, {0xC9, 'l'}, {0xD5, 'l'},
    {0xD6, 'l'}, {0xBF, 'k'}, {0xBB, 'k'}, {0xB7, 'k'}, {0xB8, 'k'}, {0xC0, 'm'}, {0xC8, 'm'},
    {0xD3, 'm'}, {0xD4, 'm'}, {0xD9, 'j'}, {0xBC, 'j'}, {0xBD, 'j'}, {0xBE, 'j'}, {0xC3, 't'},
    {0xCC, 't'}, {0xC6, 't'}, {0xC7, 't'}, {0xB4, 'u'}, {0xB9, 'u'}, {0xB5, 'u'}, {0xB6, 'u'},
    {0xC2, 'w'}, {0xCB, 'w'}, {0xD1, 'w'}, {0xD2, 'w'}, {0xC1, 'v'}, {0xCA, 'v'}, {0xCF, 'v'},
    {0xD0, 'v'}, {0xC5, 'n'}, {0xCE, 'n'}, {0xD7, 'n'}, {0xD8, 'n'}, {0xB0, 'a'}, {0xB1, 'a'},
    {0xB2, 'a'}, {0xDB, '0'}, {0xFE, '~'}, {0xF8, 'f'}, {0xF1, 'g'}, {0xF3, 'y'}, {0xF2, 'z'},
    {0xE3, '{'}, {0x9C, '}'}, {0xF9, '~'}, {0xFA, '~'},
};

bool g_active = false;  // curses owns the terminal

constexpr int kEndingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

// What the signal handler writes and sets, made ready while it was still safe to: the
// handler may only call write(2) and tcsetattr, never endwin or malloc.
struct rescue_kit {
  int fd = -1;          // the terminal curses drives
  termios mode{};       // its mode before curses took it
  bool have_mode = false;
  char codes[256] = {}; // reset attributes, show the cursor, leave keypad mode and the alternate screen
  std::size_t codes_size = 0;
  char before[400] = {}, after[400] = {};
  std::size_t before_size = 0, after_size = 0;
};

rescue_kit g_rescue;

int add_code(int c) {
  if (g_rescue.codes_size < sizeof g_rescue.codes) g_rescue.codes[g_rescue.codes_size++] = static_cast<char>(c);
  return c;
}

// Takes down the terminal's codes for a given-back screen, padding and all.
void prepare_rescue() {
  g_rescue.codes_size = 0;
  for (const char* cap : {"sgr0", "cnorm", "rmkx", "rmcup"}) {
    const char* code = tigetstr(cap);
    if (code != nullptr && code != reinterpret_cast<const char*>(-1)) tputs(code, 1, add_code);
  }
}

// Async-signal-safe; a loop of its own, since the project's write_all may allocate.
void raw_write(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGTERM: return "SIGTERM";
  }
  return "a signal";
}

void give_back_terminal() {
  if (g_active) {
    g_active = false;
    curs_set(1);
    endwin();
  }
}

void on_signal(int sig) {
  if (g_active) {
    g_active = false;
    raw_write(g_rescue.fd, g_rescue.codes, g_rescue.codes_size);
    if (g_rescue.have_mode) ::tcsetattr(g_rescue.fd, TCSANOW, &g_rescue.mode);
  }
  if (g_rescue.before_size + g_rescue.after_size > 0) {
    raw_write(STDERR_FILENO, g_rescue.before, g_rescue.before_size);
    const char* name = signal_name(sig);
    raw_write(STDERR_FILENO, name, std::strlen(name));
    raw_write(STDERR_FILENO, g_rescue.after, g_rescue.after_size);
  }
  // The default action ends the program once the handler returns, as if it were never caught.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

class curses_backend : public backend {
 public:
  curses_backend() {
    std::setlocale(LC_ALL, "");
    utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    g_rescue.fd = STDOUT_FILENO;  // the terminal initscr takes over
    g_rescue.have_mode = ::tcgetattr(g_rescue.fd, &g_rescue.mode) == 0;
    if (!initscr()) throw std::runtime_error("the terminal could not be started (check TERM)");
    prepare_rescue();
    g_active = true;
    std::atexit(give_back_terminal);
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : kEndingSignals) sigaddset(&sa.sa_mask, sig);  // one rescue at a time
    for (int sig : kEndingSignals) ::sigaction(sig, &sa, nullptr);
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    set_escdelay(kEscWaitMs);
    leaveok(stdscr, FALSE);
    if (has_colors()) {
      start_color();
      setup_colours();
    }
    for (auto& c : last_.cells) c = {0, 0xFF};  // forces the first frame out whole
  }

  ~curses_backend() override { give_back_terminal(); }

  void show(const screen_image& screen, const cursor_state& cursor) override {
    for (int y = 1; y <= kRows; ++y)
      for (int x = 1; x <= kColumns; ++x) {
        const cell& c = screen.at(x, y);
        if (c == last_.at(x, y)) continue;
        draw_cell(x, y, c);
      }
    last_ = screen;
    last_cursor_ = cursor;
    static constexpr int kShape[] = {0, 1, 2};
    curs_set(kShape[static_cast<int>(cursor.shape)]);
    move(cursor.y - 1, cursor.x - 1);
    ::refresh();
  }

  key_event read_key() override {
    for (;;) {
      if (!pending_.empty()) {
        key_event k = pending_.front();
        pending_.pop_front();
        return k;
      }
      wint_t wc;
      errno = 0;
      int r = next(wc, -1);
      if (r == ERR) {
        // A blocking read fails for good only when the terminal is gone (a hang-up that
        // came without its signal); spinning on it would never end.
        if (errno == EINTR) continue;
        throw std::runtime_error("the terminal was lost; nothing was saved.");
      }
      if (r == KEY_CODE_YES) {
        if (wc == KEY_RESIZE) {
          redraw_all();
          continue;
        }
        for (const auto& m : kKeys)
          if (m.curses_key == static_cast<int>(wc)) return m.pc;
        continue;
      }
      if (wc == 27) {
        if (auto k = after_escape()) return *k;
        continue;
      }
      if (auto k = ordinary(wc)) return *k;
    }
  }

  void pause(int ms) override { napms(ms); }

 private:
  int next(wint_t& wc, int timeout_ms) {
    timeout(timeout_ms);
    return get_wch(&wc);
  }

  // Esc and what follows it: Esc alone, an Alt letter, or a key the terminal's description
  // does not name (a modified cursor or function key), which is dropped as an extended key
  // nothing acts on; otherwise it would come out as Esc and a run of characters.
  std::optional<key_event> after_escape() {
    wint_t wc;
    int r = next(wc, kEscWaitMs);
    if (r == ERR) return key_event{27, 0};
    if (r == OK && (wc == '[' || wc == 'O') && skip_sequence()) return std::nullopt;
    if (r == OK && wc < 128) {
      int c = static_cast<int>(wc);
      if (c >= 'a' && c <= 'z') return key_event{0, kLetterScan[c - 'a']};
      if (c >= 'A' && c <= 'Z') return key_event{0, kLetterScan[c - 'A']};
    }
    // Not an Alt key: a lone Esc, and the next key is kept for the next read.
    if (r == KEY_CODE_YES) {
      for (const auto& m : kKeys)
        if (m.curses_key == static_cast<int>(wc)) pending_.push_back(m.pc);
    } else if (auto k = ordinary(wc)) {
      pending_.push_back(*k);
    }
    return key_event{27, 0};
  }

  // After Esc and '[' or 'O': reads parameter and intermediate bytes up to the final byte
  // of a control sequence. False when nothing follows in time (Esc and the character are
  // then kept as typed); any byte that cannot belong to a sequence ends it.
  bool skip_sequence() {
    wint_t wc;
    for (bool first = true;; first = false) {
      int r = next(wc, kEscWaitMs);
      if (r == ERR) return !first;
      if (r != OK || wc < 0x20 || wc > 0x7E) return true;
      if (wc >= 0x40) return true;  // the final byte
    }
  }

  std::optional<key_event> ordinary(wint_t wc) const {
    if (wc == '\n') return key_event{13, 0};
    if (wc == 127) return key_event{8, 0};
    if (wc == 0) return std::nullopt;
    if (!utf8_) return wc < 256 ? std::optional<key_event>(key_event{static_cast<std::uint8_t>(wc), 0})
                                : std::nullopt;
    int b = codec::unicode_to_cp437(static_cast<char32_t>(wc));
    if (b <= 0) return std::nullopt;
    return key_event{static_cast<std::uint8_t>(b), 0};
  }

  void setup_colours() {
    if (COLORS >= 16 && COLOR_PAIRS >= 129) {
      colours_ = 16;
      for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 16; ++fg)
          init_pair(static_cast<short>(bg * 16 + fg + 1),
                    static_cast<short>(kPcToCurses[fg & 7] + (fg & 8)), kPcToCurses[bg]);
    } else if (COLOR_PAIRS >= 64) {
      // Pair 0 cannot be set, so light grey on black, the console's own colours, takes it.
      colours_ = 8;
      assume_default_colors(COLOR_WHITE, COLOR_BLACK);
      for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 8; ++fg)
          if (pair8(fg, bg) != 0) init_pair(pair8(fg, bg), kPcToCurses[fg], kPcToCurses[bg]);
    }
  }

  static short pair8(int fg, int bg) { return static_cast<short>(bg * 8 + (7 - fg)); }

  void draw_cell(int x, int y, const cell& c) {
    int fg = c.attr & 0x0F, bg = (c.attr >> 4) & 0x07;
    attr_t a = A_NORMAL;
    short pair = 0;
    if (colours_ == 16) {
      pair = static_cast<short>(bg * 16 + fg + 1);
    } else if (colours_ == 8) {
      pair = pair8(fg & 7, bg);
      if (fg & 8) a |= A_BOLD;
    } else {
      if (fg & 8) a |= A_BOLD;
      if (bg != 0) a |= A_REVERSE;
    }
    if (utf8_) {
      wchar_t text[2] = {static_cast<wchar_t>(codec::cp437_glyph(c.ch)), 0};
      cchar_t cc;
      setcchar(&cc, text, a, pair, nullptr);
      mvadd_wch(y - 1, x - 1, &cc);
      return;
    }
    chtype ch = static_cast<unsigned char>(codec::cp437_to_ascii(c.ch));
    for (const auto& m : kAcs)
      if (m.ch == c.ch) ch = NCURSES_ACS(m.acs);
    mvaddch(y - 1, x - 1, ch | a | COLOR_PAIR(pair));
  }

  // After a resize the terminal may have lost any part of the screen: all of it goes out
  // again at once, not only at the next key.
  void redraw_all() {
    screen_image shown = last_;
    for (auto& c : last_.cells) c = {0, 0xFF};
    clearok(curscr, TRUE);
    show(shown, last_cursor_);
  }

  bool utf8_ = false;
  int colours_ = 0;
  screen_image last_;
  cursor_state last_cursor_;
  std::deque<key_event> pending_;
};

std::string too_small(int wide, int high) {
  return "the terminal is too small: it has " + std::to_string(wide) + " by " + std::to_string(high) +
         " and needs at least 80 columns by 25 rows. Enlarge the window and start velkcfg again.";
}

}  // namespace

std::string terminal_problem() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
    return "its input and output are not a terminal; run velkcfg in a terminal window.";
  struct winsize ws {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col != 0 && ws.ws_row != 0 &&
      (ws.ws_col < kColumns || ws.ws_row < kRows))
    return too_small(ws.ws_col, ws.ws_row);
  const char* term = std::getenv("TERM");
  if (!term || !*term) return "TERM is not set; set it to your terminal's type and start velkcfg again.";
  // initscr would end the program with a bare message of its own for a type it cannot find.
  int found = 0;
  if (setupterm(term, STDOUT_FILENO, &found) != OK)
    return "the terminal type TERM=" + std::string(term) +
           " is not described on this system; set TERM to your terminal's type (for example "
           "xterm-256color) and start velkcfg again.";
  // Without cursor addressing (TERM=dumb) curses starts all the same and shows a line or two.
  const char* cup = tigetstr("cup");
  bool addressable = cup != nullptr && cup != reinterpret_cast<const char*>(-1);
  del_curterm(cur_term);
  if (!addressable)
    return "the terminal type TERM=" + std::string(term) +
           " cannot move the cursor (its description has no cursor addressing), so velkcfg cannot draw "
           "its screens; set TERM to your terminal's type (for example xterm-256color) and start velkcfg again.";
  return {};
}

void set_signal_notice(std::string_view before, std::string_view after) {
  signals_held held;  // never half a notice
  g_rescue.before_size = before.copy(g_rescue.before, sizeof g_rescue.before);
  g_rescue.after_size = after.copy(g_rescue.after, sizeof g_rescue.after);
}

signals_held::signals_held() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEndingSignals) sigaddset(&set, sig);
  ::sigprocmask(SIG_BLOCK, &set, &old_);
}

signals_held::~signals_held() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }

std::unique_ptr<backend> open_terminal() {
  auto b = std::make_unique<curses_backend>();
  if (COLS < kColumns || LINES < kRows) {
    int wide = COLS, high = LINES;
    b.reset();
    throw std::runtime_error(too_small(wide, high));
  }
  return b;
}

}  // namespace con
