// Whole 80x25 screens of the utility against reviewed golden files in golden/ (format in
// golden/README.md): the main screen, the door settings box, the area list, one area's
// form and the closing box. A mismatch prints the rows that differ. VELK_UPDATE_GOLDEN=1
// writes the files from what the program shows now, for a deliberate change, which is
// then reviewed in the diff.
#include <array>
#include <cstdlib>
#include <fstream>
#include <iconv.h>
#include <sstream>
#include <string>
#include <vector>

#include "cfg_fixture.h"

namespace cfgtest {
namespace {

// Code page 437 through glibc's own table, not the console's, so a wrong glyph in the
// console cannot pass unseen. Control bytes get the control pictures U+2400 to U+241F.
const std::array<std::string, 256>& glyphs() {
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    iconv_t cd = ::iconv_open("UTF-8", "CP437");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv knows no CP437");
    for (int b = 0; b < 256; ++b) {
      if (b < 0x20 || b == 0x7F) {
        char32_t picture = b == 0x7F ? 0x2421 : 0x2400 + static_cast<char32_t>(b);
        t[b] = {static_cast<char>(0xE0 | (picture >> 12)), static_cast<char>(0x80 | ((picture >> 6) & 0x3F)),
                static_cast<char>(0x80 | (picture & 0x3F))};
        continue;
      }
      char in = static_cast<char>(b);
      char out[8] = {};
      char* ip = &in;
      char* op = out;
      std::size_t il = 1, ol = sizeof out;
      if (::iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1)) throw std::runtime_error("iconv failed");
      t[b] = std::string(out, op);
    }
    ::iconv_close(cd);
    return t;
  }();
  return table;
}

// The screen as the golden file's lines.
std::vector<std::string> golden_lines(const std::string& name, const con::screen_image& s) {
  static const char* kHex = "0123456789ABCDEF";
  std::vector<std::string> out;
  out.push_back("velkcfg screen \"" + name + "\", 80x25; format: README.md");
  auto rulers = [&] {
    std::string tens = "   |", units = "   |";
    for (int x = 1; x <= con::kColumns; ++x) {
      tens += x % 10 == 0 ? static_cast<char>('0' + x / 10 % 10) : ' ';
      units += static_cast<char>('0' + x % 10);
    }
    out.push_back(tens + "|");
    out.push_back(units + "|");
  };
  struct section {
    const char* title;
    std::string (*cell)(const con::cell&);
  };
  const section sections[] = {
      {"== characters", [](const con::cell& c) { return glyphs()[c.ch]; }},
      {"== text colours", [](const con::cell& c) { return std::string(1, kHex[c.attr & 0x0F]); }},
      {"== backgrounds", [](const con::cell& c) { return std::string(1, kHex[c.attr >> 4]); }},
  };
  for (const auto& sec : sections) {
    out.push_back(sec.title);
    rulers();
    for (int y = 1; y <= con::kRows; ++y) {
      char num[8];
      std::snprintf(num, sizeof num, "%02d |", y);
      std::string row = num;
      for (int x = 1; x <= con::kColumns; ++x) row += sec.cell(s.at(x, y));
      out.push_back(row + "|");
    }
  }
  return out;
}

std::string golden_path(const std::string& name) { return std::string(VELK_GOLDEN_DIR) + "/" + name + ".screen"; }

// The UTF-8 characters of a line, one per cell.
std::vector<std::string> cells_of(const std::string& line) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < line.size();) {
    std::size_t n = 1;
    while (i + n < line.size() && (static_cast<unsigned char>(line[i + n]) & 0xC0) == 0x80) ++n;
    out.push_back(line.substr(i, n));
    i += n;
  }
  return out;
}

// A "^" under each cell in which two lines differ.
std::string marks(const std::string& a, const std::string& b) {
  std::vector<std::string> x = cells_of(a), y = cells_of(b);
  std::string out;
  for (std::size_t i = 0; i < std::max(x.size(), y.size()); ++i)
    out += (i < x.size() && i < y.size() && x[i] == y[i]) ? ' ' : '^';
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Compares the screen with its golden file; on a mismatch, every row that differs.
void expect_golden(const std::string& name, const con::screen_image& shown) {
  std::vector<std::string> got = golden_lines(name, shown);
  const char* update = std::getenv("VELK_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    std::ofstream out(golden_path(name), std::ios::binary | std::ios::trunc);
    for (const auto& l : got) out << l << '\n';
    ASSERT_TRUE(out.good()) << "cannot write " << golden_path(name);
    return;
  }
  std::ifstream in(golden_path(name), std::ios::binary);
  ASSERT_TRUE(in.good()) << golden_path(name) << " is missing; VELK_UPDATE_GOLDEN=1 writes it";
  std::vector<std::string> want;
  for (std::string l; std::getline(in, l);) want.push_back(l);
  std::ostringstream diff;
  std::string section;
  for (std::size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
    const std::string w = i < want.size() ? want[i] : "(no line)";
    const std::string g = i < got.size() ? got[i] : "(no line)";
    if (g.rfind("==", 0) == 0) section = g;
    if (w != g)
      diff << section << ", line " << i + 1 << "\n  golden: " << w << "\n  shown:  " << g << "\n          "
           << marks(w, g) << "\n";
  }
  EXPECT_TRUE(diff.str().empty()) << name << " differs from " << golden_path(name) << ":\n" << diff.str();
}

// Keeps the screen shown at each pause as well (the closing box is shown only there).
struct pause_recorder : con::script_backend {
  void show(const con::screen_image& screen, const con::cursor_state& cursor) override {
    shown = screen;
    script_backend::show(screen, cursor);
  }
  void pause(int ms) override {
    at_pause.push_back(shown);
    script_backend::pause(ms);
  }
  con::screen_image shown;
  std::vector<con::screen_image> at_pause;
};

TEST_F(Utility, GoldenMainScreen) {
  run_main();
  expect_golden("main", keys.frames.front());
  EXPECT_EQ(keys.cursors.front().shape, con::cursor_shape::hidden);
}

TEST_F(Utility, GoldenDoorSettingsBox) {
  keys.press(con::scan::F1).key(kEsc);
  run_main();
  ASSERT_GE(keys.frames.size(), 2u);
  expect_golden("door_settings", keys.frames[1]);
  EXPECT_EQ(keys.cursors[1].shape, con::cursor_shape::hidden);
}

TEST_F(Utility, GoldenAreaList) {
  set_text(velkcfg::file.area_name[0], "Amiga Files");
  set_text(velkcfg::file.area_name[2], "A Title Of Thirty Four Characters.");
  keys.press(con::scan::F2).press(con::scan::Down).key(kEsc);
  run_main();
  ASSERT_GE(keys.frames.size(), 3u);
  expect_golden("area_list", keys.frames[2]);  // area 2 highlighted
}

TEST_F(Utility, GoldenAreaForm) {
  set_text(velkcfg::file.area_name[1], "Amiga Files");
  velkcfg::file.volumn_number[1] = -5;
  velkcfg::file.area_sec[1] = 65535;
  keys.press(con::scan::F2).press(con::scan::Down).key(kEnter).key(kEsc).key(kEsc);
  run_main();
  ASSERT_GE(keys.frames.size(), 4u);
  expect_golden("area_form", keys.frames[3]);  // the form of area 2 over the list
}

TEST_F(Utility, GoldenClosingBox) {
  pause_recorder rec;
  con::attach(&rec);
  rec.press(con::scan::AltX);
  velkcfg::run_shell("/nonexistent-velk-folder/DORIZAVU.DAT");
  ASSERT_EQ(rec.at_pause.size(), 1u);
  expect_golden("closing", rec.at_pause.front());
  con::attach(&keys);
}

}  // namespace
}  // namespace cfgtest
