// What the utility's screens do: the main screen put back by the editors, keys that change
// nothing, the area list's paging and the area form's keys. The screens' cells themselves
// are checked against reviewed golden files (velkcfg_golden_test.cpp).
#include <cstring>
#include <vector>

#include "cfg_fixture.h"

namespace cfgtest {
namespace {

// Runs scripted keys through the main screen, the area list, the area form and the door settings,
// then checks the recorded frames, the cursor and the record in velkcfg::file. Each key read
// records one frame, taken before that key acts, so the last frame shows the effect of all keys
// but the last. Scripts for run_main need no leaving key, while tests that call an editor directly
// call menu first and end their script with the Esc that leaves. Areas count from 1 on the screen
// and from 0 in the record.
TEST_F(Utility, EditorsPutTheMainScreenBackExactly) {
  // Each script must close what it opens. Form and list take one Esc each, while the settings box
  // closes by itself after nine Enters, one to start and eight for its fields.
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
  // The literal is split because a hex escape runs on through hex digits: unsplit, the a, b and c
  // would become part of the escape.
  keys.type("\r\x1b" "abcxXqQ \t\b");
  // The bare 16 is given its type because the braced list needs one element type throughout.
  for (std::uint8_t sc : {con::scan::F3, con::scan::F4, con::scan::F10, con::scan::F12, con::scan::Up,
                          con::scan::Down, con::scan::Left, con::scan::Del, std::uint8_t{16}})
    keys.press(sc);
  config_record before = velkcfg::file;
  run_main();
  // The last frame is taken when ALT-X is read, so the last key queued above is covered too.
  for (const auto& f : keys.frames) EXPECT_EQ(f, keys.frames.front());
  EXPECT_EQ(std::memcmp(&before, &velkcfg::file, sizeof before), 0);
}

TEST_F(Utility, ExitShowsTheClosingBoxForTwoSecondsThenClearsTheScreen) {
  // With nothing queued, the run goes straight to ALT-X and the closing box.
  run_main();
  EXPECT_EQ(keys.paused_ms, 2000);
  // A default-constructed image stands for the cleared screen.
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
    // atoi skips blanks in front of the number. The background is the high four bits of the
    // attribute, and 1, blue, marks the highlighted row.
    rows.push_back({std::atoi(num.c_str()), (s.at(9, y).attr >> 4) == 1});
  }
  return rows;
}

TEST_F(Utility, AreaListPaging) {
  // In these cases the top row is the larger of 1 and current - 19. Area 21 puts 2 on top; three
  // Ups from area 150 give 147 and 128, so the highlight stays on the bottom row while the list
  // scrolls. Capital P and H act as Down and Up, and both ends stop the movement.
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
  // Capital H and P move the highlight, so raising letters before comparing them would fail here.
  keys.type("hpsx").key(kEsc);
  velkcfg::add_area();
  for (const auto& f : keys.frames) EXPECT_EQ(f, keys.frames.front());
}

// --- area form ---

void scramble_area(int a) {
  // Gives all ten fields known values, so that a reset missing one of them shows up in a
  // comparison.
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
    // The neighbouring area is filled too, to show that the reset touches only the chosen one.
    scramble_area(2);
    config_record want = velkcfg::file;
    set_area_defaults(want, 1);
    velkcfg::menu();
    keys.press(con::scan::Down).key(kEnter);
    keys.keys.push_back(reset);
    // The reset key itself returns to the list, so this Esc leaves the list.
    keys.key(kEsc);
    velkcfg::add_area();
    EXPECT_EQ(std::memcmp(&want, &velkcfg::file, sizeof want), 0);
    // Area 1 is on screen row 3, so row 4 is the reset area and row 5 its untouched neighbour.
    EXPECT_EQ(text(keys.frames.back(), 4, 15, 29), "AREA NOT IN USE");
    EXPECT_EQ(text(keys.frames.back(), 5, 15, 19), "Games");
  }
}

TEST_F(Utility, FormEnterWithTenEmptyLinesOrEscChangesNothing) {
  scramble_area(0);
  config_record before = velkcfg::file;
  velkcfg::menu();
  // The form ignores small s and x; the second Enter starts its ten fields.
  keys.key(kEnter).key('s').key('x').key(kEnter);
  for (int k = 0; k < 10; ++k) keys.key(kEnter);
  // The second visit opens the form and leaves it with Esc; the last Esc leaves the list.
  keys.key(kEnter).key(kEsc).key(kEsc);
  velkcfg::add_area();
  EXPECT_EQ(std::memcmp(&before, &velkcfg::file, sizeof before), 0);
  // The list before the form, and after each of the two visits.
  const auto& f = keys.frames;
  // Seventeen keys give seventeen frames: f[0] is the list, f[1] to f[3] the waiting form, f[4] to
  // f[13] the ten fields, f[14] the list, f[15] the form again and f[16] the list.
  ASSERT_EQ(f.size(), 17u);
  EXPECT_EQ(f[0], f[14]);
  EXPECT_EQ(f[0], f[16]);
  EXPECT_EQ(f[1], f[2]);  // s and x in the form redraw nothing
  EXPECT_EQ(f[1], f[15]);
  EXPECT_EQ(f[1], f[3]);
}

TEST_F(Utility, DoorSettingsLeaveTheCursorHiddenAndTheWholeScreenAsWindow) {
  velkcfg::menu();
  keys.key(kEsc);
  velkcfg::door_cfg();
  EXPECT_EQ(con::cursor().shape, con::cursor_shape::hidden);
  // Reaching the bottom right corner and reading it back shows that the window is again the full
  // 80 by 25, not the settings box.
  con::gotoxy(80, 25);
  EXPECT_EQ(con::wherex(), 80);
  EXPECT_EQ(con::wherey(), 25);
}

}  // namespace
}  // namespace cfgtest
