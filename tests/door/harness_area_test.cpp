// Choosing the file area, at start-up and with C, through the caller harness.
#include <gtest/gtest.h>

#include <string>

#include "door_fixture.h"

namespace {

using door_test::door_bbs;
using door_test::rtrim;
using door_test::u;

// The expected text of one list entry, 39 columns: the number right-aligned in three, a blank, the
// title cut or padded to 34, and a blank. Two side by side make 78. The tests trim the joined row,
// so the padding after its last title does not count.
std::string entry(int number, const std::string& title) {
  char num[8];
  std::snprintf(num, sizeof num, "%3d ", number);
  std::string t = title.substr(0, 34);
  t.resize(34, ' ');
  return num + t + " ";
}

// Three characters more than a list entry holds, so the list must stop at "Longer Ti".
const std::string kLongTitle = "Seventh Area With A Much Longer Title";  // 37 characters

// Area 1 open, 5 "not in use" in lower case, 6 one level above the caller (50), 7 at it.
void mixed_areas(door_bbs& d) {
  d.open_area(1, "Open One");
  d.open_area(5, "area not in use");
  d.open_area(6, "Too High", {}, 51);
  d.open_area(7, kLongTitle, {}, 50);
}

TEST(AreaChange, ListShowsOnlyOpenAreasTwoToARow) {
  door_bbs d;
  mixed_areas(d);
  harness::caller& c = d.start();
  ASSERT_TRUE(c.wait_for("Any Key To Continue"));
  ASSERT_TRUE(c.press(" "));
  ASSERT_TRUE(c.wait_for("CHOOSE AREA:"));
  EXPECT_EQ(c.row(2), " AVAILABLE FILE AREAS :");
  // Areas 5 and 6 leave no gap: shown entries are packed in order, so area 7 stands beside area 1.
  EXPECT_EQ(c.row(4), rtrim(entry(1, "Open One") + entry(7, kLongTitle)));
  EXPECT_EQ(c.row(5), "");
  EXPECT_EQ(c.row(7), " CHOOSE AREA:");
  // In "  1 Open One" the digit is the third character and the title begins at the fifth, so the
  // two checks cover the number's attribute and the title's.
  EXPECT_EQ(c.at(4, 3).attribute, 0x0E);
  EXPECT_EQ(c.at(4, 5).attribute, 0x0B);
}

TEST(AreaChange, RefusalsAtStartUpThenAChoiceWithLeadingZeros) {
  struct refusal {
    const char* typed;
    const char* message;
  };
  const refusal kRefusals[] = {
      {"", "File Area Does Not Exist!"},
      {"0", "File Area Does Not Exist!"},
      {"151", "File Area Does Not Exist!"},
      {"999", "File Area Does Not Exist!"},
      {"5", "File Area Does Not Exist!"},                     // "area not in use"
      {"2", "File Area Does Not Exist!"},                     // never opened
      {"6", "Security Level Too Low To Access That Area!"},  // one level above the caller
  };
  door_bbs d;
  mixed_areas(d);
  harness::caller& c = d.start();
  ASSERT_TRUE(c.wait_for("Any Key To Continue"));
  ASSERT_TRUE(c.press(" "));
  // The key that dismisses a refusal must bring the prompt back, or the next pass fails at its
  // first wait; the wait after the loop checks this for the last refusal.
  for (const refusal& r : kRefusals) {
    SCOPED_TRACE(std::string("typed \"") + r.typed + "\"");
    ASSERT_TRUE(c.wait_for("CHOOSE AREA:"));
    ASSERT_TRUE(c.press(std::string(r.typed) + "\r"));
    ASSERT_TRUE(c.wait_for(r.message));
    EXPECT_EQ(c.row(9), std::string("  ") + r.message);
    EXPECT_EQ(c.row(11), "  Any Key To Continue [" + u("\xFE") + "]");
    ASSERT_TRUE(c.press("x"));
  }
  ASSERT_TRUE(c.wait_for("CHOOSE AREA:"));
  ASSERT_TRUE(c.press("007\r"));
  // The list cut the title to 34; the menu shows it whole.
  ASSERT_TRUE(c.wait_for("CURRENT FILE AREA: " + kLongTitle));
  EXPECT_EQ(c.row(20), " CURRENT FILE AREA: " + kLongTitle);
}

TEST(AreaChange, RefusedChoiceFromTheMenuKeepsTheCurrentArea) {
  door_bbs d;
  mixed_areas(d);
  harness::caller& c = d.start_in_area(1);
  ASSERT_TRUE(c.press("C"));
  ASSERT_TRUE(c.wait_for("CHOOSE AREA:"));
  ASSERT_TRUE(c.press("6\r"));
  ASSERT_TRUE(c.wait_for("Security Level Too Low To Access That Area!"));
  ASSERT_TRUE(c.press("x"));
  // The menu names area 1 again, so the refused 6 did not become the current area.
  ASSERT_TRUE(c.wait_for("CURRENT FILE AREA: Open One"));
  ASSERT_TRUE(c.press("c"));
  ASSERT_TRUE(c.wait_for("CHOOSE AREA:"));
  ASSERT_TRUE(c.press("7\r"));
  ASSERT_TRUE(c.wait_for("CURRENT FILE AREA: " + kLongTitle));
}

TEST(AreaChange, ThirtyFourAreasPauseOnceAfterTheLast) {
  door_bbs d;
  for (int n = 1; n <= 34; ++n) d.open_area(n, "Area " + std::to_string(n));
  harness::caller& c = d.start();
  ASSERT_TRUE(c.wait_for("Any Key To Continue"));
  ASSERT_TRUE(c.press(" "));
  // Waiting for the last entry first keeps the next wait from being met by the start-up prompt,
  // which has the same words.
  ASSERT_TRUE(c.wait_for("Area 34"));
  ASSERT_TRUE(c.wait_for("Any Key To Continue"));
  EXPECT_EQ(c.row(4), rtrim(entry(1, "Area 1") + entry(2, "Area 2")));
  // Two to a row from row 4, 34 entries take 17 rows, so the last pair is on row 4 + 16 = 20.
  EXPECT_EQ(c.row(20), rtrim(entry(33, "Area 33") + entry(34, "Area 34")));
  EXPECT_EQ(c.row(22), " Any Key To Continue [" + u("\xFE") + "]");
  EXPECT_EQ(c.screen().find("CHOOSE AREA:"), std::string::npos);
  ASSERT_TRUE(c.press("x"));
  ASSERT_TRUE(c.wait_for("CHOOSE AREA:"));
  // The first and the last match are at the same place when the screen holds no second pause
  // prompt.
  EXPECT_EQ(c.screen().find("Any Key To Continue ["), c.screen().rfind("Any Key To Continue ["));
}

TEST(AreaChange, OddCountLeavesOneEntryOnTheLastRow) {
  door_bbs d;
  for (int n = 1; n <= 3; ++n) d.open_area(n, "Area " + std::to_string(n));
  harness::caller& c = d.start();
  ASSERT_TRUE(c.wait_for("Any Key To Continue"));
  ASSERT_TRUE(c.press(" "));
  ASSERT_TRUE(c.wait_for("CHOOSE AREA:"));
  EXPECT_EQ(c.row(4), rtrim(entry(1, "Area 1") + entry(2, "Area 2")));
  EXPECT_EQ(c.row(5), rtrim(entry(3, "Area 3")));
  EXPECT_EQ(c.row(7), " CHOOSE AREA:");
}

}  // namespace

namespace {

// A caller whom no area admits meets an empty list and nothing else; the sysop once heard
// nothing either.
TEST(AreaChange, NoAreaForTheCallerIsToldToTheSysopOnce) {
  struct level_case {
    unsigned caller;
    uint16_t area;
    bool told;
  };
  // Level 5 is below the area's 10 and gets an empty list; level 10 equals it and is admitted, so
  // nothing may be reported.
  for (const level_case l : {level_case{5, 10, true}, level_case{10, 10, false}}) {
    SCOPED_TRACE("caller " + std::to_string(l.caller) + ", area " + std::to_string(l.area));
    door_bbs d;
    d.who.security = l.caller;
    d.open_area(3, "Only Area", {}, l.area);
    harness::caller& c = d.start();
    ASSERT_TRUE(c.wait_for("Any Key To Continue"));
    ASSERT_TRUE(c.press(" "));
    // Two refused choices make the door offer the areas three times in one call, which gives a
    // repeated message the chance to show. Area 2 is not opened in either case, so the caller
    // stays at the prompt.
    for (int attempt = 0; attempt < 2; ++attempt) {
      ASSERT_TRUE(c.wait_for("CHOOSE AREA:"));
      EXPECT_EQ(c.row(4).empty(), l.told) << c.screen();
      ASSERT_TRUE(c.press("2\r"));
      ASSERT_TRUE(c.wait_for("File Area Does Not Exist!"));
      ASSERT_TRUE(c.press(" "));
    }
    ASSERT_TRUE(c.wait_for("CHOOSE AREA:"));
    c.hang_up();
    // The door has ended before its stderr is read, so a message written late in the call is
    // counted too.
    ASSERT_TRUE(c.wait_exit().has_value());
    std::string said = c.stderr_text();
    std::string want = "velkt200: the caller JOHN CALLER has security level 5, and no area in DORIZAVU.DAT admits it";
    if (!l.told) {
      EXPECT_EQ(said, "");
      continue;
    }
    std::size_t first = said.find(want);
    ASSERT_NE(first, std::string::npos) << said;
    // Searching again from one character past the first match finds any second copy of the
    // message.
    EXPECT_EQ(said.find(want, first + 1), std::string::npos) << "told once: " << said;
    EXPECT_NE(said.find("Access Security Level"), std::string::npos) << said;
  }
}

}  // namespace
