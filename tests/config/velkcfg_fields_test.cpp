// The line input, the field kinds and proper_name, driven through the editors as a sysop
// types them.
#include <cstring>
#include <functional>
#include <vector>

#include "cfg_fixture.h"

namespace cfgtest {
namespace {

// Feeds scripted keys to the line reader, the area form and the door settings box, calls the
// number and name converters directly, and checks what lands in velkcfg::file and on the screen.
// Keys are queued in the fixture before the editor runs, and keys.frames holds the screen as it
// stood at each key read, so a frame's index is the count of keys read before it. The two field
// tables start each case with an empty script and fresh defaults, then compare the whole record
// with a copy taken before the edit, after levelling the edited part.
struct LineCase {
  const char* name;
  int m;
  std::vector<con::key_event> keys;  // before the closing Enter
  std::string want;
};

// A key is either a character with scan code 0 or character 0 with a scan code. Where char is
// signed, the braces would reject it as a narrowing conversion, hence the cast.
con::key_event ch(char c) { return {static_cast<std::uint8_t>(c), 0}; }
con::key_event ext(std::uint8_t sc) { return {0, sc}; }

TEST_F(Utility, LineInput) {
  // m is the most characters the line takes. With m = 3, typing 1234 keeps 123, Backspace frees
  // one place and 9 fills it, giving 129.
  const LineCase cases[] = {
      {"m = 1 keeps the first", 1, {ch('y'), ch('n')}, "y"},
      {"m = 1 after Backspace", 1, {ch('y'), ch(kBackspace), ch('n')}, "n"},
      {"Backspace on an empty line", 5, {ch(kBackspace), ch(kBackspace), ch('a')}, "a"},
      {"Left arrow deletes", 5, {ch('a'), ch('b'), ext(con::scan::Left), ch('c')}, "ac"},
      {"Esc and Tab are characters", 5, {ch('a'), ch(kEsc), ch('\t'), ch('b')}, "a\x1b\tb"},
      {"Up, Down, function keys ignored", 5,
       {ch('a'), ext(con::scan::Up), ext(con::scan::Down), ext(con::scan::F1), ext(con::scan::Del), ch('b')},
       "ab"},
      {"full line ignores more", 3, {ch('1'), ch('2'), ch('3'), ch('4'), ch(kBackspace), ch('9')}, "129"},
      {"empty", 4, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new script drops the keys and frames of the case before, so neither can leak into this
    // one.
    keys = {};
    con::attach(&keys);
    for (auto k : c.keys) keys.keys.push_back(k);
    keys.key(kEnter);
    char buf[64];
    int n = velkcfg::line_input(buf, c.m);
    EXPECT_EQ(std::string(buf), c.want);
    // The return value is the length without the closing NUL; a lone Enter gives 0.
    EXPECT_EQ(n, static_cast<int>(c.want.size()));
  }
}

TEST_F(Utility, LineInputEchoesAndErases) {
  con::gotoxy(10, 4);
  con::textattr(0x0E);
  // The shades let echoed and erased cells be told from untouched ones.
  con::cputs("\xB0\xB0\xB0\xB0");
  con::gotoxy(10, 4);
  keys.type("ab").key(kBackspace).key(kEnter);
  char buf[8];
  velkcfg::line_input(buf, 4);
  // Frame 2 is taken as Backspace is read, when a and b have both been echoed.
  EXPECT_EQ(text(keys.frames[2], 4, 10, 13), "ab\xB0\xB0");
  // Backspace leaves a space, not the shade that stood there before, and puts the cursor back on
  // that cell.
  EXPECT_EQ(text(4, 10, 13), "a \xB0\xB0");
  EXPECT_EQ(con::screen().at(11, 4), (con::cell{' ', 0x0E}));
  EXPECT_EQ(con::cursor().x, 11);
}

TEST(FieldRules, NumbersAndNames) {
  // The result is the number modulo 65536: 99999 - 65536 = 34463, and -5 + 65536 = 65531. Leading
  // blanks and a sign are accepted, reading stops at the first non-digit, and a blank between sign
  // and digit gives 0.
  struct Num {
    const char* typed;
    uint16_t want;
  } nums[] = {{"99999", 34463}, {"-5", 65531}, {"abc", 0},   {"  12", 12}, {"\t+7", 7},
              {"+", 0},         {"12ab", 12},  {"-0", 0},    {"65535", 65535}, {" - 3", 0}};
  for (const auto& n : nums) EXPECT_EQ(velkcfg::parse_number(n.typed), n.want) << n.typed;

  // A letter is raised at the start and after a space, and nothing is lowered: the b in a-b stays
  // small and ALREADY stays as typed. The byte E4 is no ASCII letter and is left alone.
  struct Name {
    const char* typed;
    const char* want;
  } names[] = {{"tape  area 5 a-b", "Tape  Area 5 A-b"}, {"file area", "File Area"},
               {" x", " X"}, {"ALREADY up", "ALREADY Up"}, {"\xe4 b", "\xe4 B"}, {"", ""}};
  for (const auto& n : names) {
    char buf[40];
    // proper_name works in place, so the literal needs a writable copy.
    std::strcpy(buf, n.typed);
    velkcfg::proper_name(buf);
    EXPECT_STREQ(buf, n.want);
  }
}

// Edits area 1 (or the door settings) typing `typed` into field `index` and Enter
// everywhere else.
void type_into(con::script_backend& keys, int index, int count, const std::string& typed) {
  // The first Enter starts the editing; the loop then closes each field with one Enter, and an
  // empty line keeps the field's old value. An index of -1 matches no field, so all lines are
  // empty.
  keys.key(kEnter);
  for (int k = 0; k < count; ++k) {
    if (k == index) keys.type(typed);
    keys.key(kEnter);
  }
}

void clear_area(config_record& r, int a) {
  // Zeroes the ten fields of area a, counted from 0, over their full size, because memcmp also
  // sees the bytes behind a closing NUL. Applied to both records, it leaves only differences
  // outside that area.
  std::memset(r.area_name[a], 0, sizeof r.area_name[a]);
  std::memset(r.area_path[a], 0, sizeof r.area_path[a]);
  std::memset(r.odd_bbs[a], 0, sizeof r.odd_bbs[a]);
  r.volumn_number[a] = 0;
  std::memset(r.tape_path[a], 0, sizeof r.tape_path[a]);
  std::memset(r.rest_path[a], 0, sizeof r.rest_path[a]);
  std::memset(r.file_bbs[a], 0, sizeof r.file_bbs[a]);
  std::memset(r.write_bbs[a], 0, sizeof r.write_bbs[a]);
  std::memset(r.uploads[a], 0, sizeof r.uploads[a]);
  r.area_sec[a] = 0;
}

TEST_F(Utility, AreaFieldKinds) {
  // Paths are raised to capitals and end in one backslash, typed or added, so 34 characters become
  // 35; file names lose a trailing one. The volume is signed and keeps -5, while the access level
  // is unsigned and wraps, 99999 giving 34463.
  struct Case {
    int field;
    std::string typed;
    std::function<void(const config_record&)> check;
  } cases[] = {
      {0, "tape  area 5 a-b", [](auto& f) { EXPECT_STREQ(f.area_name[0], "Tape  Area 5 A-b"); }},
      {1, "c:\\files", [](auto& f) { EXPECT_STREQ(f.area_path[0], "C:\\FILES\\"); }},
      {1, "C:\\FILES\\", [](auto& f) { EXPECT_STREQ(f.area_path[0], "C:\\FILES\\"); }},
      {2, "files.bbs\\", [](auto& f) { EXPECT_STREQ(f.odd_bbs[0], "FILES.BBS"); }},
      {3, "-5", [](auto& f) { EXPECT_EQ(f.volumn_number[0], -5); }},
      {3, "abc", [](auto& f) { EXPECT_EQ(f.volumn_number[0], 0); }},
      {3, "-1", [](auto& f) { EXPECT_EQ(f.volumn_number[0], -1); }},
      {4, "c:\\tape\\area5", [](auto& f) { EXPECT_STREQ(f.tape_path[0], "C:\\TAPE\\AREA5\\"); }},
      {4, std::string(34, 'x'), [](auto& f) { EXPECT_EQ(std::strlen(f.tape_path[0]), 35u); }},
      {5, "/srv/bbs/restored", [](auto& f) { EXPECT_STREQ(f.rest_path[0], "/SRV/BBS/RESTORED\\"); }},
      {6, "y", [](auto& f) { EXPECT_STREQ(f.file_bbs[0], "Y"); }},
      {7, "new.bbs", [](auto& f) { EXPECT_STREQ(f.write_bbs[0], "NEW.BBS"); }},
      {8, "x", [](auto& f) { EXPECT_STREQ(f.uploads[0], "X"); }},
      {9, "99999", [](auto& f) { EXPECT_EQ(f.area_sec[0], 34463); }},
      {9, " +12", [](auto& f) { EXPECT_EQ(f.area_sec[0], 12); }},
      {9, "65535", [](auto& f) { EXPECT_EQ(f.area_sec[0], 65535); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    keys = {};
    con::attach(&keys);
    set_defaults(velkcfg::file);
    // Must follow set_defaults and precede the edit, as this copy is the baseline for the
    // comparison below.
    config_record want = velkcfg::file;
    velkcfg::menu();
    keys.key(kEnter);  // list: open area 1
    type_into(keys, c.field, 10, c.typed);
    // One Esc is enough: the form returns to the list by itself after the tenth field.
    keys.key(kEsc);
    velkcfg::add_area();
    c.check(velkcfg::file);
    // Nothing else in the record moved.
    config_record got = velkcfg::file;
    clear_area(got, 0);
    clear_area(want, 0);
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
  }
}

TEST_F(Utility, EditedTitleShowsInTheListAndFieldsShowWhileTyped) {
  velkcfg::menu();
  // The two Enters are read by the list and by the form, so f[2] is the screen with the first
  // field offered.
  keys.key(kEnter).key(kEnter).type("amiga games").key(kEnter);
  for (int k = 0; k < 9; ++k) keys.key(kEnter);
  keys.key(kEsc);
  velkcfg::add_area();
  const auto& f = keys.frames;
  // The title's input area: 34 shades in yellow on black at column 25 of the form, the
  // cursor a block at its start.
  EXPECT_EQ(text(f[2], 9, 34, 67), std::string(34, '\xB0'));
  EXPECT_EQ(f[2].at(34, 9).attr, 0x0E);
  EXPECT_EQ(keys.cursors[2], (con::cursor_state{34, 9, con::cursor_shape::block}));
  // While the second field is offered the first shows its new value on red.
  const std::size_t second = 2 + 12;
  // Eleven characters and Enter are the twelve reads counted above. The value is padded to 34
  // cells, 11 + 23, which covers all the shades.
  EXPECT_EQ(text(f[second], 9, 34, 67), "Amiga Games" + std::string(23, ' '));
  EXPECT_EQ(f[second].at(34, 9).attr, 0x4E);
  EXPECT_EQ(text(f.back(), 3, 15, 48), "Amiga Games" + std::string(23, ' '));
  EXPECT_EQ(keys.cursors.back().shape, con::cursor_shape::hidden);
}

TEST_F(Utility, DoorFieldKinds) {
  // Hours are shown four wide with leading zeros, the sign counted in: 730 gives 0730 and -1 gives
  // -001. No clock range is enforced, so 9999 is kept, and use_dsz takes letters other than Y and
  // N.
  struct Case {
    int field;
    std::string typed;
    std::function<void(const config_record&)> check;
    std::string shown;  // the value's cells on the field's row after the edit, if given
  } cases[] = {
      {0, "d:\\tape", [](auto& f) { EXPECT_STREQ(f.tape_dir, "D:\\TAPE\\"); }, "D:\\TAPE\\"},
      {0, std::string(36, 'a'), [](auto& f) { EXPECT_EQ(std::string(f.tape_dir), std::string(36, 'A') + "\\"); }, ""},
      {1, "n", [](auto& f) { EXPECT_STREQ(f.use_dsz, "N"); }, "N"},
      {1, "q", [](auto& f) { EXPECT_STREQ(f.use_dsz, "Q"); }, "Q"},
      {2, "n", [](auto& f) { EXPECT_STREQ(f.write_log, "N"); }, "N "},
      {3, "c:\\logs\\", [](auto& f) { EXPECT_STREQ(f.log_path, "C:\\LOGS\\"); }, ""},
      {4, "velk1.log\\", [](auto& f) { EXPECT_STREQ(f.log_name, "VELK1.LOG"); }, "VELK1.LOG   "},
      {5, "n", [](auto& f) { EXPECT_STREQ(f.RestTime, "N"); }, "N"},
      {6, "730", [](auto& f) { EXPECT_EQ(f.ROn, 730); }, "0730 Hours"},
      {6, "-1", [](auto& f) { EXPECT_EQ(f.ROn, -1); }, "-001 Hours"},
      {7, "abc", [](auto& f) { EXPECT_EQ(f.ROff, 0); }, "0000 Hours"},
      {7, "9999", [](auto& f) { EXPECT_EQ(f.ROff, 9999); }, "9999 Hours"},
  };
  // Value column (absolute) and row of each field: window columns 7.., rows 5..
  const int column[] = {29, 29, 29, 29, 29, 32, 32, 32};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    keys = {};
    con::attach(&keys);
    set_defaults(velkcfg::file);
    config_record want = velkcfg::file;
    velkcfg::menu();
    type_into(keys, c.field, 8, c.typed);
    velkcfg::door_cfg();  // leaves by itself after the eighth field
    EXPECT_TRUE(keys.keys.empty());
    c.check(velkcfg::file);
    if (!c.shown.empty()) {
      // Field 0 stands on screen row 7, so field 6 is on row 13.
      int x = column[c.field], y = 7 + c.field;
      EXPECT_EQ(text(y, x, x + static_cast<int>(c.shown.size()) - 1), c.shown);
      EXPECT_EQ(con::screen().at(x, y).attr, 0x1E);
    }
    EXPECT_EQ(con::cursor().shape, con::cursor_shape::hidden);
    // Undo the edited field and compare the rest.
    config_record got = velkcfg::file;
    // 30108 is the size of the record and 30000 the offset of tape_dir, so this copies the 108
    // bytes of door settings up to the end, and the memcmp then speaks for the area tables.
    std::memcpy(got.tape_dir, want.tape_dir, 30108 - 30000);
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
  }
}

TEST_F(Utility, DoorSettingsEnterWithEightEmptyLinesChangesNothing) {
  set_text(velkcfg::file.log_name, "X.LOG");
  // The sign and three digits fill exactly the four cells read back from row 13 below.
  velkcfg::file.ROn = -999;
  config_record before = velkcfg::file;
  keys.type("abc");  // ignored before Enter
  type_into(keys, -1, 8, "");
  velkcfg::menu();
  velkcfg::door_cfg();
  EXPECT_TRUE(keys.keys.empty());
  EXPECT_EQ(std::memcmp(&before, &velkcfg::file, sizeof before), 0);
  EXPECT_EQ(text(13, 32, 35), "-999");
}

}  // namespace
}  // namespace cfgtest
