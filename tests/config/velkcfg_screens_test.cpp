// The utility's screens, cell by cell: the main screen, what the editors leave behind,
// the area list's paging, and the area form's keys.
#include <cstring>
#include <vector>

#include "cfg_fixture.h"

namespace cfgtest {
namespace {

// The main screen as its layout describes it, run by run.
con::screen_image expected_main_screen() {
  con::screen_image s;
  auto run = [&](int x, int y, int attr, const std::string& t) {
    for (std::size_t k = 0; k < t.size(); ++k)
      s.at(x + static_cast<int>(k), y) = {static_cast<std::uint8_t>(t[k]), static_cast<std::uint8_t>(attr)};
  };
  const std::string blanks(80, ' ');
  run(1, 1, 0x74, blanks);
  run(2, 1, 0x74, "\xF0");
  run(4, 1, 0x74, "F1");
  run(25, 1, 0x74, "F2");
  run(7, 1, 0x70, "Hardware Config");
  run(28, 1, 0x70, "Config Tape Drive Areas");
  for (int y = 2; y <= 24; ++y) run(1, y, 0x71, std::string(80, '\xB0'));
  run(1, 25, 0x74, blanks);
  run(1, 25, 0x74, " ALT-X");
  run(8, 25, 0x70, "Exit");
  run(9, 5, 0x78, " \xC9\xCD" + std::string(52, '\xC4') + "\xCD\xBB ");
  for (int y = 6; y <= 11; ++y) run(9, y, 0x78, " \xB3" + std::string(54, ' ') + "\xB3 ");
  run(9, 12, 0x78, " \xC8\xCD" + std::string(52, '\xC4') + "\xCD\xBC ");
  for (int y = 6; y <= 12; ++y) run(67, y, 0x08, "\xB0\xB0");
  run(11, 13, 0x08, std::string(58, '\xB0'));
  run(21, 6, 0x70, "Tape Restore Door for BBS File Areas");
  run(21, 8, 0x78, "VELK TAPE CONFIGURATION UTILITY");
  run(19, 11, 0x78, "Sets Up DORIZAVU.DAT For The VELKT200 Door");
  return s;
}

TEST_F(Utility, MainScreenCellByCell) {
  run_main();
  const con::screen_image& shown = keys.frames.front();
  const con::screen_image want = expected_main_screen();
  for (int y = 1; y <= con::kRows; ++y)
    for (int x = 1; x <= con::kColumns; ++x)
      EXPECT_EQ(shown.at(x, y), want.at(x, y)) << "column " << x << " row " << y;
  EXPECT_EQ(shown.at(80, 24), (con::cell{0xB0, 0x71}));  // the backdrop's last cell
  EXPECT_EQ(keys.cursors.front().shape, con::cursor_shape::hidden);
}

TEST_F(Utility, EditorsPutTheMainScreenBackExactly) {
  struct Case {
    const char* name;
    std::vector<con::key_event> keys;
  } cases[] = {
      {"F1 Esc", {{0, con::scan::F1}, {kEsc, 0}}},
      {"F2 Esc", {{0, con::scan::F2}, {kEsc, 0}}},
      {"F2 Enter Esc Esc", {{0, con::scan::F2}, {kEnter, 0}, {kEsc, 0}, {kEsc, 0}}},
      {"F2 Down Down Esc", {{0, con::scan::F2}, {0, con::scan::Down}, {0, con::scan::Down}, {kEsc, 0}}},
      {"F1 Enter and eight empty lines",
       {{0, con::scan::F1}, {kEnter, 0}, {kEnter, 0}, {kEnter, 0}, {kEnter, 0}, {kEnter, 0},
        {kEnter, 0}, {kEnter, 0}, {kEnter, 0}, {kEnter, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keys = {};
    con::attach(&keys);
    for (auto k : c.keys) keys.keys.push_back(k);
    run_main();
    // The main screen before the first key and when ALT-X is read.
    EXPECT_EQ(keys.frames.back(), keys.frames.front());
    EXPECT_EQ(keys.cursors.back().shape, con::cursor_shape::hidden);
  }
}

TEST_F(Utility, EveryOtherKeyOnTheMainScreenChangesNothing) {
  keys.type("\r\x1b" "abcxXqQ \t\b");
  for (std::uint8_t sc : {con::scan::F3, con::scan::F4, con::scan::F10, con::scan::F12, con::scan::Up,
                          con::scan::Down, con::scan::Left, con::scan::Del, std::uint8_t{16}})
    keys.press(sc);
  config_record before = velkcfg::file;
  run_main();
  for (const auto& f : keys.frames) EXPECT_EQ(f, keys.frames.front());
  EXPECT_EQ(std::memcmp(&before, &velkcfg::file, sizeof before), 0);
}

TEST_F(Utility, ExitShowsTheClosingBoxForTwoSecondsThenClearsTheScreen) {
  run_main();
  EXPECT_EQ(keys.paused_ms, 2000);
  con::screen_image blank;
  EXPECT_EQ(con::screen(), blank);
  EXPECT_EQ(con::cursor(), (con::cursor_state{1, 1, con::cursor_shape::underline}));
}

// --- area list ---

struct ListRow {
  int area;
  bool highlighted;
};

// Areas on rows 2 to 21 of the list window (screen rows 3 to 22) as the list shows them.
std::vector<ListRow> list_rows(const con::screen_image& s) {
  std::vector<ListRow> rows;
  for (int y = 3; y <= 22; ++y) {
    std::string num;
    for (int x = 10; x <= 12; ++x) num += static_cast<char>(s.at(x, y).ch);
    rows.push_back({std::atoi(num.c_str()), (s.at(9, y).attr >> 4) == 1});
  }
  return rows;
}

TEST_F(Utility, AreaListPaging) {
  struct Case {
    const char* name;
    std::string keys;  // U D for the arrows, other letters as typed
    int first;         // area on the top row
    int current;       // the highlighted area
  } cases[] = {
      {"opened", "", 1, 1},
      {"Up at area 1", "U", 1, 1},
      {"Down to area 20", std::string(19, 'D'), 1, 20},
      {"Down from area 20", std::string(20, 'D'), 2, 21},
      {"Up at area 21", std::string(20, 'D') + "U", 1, 20},
      {"Up from area 30", std::string(29, 'D') + "U", 10, 29},
      {"area 30", std::string(29, 'D'), 11, 30},
      {"Down at area 150", std::string(149, 'D') + "D", 131, 150},
      {"Up back from the end", std::string(149, 'D') + "UUU", 128, 147},
      {"P and H", std::string(20, 'P') + "H", 1, 20},
      {"P scrolls", std::string(21, 'P'), 3, 22},
      {"h p s do nothing", "DDhps", 1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keys = {};
    con::attach(&keys);
    velkcfg::menu();
    for (char k : c.keys) {
      if (k == 'U') keys.press(con::scan::Up);
      else if (k == 'D') keys.press(con::scan::Down);
      else keys.key(static_cast<std::uint8_t>(k));
    }
    keys.key(kEsc);
    velkcfg::add_area();
    auto rows = list_rows(keys.frames.back());
    for (int r = 0; r < 20; ++r) {
      EXPECT_EQ(rows[r].area, c.first + r) << "row " << r + 2;
      EXPECT_EQ(rows[r].highlighted, c.first + r == c.current) << "row " << r + 2;
    }
  }
}

TEST_F(Utility, LowerCaseLettersLeaveTheListAsItWas) {
  velkcfg::menu();
  keys.type("hpsx").key(kEsc);
  velkcfg::add_area();
  for (const auto& f : keys.frames) EXPECT_EQ(f, keys.frames.front());
}

TEST_F(Utility, AreaListBox) {
  std::strcpy(velkcfg::file.area_name[0], "Amiga Files");
  velkcfg::menu();
  keys.key(kEsc);
  velkcfg::add_area();
  const auto& s = keys.frames.back();
  EXPECT_EQ(text(s, 2, 8, 50), "\xDA" + std::string(26, '\xC4') + "\xB4 File Areas \xC3\xC4\xBF");
  EXPECT_EQ(s.at(8, 2).attr, 0x30);
  EXPECT_EQ(text(s, 23, 8, 50), "\xC0" + std::string(33, '\xC4') + "\xB4 Esc \xC3\xC4\xD9");
  EXPECT_EQ(text(s, 3, 9, 48), " 1  . Amiga Files" + std::string(23, ' '));
  EXPECT_EQ(s.at(10, 3).attr, 0x1E);  // number in yellow on blue
  EXPECT_EQ(s.at(15, 3).attr, 0x1F);  // title in white on blue
  EXPECT_EQ(s.at(10, 4).attr, 0x3E);
  EXPECT_EQ(s.at(49, 3), (con::cell{' ', 0x30}));
  EXPECT_EQ(s.at(50, 3), (con::cell{0xB3, 0x30}));
  for (int x : {51, 52}) EXPECT_EQ(s.at(x, 2), (con::cell{0xB0, 0x71})) << x;  // backdrop corner
  for (int x : {8, 9}) EXPECT_EQ(s.at(x, 24), (con::cell{0xB0, 0x71})) << x;
  for (int y = 3; y <= 23; ++y)
    for (int x : {51, 52}) EXPECT_EQ(s.at(x, y), (con::cell{0xB0, 0x08})) << x << "," << y;
  for (int x = 10; x <= 52; ++x) EXPECT_EQ(s.at(x, 24), (con::cell{0xB0, 0x08})) << x;
  EXPECT_EQ(s.at(53, 2), (con::cell{0xB0, 0x71}));  // main screen beside it untouched
}

// --- area form ---

void scramble_area(int a) {
  set_text(velkcfg::file.area_name[a], "Games");
  set_text(velkcfg::file.area_path[a], "D:\\X\\");
  set_text(velkcfg::file.odd_bbs[a], "A.BBS");
  velkcfg::file.volumn_number[a] = 7;
  set_text(velkcfg::file.tape_path[a], "D:\\T\\");
  set_text(velkcfg::file.rest_path[a], "D:\\R\\");
  set_text(velkcfg::file.file_bbs[a], "Y");
  set_text(velkcfg::file.write_bbs[a], "B.BBS");
  set_text(velkcfg::file.uploads[a], "Y");
  velkcfg::file.area_sec[a] = 99;
}

TEST_F(Utility, FormDelAndCapitalSResetAllTenFields) {
  for (con::key_event reset : {con::key_event{0, con::scan::Del}, con::key_event{'S', 0}}) {
    keys = {};
    con::attach(&keys);
    set_defaults(velkcfg::file);
    scramble_area(1);
    scramble_area(2);
    config_record want = velkcfg::file;
    set_area_defaults(want, 1);
    velkcfg::menu();
    keys.press(con::scan::Down).key(kEnter);
    keys.keys.push_back(reset);
    keys.key(kEsc);
    velkcfg::add_area();
    EXPECT_EQ(std::memcmp(&want, &velkcfg::file, sizeof want), 0);
    EXPECT_EQ(text(keys.frames.back(), 4, 15, 29), "AREA NOT IN USE");
    EXPECT_EQ(text(keys.frames.back(), 5, 15, 19), "Games");
  }
}

TEST_F(Utility, FormEnterWithTenEmptyLinesOrEscChangesNothing) {
  scramble_area(0);
  config_record before = velkcfg::file;
  velkcfg::menu();
  keys.key(kEnter).key('s').key('x').key(kEnter);
  for (int k = 0; k < 10; ++k) keys.key(kEnter);
  keys.key(kEnter).key(kEsc).key(kEsc);
  velkcfg::add_area();
  EXPECT_EQ(std::memcmp(&before, &velkcfg::file, sizeof before), 0);
  // The list before the form, and after each of the two visits.
  const auto& f = keys.frames;
  ASSERT_EQ(f.size(), 17u);
  EXPECT_EQ(f[0], f[14]);
  EXPECT_EQ(f[0], f[16]);
  EXPECT_EQ(f[1], f[2]);  // s and x in the form redraw nothing
  EXPECT_EQ(f[1], f[15]);
  EXPECT_EQ(f[1], f[3]);
}

TEST_F(Utility, AreaForm) {
  scramble_area(0);
  velkcfg::menu();
  keys.key(kEnter).key(kEsc).key(kEsc);
  velkcfg::add_area();
  const auto& s = keys.frames[1];
  // Window columns 10 to 71, rows 8 to 21.
  EXPECT_EQ(text(s, 8, 10, 69), "\xDA" + std::string(43, '\xC4') + "\xB4 AREA 1   \xC3\xC4\xC4\xC4\xBF");
  EXPECT_EQ(s.at(57, 8).attr, 0x4F);
  EXPECT_EQ(s.at(10, 8).attr, 0x40);
  struct Row {
    int y;
    std::string label_and_value;
  } rows[] = {
      {9, "File Area Name        Games"},   {10, "Path To FILES.BBS     D:\\X\\"},
      {11, "Name Of FILES.BBS     A.BBS"},   {12, "Tape Volumn Number    7  "},
      {13, "Tape Path To Files    D:\\T\\"}, {14, "Restore Files To Path D:\\R\\"},
      {15, "Update FILES.BBS Y/N  Y"},       {16, "File Name To Update   B.BBS"},
      {17, "Uploads Allowed  Y/N  Y"},       {18, "Access Security Level 99   "},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(text(s, r.y, 12, 11 + static_cast<int>(r.label_and_value.size())), r.label_and_value);
    EXPECT_EQ(s.at(12, r.y).attr, 0x4F);
    EXPECT_EQ(s.at(34, r.y).attr, 0x4E);
  }
  EXPECT_EQ(text(s, 20, 10, 69), "\xC0\xC4\xC4\xC4\xB4 ESC \xC3" + std::string(11, '\xC4') + "\xB4 DEL \xC3" +
                                     std::string(12, '\xC4') + "\xB4 ENTER = Edit \xC3\xC4\xC4\xD9");
  EXPECT_EQ(s.at(15, 20).attr, 0x47);  // "ESC" in light grey
  EXPECT_EQ(s.at(32, 20).attr, 0x40);  // "DEL" in black
  EXPECT_EQ(s.at(70, 8), (con::cell{0xB0, 0x71}));
  EXPECT_EQ(s.at(10, 21), (con::cell{0xDB, 0x73}));
  EXPECT_EQ(s.at(11, 21), (con::cell{0xDB, 0x73}));
  for (int y = 9; y <= 20; ++y) EXPECT_EQ(s.at(71, y), (con::cell{0xB0, 0x08})) << y;
  EXPECT_EQ(s.at(12, 21), (con::cell{' ', 0x08}));
  EXPECT_EQ(s.at(49, 21), (con::cell{' ', 0x08}));
  EXPECT_EQ(s.at(50, 21), (con::cell{0xB3, 0x08}));
  EXPECT_EQ(s.at(51, 21), (con::cell{0xB0, 0x08}));
  EXPECT_EQ(s.at(71, 21), (con::cell{0xB0, 0x08}));
  EXPECT_EQ(s.at(9, 21), keys.frames[0].at(9, 21));  // left of the form: the list
}

TEST_F(Utility, DoorSettingsBox) {
  velkcfg::menu();
  keys.key(kEsc);
  velkcfg::door_cfg();
  const auto& s = keys.frames[0];
  // Window columns 7 to 68, rows 5 to 17.
  EXPECT_EQ(text(s, 5, 7, 66), "\xDA" + std::string(43, '\xC4') + "\xB4 Hardware\xC3\xC4\xC4\xC4\xC4\xBF");
  EXPECT_EQ(s.at(53, 5).attr, 0x1F);
  EXPECT_EQ(text(s, 6, 8, 65), std::string(58, ' '));
  struct Row {
    int y;
    std::string shown;
  } rows[] = {
      {7, "Tape Directory Path C:\\TAPE\\"},
      {8, "Use DSZ On Download Y "},
      {9, "Write Log File  Y/N Y "},
      {10, "Path To Log File    C:\\VAVADAD\\"},
      {11, "Name Of Log File    VELK1.LOG   "},
      {12, "Limit Restore Hrs. Y/N Y "},
      {13, "Turn Restore On..... @ 0600 Hours"},
      {14, "Turn Restore Off.....@ 2200 Hours"},
  };
  for (const auto& r : rows) EXPECT_EQ(text(s, r.y, 9, 8 + static_cast<int>(r.shown.size())), r.shown);
  EXPECT_EQ(s.at(29, 7).attr, 0x1E);
  EXPECT_EQ(s.at(32, 13).attr, 0x1E);
  EXPECT_EQ(s.at(9, 13).attr, 0x1F);
  EXPECT_EQ(text(s, 16, 7, 66), "\xC0\xC4\xC4\xC4\xB4 ESC \xC3" + std::string(30, '\xC4') +
                                    "\xB4 ENTER = Edit \xC3\xC4\xC4\xD9");
  EXPECT_EQ(s.at(67, 5), (con::cell{0xB0, 0x71}));
  EXPECT_EQ(s.at(7, 17), (con::cell{0xB0, 0x71}));
  EXPECT_EQ(s.at(8, 17), (con::cell{0xB0, 0x71}));
  for (int y = 6; y <= 16; ++y) EXPECT_EQ(s.at(68, y), (con::cell{0xB0, 0x08})) << y;
  for (int x = 9; x <= 68; ++x) EXPECT_EQ(s.at(x, 17), (con::cell{0xB0, 0x08})) << x;
  EXPECT_EQ(con::cursor().shape, con::cursor_shape::hidden);
}

}  // namespace
}  // namespace cfgtest
