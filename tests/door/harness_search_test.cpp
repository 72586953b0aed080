// The keyword search (K) and the file-name search (F), through the caller harness.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "door_fixture.h"

namespace {

using door_test::door_bbs;
using door_test::rtrim;
using door_test::u;

// Plays the door's two searches from the caller's side and compares the screen, row by row and in
// places colour by colour, with rows built here. A test fills a door_bbs with listings, starts the
// door, lets search type the question and its Y, and waits for a text drawn after the rows before
// it reads them, since rows read earlier could be half drawn. The row builders hold the column
// layout the door must keep, so a change of layout has to be made in both places.
const std::string kBar = u("\xB3");
const std::string kFull = u("\xFE");
const std::string kMenu = "CURRENT FILE AREA:";
const std::string kKeywordPrompt = "Key Word To Search For:";
const std::string kMaskPrompt = "File Name To Search For:";
const std::string kPagePrompt = "Continue Listing Files [Y/n]";
const std::string kAnyKey = " Any Key To Continue [" + kFull + "]";

// Gives exactly width characters: a longer text is cut, a shorter one filled with blanks, so the
// columns behind it stay in place.
std::string pad(const std::string& s, std::size_t width) {
  std::string out = s.substr(0, width);
  out.resize(width, ' ');
  return out;
}

// The name takes columns 1 to 12, the bars stand in 13 and 18 with DISK or TAPE between them, and
// the description begins in 20. The colour checks rely on these columns. Trimming drops the blanks
// that pad leaves behind a short description.
std::string hit_row(const std::string& name, bool disk, const std::string& desc) {
  return rtrim(pad(name, 12) + kBar + (disk ? "DISK" : "TAPE") + kBar + " " + pad(desc, 60));
}

// The number is set to the right in three columns: 1 gives " Area   1 Area One" and 12 gives "
// Area  12 ...". The title therefore starts in column 11 whatever the number.
std::string header_row(int n, const std::string& title) {
  return rtrim(" Area " + pad(std::string(n < 10 ? "  " : n < 100 ? " " : "") + std::to_string(n), 3) + " " + title);
}

// The row of the screen that holds text, or 0.
int row_of(harness::caller& c, const std::string& text) {
  // Screen rows count from 1, which leaves 0 free to mean not found. The topmost match wins when
  // the text stands in several rows.
  for (int r = 1; r <= 25; ++r)
    if (c.row(r).find(text) != std::string::npos) return r;
  return 0;
}

// Types the search's letter and the text at its prompt, and confirms with Y.
void search(harness::caller& c, const char* key, const std::string& prompt, const std::string& text) {
  // A failed ASSERT here leaves only this helper, not the test that called it; the test runs on
  // and fails again at its own next wait.
  ASSERT_TRUE(c.press(key));
  ASSERT_TRUE(c.wait_for(prompt));
  ASSERT_TRUE(c.press(text + "\r"));
  ASSERT_TRUE(c.wait_for("[Y/n]"));
  // Forgets the bytes of the questions, so that received() afterwards holds only what came after
  // the Y.
  c.clear_received();
  ASSERT_TRUE(c.press("Y"));
}

// The numbers are not padded: files("HIT", 40, ...) runs from HIT1.ZIP to HIT40.ZIP. A check for
// HIT1 alone would therefore also match HIT14.
std::vector<std::string> files(const std::string& stem, int count, const std::string& desc) {
  std::vector<std::string> l;
  for (int i = 1; i <= count; ++i) l.push_back(stem + std::to_string(i) + ".ZIP  " + desc);
  return l;
}

// ---- K ----

std::vector<std::string> keyword_listing() {
  // A search for GAME counts four of these lines: GAME.ZIP, arcade.zip, SOLO.ZIP and TILDE.ZIP.
  // SOLO.ZIP gets no row, so three rows stand under the header. An empty keyword counts six, as
  // only the continuation line and the DEL line are left out.
  return {"GAME.ZIP  Space shooter",           // the name in capitals
          "arcade.zip  A GAME of skill",       // the description in capitals
          "CHESS.ZIP  a game of kings",        // lower case does not match
          "SOLO.ZIP  GAME",                    // counted, but nothing to show
          " continuation with GAME in it",     // a comment line
          "\x7FGAME.BIN  begins with DEL",      // a comment line for the search
          "TILDE.ZIP  shown part~hidden GAME",  // found after the tilde, shown before it
          "LAST.ZIP  no hit here"};
}

// The total of 5 is four hits in area 1, one of them without a row, and one in area 4. Areas 2 and
// 3 hold matching lines too, so searching either by mistake would show in both the total and the
// headers.
TEST(KeywordSearch, OpenAreasInOrderWithDiskOrTapeAndTheTotal) {
  door_bbs d;
  d.open_area(1, "Area One", keyword_listing());
  d.restored(1, "game.zip");  // the restore folder is read without regard to case
  // The name marks the area as unused in lower case here, while a later test writes it in
  // capitals; both must be skipped.
  d.open_area(2, "area not in use", {"GAME2.ZIP  not searched at all"});
  d.open_area(3, "Sysop Area", {"GAME3.ZIP  above the caller's level"}, 100);
  d.open_area(4, "Area Four", {"NONE.ZIP  nothing here", "ARCADE.ZIP  GAME again, in another area"});
  d.open_area(5, "Area Five");
  std::filesystem::remove(d.bbs.path("drive_c/L5/FILES.BBS"));  // cannot be opened
  d.restored(1, "ARCADE.ZIP");  // in area 1's folder only
  harness::caller& c = d.start_in_area(1);
  search(c, "K", kKeywordPrompt, "game");
  // The total is drawn after the last area, so once it is there the rows above it are complete.
  ASSERT_TRUE(c.wait_for("Files Found Matching"));
  EXPECT_EQ(c.row(1), "");
  EXPECT_EQ(c.row(2), header_row(1, "Area One"));
  EXPECT_EQ(c.row(3), hit_row("GAME.ZIP", true, "Space shooter"));
  EXPECT_EQ(c.row(4), hit_row("ARCADE.ZIP", true, "A GAME of skill"));
  // The keyword stands behind the tilde, so the line is a hit, yet the row must end where the
  // tilde stood.
  EXPECT_EQ(c.row(5), hit_row("TILDE.ZIP", false, "shown part"));
  EXPECT_EQ(c.row(6), "");
  EXPECT_EQ(c.row(7), header_row(4, "Area Four"));
  // ARCADE.ZIP was restored for area 1 only, so the same name must read TAPE here: each area's
  // hits are looked up in that area's own folder.
  EXPECT_EQ(c.row(8), hit_row("ARCADE.ZIP", false, "GAME again, in another area"));
  EXPECT_EQ(c.row(9), "");
  // An area whose listing cannot be opened still gets its header, just without hits below it.
  EXPECT_EQ(c.row(10), header_row(5, "Area Five"));
  EXPECT_EQ(c.row(12), "");
  EXPECT_EQ(c.row(13), " 5 Files Found Matching GAME");
  EXPECT_EQ(c.row(14), kAnyKey);
  EXPECT_EQ(c.screen().find("Area   2"), std::string::npos);
  EXPECT_EQ(c.screen().find("Area   3"), std::string::npos);
  // The header's three parts differ in colour: the word Area from column 2, the number field in 7
  // to 9 and the title from 11.
  EXPECT_EQ(c.at(2, 2).attribute, 0x0F);
  EXPECT_EQ(c.at(2, 8).attribute, 0x0E);
  EXPECT_EQ(c.at(2, 11).attribute, 0x0C);
  EXPECT_EQ(c.at(3, 1).attribute, 0x0F);
  EXPECT_EQ(c.at(3, 13).attribute, 0x0E);
  EXPECT_EQ(c.at(3, 14).attribute, 0x0C);  // DISK in light red
  EXPECT_EQ(c.at(5, 14).attribute, 0x0A);  // TAPE in light green
  EXPECT_EQ(c.at(3, 18).attribute, 0x0E);
  EXPECT_EQ(c.at(3, 20).attribute, 0x0B);
  EXPECT_EQ(c.at(13, 2).attribute, 0x0C);
  EXPECT_EQ(c.at(13, 4).attribute, 0x0E);
  // " 5 Files Found Matching " is 24 characters long, so the keyword begins in column 25.
  EXPECT_EQ(c.at(13, 25).attribute, 0x0F);
  ASSERT_TRUE(c.press("x"));
  ASSERT_TRUE(c.wait_for(kMenu));
}

TEST(KeywordSearch, NotFoundNoAtTheQuestionAndTheEmptyKeyword) {
  door_bbs d;
  d.open_area(1, "Area One", keyword_listing());
  d.open_area(2, "Area Two", {"TWO.ZIP  second area", "ONE.ZIP  word"});
  harness::caller& c = d.start_in_area(1);

  // The small k must start the search just as the capital does, and the keyword comes back in
  // capitals.
  search(c, "k", kKeywordPrompt, "nowhere");
  ASSERT_TRUE(c.wait_for("Key Word Not Found"));
  int r = row_of(c, "Key Word Not Found");
  EXPECT_EQ(c.row(r), " NOWHERE Key Word Not Found On Tape File Listings!");
  EXPECT_EQ(c.row(r + 1), " Any Key To Continue [" + kFull + "]");
  EXPECT_EQ(c.at(r + 1, 2).attribute, 0x0E);
  ASSERT_TRUE(c.press("x"));
  ASSERT_TRUE(c.wait_for(kMenu));

  // Typed out by hand because search would answer Y, and this question is to be answered with no.
  ASSERT_TRUE(c.press("K"));
  ASSERT_TRUE(c.wait_for(kKeywordPrompt));
  ASSERT_TRUE(c.press("game\r"));
  ASSERT_TRUE(c.wait_for("Do You Want To Search For GAME [Y/n]"));
  c.clear_received();
  // The x is no answer and must be passed over; the n behind it then ends the question. Had x
  // started the search, a header or a "Found" line would be among the bytes checked below.
  ASSERT_TRUE(c.press("xn"));
  ASSERT_TRUE(c.wait_for_bytes("CURRENT FILE AREA: "));
  EXPECT_EQ(c.received().find("Area   1"), std::string::npos);
  EXPECT_EQ(c.received().find("Found"), std::string::npos);

  // Enter and Y: every file line of every area, also those without a description to show.
  search(c, "K", kKeywordPrompt, "");
  ASSERT_TRUE(c.wait_for("Files Found Matching"));
  // Nothing was restored in this test, so every hit reads TAPE.
  EXPECT_EQ(c.row(3), hit_row("GAME.ZIP", false, "Space shooter"));
  EXPECT_EQ(c.row(4), hit_row("ARCADE.ZIP", false, "A GAME of skill"));
  EXPECT_EQ(c.row(5), hit_row("CHESS.ZIP", false, "a game of kings"));
  EXPECT_EQ(c.row(6), hit_row("TILDE.ZIP", false, "shown part"));
  EXPECT_EQ(c.row(7), hit_row("LAST.ZIP", false, "no hit here"));
  EXPECT_EQ(c.row(9), header_row(2, "Area Two"));
  EXPECT_EQ(c.row(10), hit_row("TWO.ZIP", false, "second area"));
  // Six lines of area 1 and two of area 2 make 8. SOLO.ZIP and ONE.ZIP are counted without a row,
  // which is why only seven rows are shown. No keyword follows the text, as none was typed.
  EXPECT_EQ(c.row(13), " 8 Files Found Matching");
}

// A line longer than the 511 characters read at a time is searched piece by piece.
TEST(KeywordSearch, LongLinesAreSearchedPieceByPiece) {
  // The name and its blanks are 10 characters, the x's 499, and GA fills the piece to 511. ME
  // opens the next piece, so neither piece holds the whole keyword.
  std::string across = "LONG.ZIP  " + std::string(499, 'x') + "GAME tail";  // GA|ME at 511
  // Here 11 and 500 characters fill the first piece exactly, so the second begins with GAMES.ZIP
  // and is taken for a file line.
  std::string later = "LONGER.ZIP " + std::string(500, 'y') + "GAMES.ZIP more about GAME";
  door_bbs d;
  d.open_area(1, "Area One", {across});
  harness::caller& c = d.start_in_area(1);
  search(c, "K", kKeywordPrompt, "game");
  ASSERT_TRUE(c.wait_for("Key Word Not Found"));
  ASSERT_TRUE(c.press("x"));
  ASSERT_TRUE(c.wait_for(kMenu));

  // The rest of a line is read as a line of its own, with its own name.
  d.write_listing(1, {later});
  // The listing was replaced while the door was running, so this search must read it afresh.
  search(c, "K", kKeywordPrompt, "game");
  ASSERT_TRUE(c.wait_for("Files Found Matching"));
  EXPECT_EQ(c.row(3), hit_row("GAMES.ZIP", false, "more about GAME"));
  // Only the second piece is a hit; the first, with LONGER.ZIP as its name, holds no GAME.
  EXPECT_EQ(c.row(6), " 1 Files Found Matching GAME");
}

// A page is full at a count of 18: 4 and 14 hits on the first, 1 and 17 hits on the second.
// Together that makes the 31 hits in the total after the N.
TEST(KeywordSearch, PagesAfterHitLinesAndNoStopsTheSearch) {
  door_bbs d;
  d.open_area(1, "Area One", files("HIT", 40, "a HIT"));
  d.open_area(2, "Area Two", files("TWO", 3, "a HIT as well"));
  harness::caller& c = d.start_in_area(1);
  search(c, "K", kKeywordPrompt, "hit");
  // The header counts 4, so the 14th hit brings the prompt.
  ASSERT_TRUE(c.wait_for(kPagePrompt));
  EXPECT_EQ(c.row(2), header_row(1, "Area One"));
  EXPECT_EQ(c.row(3), hit_row("HIT1.ZIP", false, "a HIT"));
  EXPECT_EQ(c.row(16), hit_row("HIT14.ZIP", false, "a HIT"));
  EXPECT_EQ(c.row(17), "");
  EXPECT_EQ(c.row(18), kPagePrompt);
  // Column 25 is the Y inside the brackets.
  EXPECT_EQ(c.at(18, 25).attribute, 0x0C);
  ASSERT_TRUE(c.press("\r"));
  // After a page the header stands again and counts 1: 17 hits to the next prompt.
  ASSERT_TRUE(c.wait_for("HIT31.ZIP"));
  ASSERT_TRUE(c.wait_for(kPagePrompt));
  EXPECT_EQ(c.row(2), header_row(1, "Area One"));
  EXPECT_EQ(c.row(3), hit_row("HIT15.ZIP", false, "a HIT"));
  EXPECT_EQ(c.row(19), hit_row("HIT31.ZIP", false, "a HIT"));
  EXPECT_EQ(c.row(21), kPagePrompt);
  c.clear_received();
  ASSERT_TRUE(c.press("N"));
  ASSERT_TRUE(c.wait_for("Files Found Matching"));
  // The answer was typed as a capital N but is shown as a small n.
  EXPECT_EQ(c.row(21), kPagePrompt + "n");
  EXPECT_EQ(c.row(22), "");
  // Only the hits listed before the stop are counted; the other nine of area 1 and all of area 2
  // are never reached.
  EXPECT_EQ(c.row(23), " 31 Files Found Matching HIT");
  EXPECT_EQ(c.received().find("HIT32"), std::string::npos);
  EXPECT_EQ(c.received().find("Area   2"), std::string::npos);
}

// Headers count without prompting, so the first hit past 17 lines prompts at once; and with
// area 1 not in use the screen is never cleared, the results follow the questions.
TEST(KeywordSearch, HeadersCountTowardsThePageAndOnlyAreaOneClears) {
  door_bbs d;
  // The names are stored from index 0, so area n stands at n - 1.
  set_text(d.rec.area_name[0], "AREA NOT IN USE");
  for (int n = 2; n <= 6; ++n) d.open_area(n, "Empty " + std::to_string(n), {"NONE.ZIP  no hit"});
  d.open_area(7, "Area Seven", {"FIRST.ZIP  a HIT", "SECOND.ZIP  a HIT"});
  harness::caller& c = d.start_in_area(7);
  search(c, "K", kKeywordPrompt, "hit");
  ASSERT_TRUE(c.wait_for(kPagePrompt));
  int r = row_of(c, "FIRST.ZIP");
  ASSERT_GT(r, 0);
  EXPECT_EQ(c.row(r - 1), header_row(7, "Area Seven"));
  // The prompt comes right after the first hit, with one blank row between, though area 7 has a
  // second hit to show.
  EXPECT_EQ(c.row(r + 2), kPagePrompt);
  ASSERT_TRUE(c.press("y"));
  ASSERT_TRUE(c.wait_for("Files Found Matching"));
  // Answering the prompt does clear the screen, so the header is back on row 2 with the remaining
  // hit below it.
  EXPECT_EQ(c.row(2), header_row(7, "Area Seven"));
  EXPECT_EQ(c.row(3), hit_row("SECOND.ZIP", false, "a HIT"));
  EXPECT_EQ(c.row(6), " 2 Files Found Matching HIT");
  ASSERT_TRUE(c.press("x"));
  ASSERT_TRUE(c.wait_for(kMenu));

  // Two areas only: everything fits below the questions, which stay on the screen.
  d.write_listing(7, {"FIRST.ZIP  a HIT"});
  for (int n = 3; n <= 6; ++n) set_text(d.rec.area_name[n - 1], "AREA NOT IN USE");
  // Ends the first call before the door is started again with the changed areas.
  d.caller.reset();
  harness::caller& again = d.start_in_area(7);
  search(again, "K", kKeywordPrompt, "hit");
  ASSERT_TRUE(again.wait_for("Files Found Matching"));
  int q = row_of(again, "Do You Want To Search For HIT [Y/n]");
  ASSERT_GT(q, 0);
  // The prompt keeps the keyword as it was typed, while the question two rows below shows it in
  // capitals.
  EXPECT_EQ(again.row(q - 2), "  Key Word To Search For: hit");
  EXPECT_EQ(again.row(q + 1), header_row(2, "Empty 2"));
  EXPECT_EQ(again.row(q + 3), header_row(7, "Area Seven"));
  EXPECT_EQ(again.row(q + 4), hit_row("FIRST.ZIP", false, "a HIT"));
}

// ---- F ----

std::vector<std::string> mask_listing() {
  // Six of these lines carry a name the search may find. The line that begins with a blank and the
  // one that begins with DEL do not count, though both contain GAME.
  return {"MYGAME.ZIP  a game",    "GAME.EXE",  // a name alone
          "game.com  lower case",  "README  no extension",
          " GAMES.ZIP  continuation line", "OTHER.ARJ  GAME in the description only",
          "\x7FGAME.BIN  begins with DEL", "G.ZIP  one letter"};
}

TEST(MaskSearch, SearchTextsFromMasksAndNamesOnly) {
  door_bbs d;
  d.open_area(1, "Area One", mask_listing());
  d.open_area(2, "Area Two", {"ONLYTWO.ZIP  in area two"});
  harness::caller& c = d.start_in_area(1);
  // The text looked for is what remains after the leading stars, up to the next star: "G*.ZIP"
  // leaves only G, so GAME.EXE matches although it is no ZIP, and "**ME.E*" leaves ME.E. It may
  // stand anywhere in the name. "*.*" leaves a dot, which README lacks.
  struct {
    const char* mask;
    const char* shown;
    std::vector<std::string> names;
  } cases[] = {
      {"game", "GAME", {"MYGAME.ZIP", "GAME.EXE", "GAME.COM"}},
      {"*.ZIP", ".ZIP", {"MYGAME.ZIP", "G.ZIP"}},
      {"*.*", ".", {"MYGAME.ZIP", "GAME.EXE", "GAME.COM", "OTHER.ARJ", "G.ZIP"}},
      {"G*.ZIP", "G", {"MYGAME.ZIP", "GAME.EXE", "GAME.COM", "G.ZIP"}},
      {"**ME.E*", "ME.E", {"GAME.EXE"}},
  };
  // The cases share one call, so each must end back at the menu before the next begins.
  for (auto& k : cases) {
    SCOPED_TRACE(k.mask);
    search(c, "F", kMaskPrompt, k.mask);
    ASSERT_TRUE(c.wait_for("Files Found Matching"));
    for (std::size_t i = 0; i < k.names.size(); ++i)
      EXPECT_EQ(c.row(static_cast<int>(i) + 2), " " + k.names[i]);
    int n = static_cast<int>(k.names.size());
    EXPECT_EQ(c.row(n + 2), "");
    EXPECT_EQ(c.row(n + 3), " " + std::to_string(n) + " Files Found Matching " + k.shown);
    EXPECT_EQ(c.row(n + 4), kAnyKey);
    EXPECT_EQ(c.at(2, 2).attribute, 0x0E);
    ASSERT_TRUE(c.press("x"));
    ASSERT_TRUE(c.wait_for(kMenu));
  }

  // The name exists in area 2 only: unlike the keyword search, this one stays in the current area.
  search(c, "f", kMaskPrompt, "onlytwo");
  ASSERT_TRUE(c.wait_for("Not Found"));
  int r = row_of(c, "Not Found");
  EXPECT_EQ(c.row(r), " ONLYTWO File Name Was Not Found On Tape File List!");
  EXPECT_EQ(c.row(r + 1), kAnyKey);
  ASSERT_TRUE(c.press("x"));
  ASSERT_TRUE(c.wait_for(kMenu));
}

TEST(MaskSearch, TheQuestionAndTheScreenBeforeIt) {
  door_bbs d;
  d.open_area(12, "Area Twelve", mask_listing());
  harness::caller& c = d.start_in_area(12);
  ASSERT_TRUE(c.press("F"));
  ASSERT_TRUE(c.wait_for(kMaskPrompt));
  EXPECT_EQ(c.row(2), "Fuzzy File Name Search, Wild Cards (*.*) Optional");
  EXPECT_EQ(c.row(4), "Area  12. Area Twelve");
  EXPECT_EQ(c.row(6), "File Name To Search For:");
  // Column 37 is the first star inside the brackets.
  EXPECT_EQ(c.at(2, 37).attribute, 0x0C);
  ASSERT_TRUE(c.press("*.zip\r"));
  // The question repeats the mask with its star; only the result line shows the shortened text.
  ASSERT_TRUE(c.wait_for("Do You Want To Search For *.ZIP [Y/n]"));
  c.clear_received();
  ASSERT_TRUE(c.press("qn"));
  ASSERT_TRUE(c.wait_for_bytes("CURRENT FILE AREA: "));
  EXPECT_EQ(c.received().find("Found"), std::string::npos);
  EXPECT_EQ(c.received().find("MYGAME"), std::string::npos);
}

// Without a header 18 names fit, on rows 2 to 19, and the key prompt follows on row 20. The
// nineteenth starts a new screen, but the total covers both.
TEST(MaskSearch, NineteenHitsPageAfterTheEighteenth) {
  door_bbs d;
  d.open_area(1, "Area One", files("FILE", 19, "numbered"));
  harness::caller& c = d.start_in_area(1);
  search(c, "F", kMaskPrompt, "file");
  ASSERT_TRUE(c.wait_for(kAnyKey));
  EXPECT_EQ(c.row(2), " FILE1.ZIP");
  EXPECT_EQ(c.row(19), " FILE18.ZIP");
  EXPECT_EQ(c.row(20), kAnyKey);
  EXPECT_EQ(c.screen().find("FILE19"), std::string::npos);
  ASSERT_TRUE(c.press("x"));
  ASSERT_TRUE(c.wait_for("Files Found Matching"));
  EXPECT_EQ(c.row(2), " FILE19.ZIP");
  EXPECT_EQ(c.row(4), " 19 Files Found Matching FILE");
}

// No text to look for is left by an empty mask or one of "*" only: every name is found.
TEST(MaskSearch, EmptyOrStarOnlyMaskFindsEveryName) {
  door_bbs d;
  d.open_area(1, "Area One", mask_listing());
  d.open_area(2, "Area Two", {" only comments here"});
  harness::caller& c = d.start_in_area(1);
  for (const char* mask : {"", "*", "***"}) {
    SCOPED_TRACE(mask);
    search(c, "F", kMaskPrompt, mask);
    ASSERT_TRUE(c.wait_for("Files Found Matching"));
    EXPECT_EQ(c.row(2), " MYGAME.ZIP");
    EXPECT_EQ(c.row(5), " README");
    EXPECT_EQ(c.row(7), " G.ZIP");
    // With no text left the result line shows a star in its place, even for the empty mask.
    EXPECT_EQ(c.row(9), " 6 Files Found Matching *");
    ASSERT_TRUE(c.press("x"));
    ASSERT_TRUE(c.wait_for(kMenu));
  }
  ASSERT_TRUE(c.press("C"));
  ASSERT_TRUE(c.wait_for("CHOOSE AREA:"));
  ASSERT_TRUE(c.press("2\r"));
  ASSERT_TRUE(c.wait_for("CURRENT FILE AREA: Area Two"));
  // A listing of comment lines only has no names, so even a star finds nothing.
  search(c, "F", kMaskPrompt, "*");
  ASSERT_TRUE(c.wait_for("Not Found"));
  EXPECT_EQ(c.row(row_of(c, "Not Found")), " * File Name Was Not Found On Tape File List!");
}

}  // namespace
