// The listing browser and tagging from it, both browses, through the caller harness.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "door_fixture.h"

namespace {

using door_test::door_bbs;
using door_test::u;

// Strips blanks only, and an empty string comes back empty. The screen rows compared here carry no
// trailing blanks, so an expected row must lose its padding too.
std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Gives exactly width characters: longer text is cut, shorter text filled with blanks. With width
// 12, "TETRIS.ZIP" gains two blanks.
std::string pad(const std::string& s, std::size_t width) {
  std::string out = s.substr(0, width);
  out.resize(width, ' ');
  return out;
}

// In code page 437 byte 0xB3 is the vertical line and 0xFE the small square.
const std::string kBar = u("\xB3");
const std::string kFull = u("\xFE");

// The columns are fixed: letter in 1, name in 3 to 14, bars in 15 and 20, DISK or TAPE in 16 to
// 19, description from 22 to at most 79. The attribute checks below rely on these positions.
std::string restore_row(char letter, const std::string& name, bool disk, const std::string& desc) {
  return rtrim(std::string(1, letter) + " " + pad(name, 12) + kBar + (disk ? "DISK" : "TAPE") + kBar + " " +
               pad(desc, 58));
}

// The size is put in as given, so it must be five characters wide already, such as " TAPE" or "
// 12k". It fills columns 16 to 20, which moves the description to column 23, one further right
// than in the restore browse.
std::string download_row(char letter, const std::string& name, const std::string& size, const std::string& desc) {
  return rtrim(std::string(1, letter) + " " + pad(name, 12) + kBar + size + kBar + " " + pad(desc, 53));
}

// These 74 characters overrun both browses. Cut to 58 the text ends in "the browse" and a blank,
// which rtrim takes off; cut to 53 it ends in "the br".
const std::string kLongDesc = "A description that runs on well past the width the browse gives it, surely";

// One line for each kind the browser treats differently: a lower-case name, a size and date ahead
// of the text, a one-word description, a continuation that starts with a blank, a "~" that ends
// the shown text, and a description too long for the row.
std::vector<std::string> sample_listing() {
  return {"game.zip  Space shooter",
          "TETRIS.ZIP  45120  03-02-91  Falling blocks",
          "SOLO.ZIP  oneword",
          " continuation of a description",
          "CUT.ZIP  Before the~after it",
          "LONG.ZIP " + kLongDesc};
}

// The tag prompt throws away keys typed ahead each time before it waits: a key goes once the
// door waits at it, and the answer is waited for.
bool press_for(harness::caller& c, const std::string& key, const std::string& answer) {
  // Must come before the key: an answer still held from an earlier key, such as the first of two
  // "Was Added" messages, would otherwise end the wait at once.
  c.clear_received();
  return c.press(key) && c.wait_for_bytes(answer);
}

// The first prompt ends a browse, the second comes after a page of twenty lines, and T at either
// one leads to the third.
const std::string kEndPrompt = "[ENTER] To Continue Or [T]ag Files";
const std::string kPagePrompt = "Continue Listing [Y/n] Or [T]ag Files";
const std::string kTagPrompt = "Hit [ENTER] To Continue Listing Files Or Type Letter Of File To TAG :";

// Area One with its listing; the test puts files in its restore folder, then opens a browse.
struct browse_door {
  // Only sets up the area. The door is not started until open(), so a test can still change d, its
  // files or its settings in between.
  explicit browse_door(const std::vector<std::string>& listing) { d.open_area(1, "Area One", listing); }
  // Starts the door in area 1 and opens a browse (L or B) at the first prompt it shows.
  void open(const char* key = "L", const std::string& prompt = kEndPrompt) {
    // Set before the first check. A failed ASSERT leaves only this function, not the test that
    // called it, which is why the tests wrap open() in ASSERT_NO_FATAL_FAILURE.
    c = &d.start_in_area(1);
    ASSERT_TRUE(c->press(key));
    ASSERT_TRUE(c->wait_for(prompt)) << c->screen();
  }
  door_bbs d;
  // Null until open() has run. A test that starts the door through d itself must use the caller it
  // gets from there.
  harness::caller* c = nullptr;
};

TEST(ListingBrowser, RestoreBrowseShowsDiskAndTape) {
  browse_door b(sample_listing());
  b.d.restored(1, "TETRIS.ZIP", 12999);
  ASSERT_NO_FATAL_FAILURE(b.open());
  harness::caller& c = *b.c;
  EXPECT_EQ(c.row(1), "");
  EXPECT_EQ(c.row(2), restore_row('A', "GAME.ZIP", false, "Space shooter"));
  EXPECT_EQ(c.row(3), restore_row('B', "TETRIS.ZIP", true, "45120  03-02-91  Falling blocks"));
  EXPECT_EQ(c.row(4), " continuation of a description");
  // CUT.ZIP gets C although it is the fifth listing line: SOLO.ZIP with its one-word description
  // is not shown at all, and the continuation line takes a row but no letter. The text stops at
  // the "~".
  EXPECT_EQ(c.row(5), restore_row('C', "CUT.ZIP", false, "Before the"));
  EXPECT_EQ(c.row(6), restore_row('D', "LONG.ZIP", false, kLongDesc));
  EXPECT_EQ(c.row(23), kEndPrompt);
  EXPECT_EQ(c.at(2, 1).attribute, 0x0F);
  EXPECT_EQ(c.at(2, 3).attribute, 0x0E);
  EXPECT_EQ(c.at(2, 15).attribute, 0x08);
  // Column 16 is the first letter of TAPE or DISK, and the two words differ in colour: 0x0A on the
  // tape row, 0x0C on the disk row below.
  EXPECT_EQ(c.at(2, 16).attribute, 0x0A);
  EXPECT_EQ(c.at(3, 16).attribute, 0x0C);
  EXPECT_EQ(c.at(2, 22).attribute, 0x0B);
  EXPECT_EQ(c.at(4, 2).attribute, 0x0F);
  EXPECT_EQ(c.at(23, 1).attribute, 0x0C);
  EXPECT_EQ(c.at(23, 25).attribute, 0x0C);  // the T
  ASSERT_TRUE(c.press("\r"));
  ASSERT_TRUE(c.wait_for("CURRENT FILE AREA:"));
}

// A rest_path without its closing backslash is joined to the name as it stands, as queueing
// by name and the transfers join it: C:\R1 and TETRIS.ZIP name C:\R1TETRIS.ZIP.
TEST(ListingBrowser, RestorePathIsJoinedDirectlyToTheName) {
  browse_door b(sample_listing());
  set_text(b.d.rec.rest_path[0], "C:\\R1");
  // This copy lies inside the R1 folder, where the joined path C:\R1GAME.ZIP does not lead, so
  // GAME.ZIP must still show as TAPE.
  b.d.restored(1, "GAME.ZIP", 5000);
  b.d.bbs.write("drive_c/R1TETRIS.ZIP", std::string(12999, 'r'));
  ASSERT_NO_FATAL_FAILURE(b.open());
  harness::caller& c = *b.c;
  EXPECT_EQ(c.row(2), restore_row('A', "GAME.ZIP", false, "Space shooter"));
  EXPECT_EQ(c.row(3), restore_row('B', "TETRIS.ZIP", true, "45120  03-02-91  Falling blocks"));
  ASSERT_TRUE(c.press("\r"));
  ASSERT_TRUE(c.wait_for("CURRENT FILE AREA:"));
  // The download browse is opened in the same call to show that it joins the path the same way: it
  // finds the 12999 bytes and shows 12k.
  ASSERT_TRUE(c.press("B"));
  ASSERT_TRUE(c.wait_for(kEndPrompt));
  EXPECT_EQ(c.row(2), download_row('A', "GAME.ZIP", " TAPE", "Space shooter"));
  EXPECT_EQ(c.row(3), download_row('B', "TETRIS.ZIP", "  12k", "45120  03-02-91  Falling blocks"));
}

TEST(ListingBrowser, DownloadBrowseShowsSizesInThousands) {
  std::vector<std::string> listing = sample_listing();
  // These four follow LONG.ZIP, which has D, so they take E to H on rows 7 to 10.
  for (const char* n : {"EDGE.ZIP", "BIG.ZIP", "HUGE.ZIP", "GIANT.ZIP"}) listing.push_back(std::string(n) + "  very big");
  browse_door b(listing);
  b.d.restored(1, "TETRIS.ZIP", 12999);
  // Sizes are divided by powers of 1000 and cut, not rounded: 9,999,999 gives 9999k, 999,999,999
  // gives 999M and 12,000,000,000 gives 12G.
  const std::pair<const char*, std::uintmax_t> sizes[] = {
      {"EDGE.ZIP", 9'999'999}, {"BIG.ZIP", 65'536'000}, {"HUGE.ZIP", 999'999'999}, {"GIANT.ZIP", 12'000'000'000}};
  for (auto [name, size] : sizes) {
    b.d.restored(1, name, 0);
    // resize_file needs a file that exists, hence the empty one first. Growing it this way avoids
    // writing gigabytes of data.
    std::filesystem::resize_file(b.d.bbs.path(std::string("drive_c/R1/") + name), size);
  }
  ASSERT_NO_FATAL_FAILURE(b.open("b"));
  harness::caller& c = *b.c;
  EXPECT_EQ(c.row(2), download_row('A', "GAME.ZIP", " TAPE", "Space shooter"));
  EXPECT_EQ(c.row(3), download_row('B', "TETRIS.ZIP", "  12k", "45120  03-02-91  Falling blocks"));
  EXPECT_EQ(c.row(6), download_row('D', "LONG.ZIP", " TAPE", kLongDesc));
  EXPECT_EQ(c.row(7), download_row('E', "EDGE.ZIP", "9999k", "very big"));
  // From 65,536,000 bytes on, the next unit keeps the column five wide.
  EXPECT_EQ(c.row(8), download_row('F', "BIG.ZIP", "  65M", "very big"));
  EXPECT_EQ(c.row(9), download_row('G', "HUGE.ZIP", " 999M", "very big"));
  EXPECT_EQ(c.row(10), download_row('H', "GIANT.ZIP", "  12G", "very big"));
  EXPECT_EQ(c.at(2, 17).attribute, 0x0C);
  // In "  12k" the digits start at column 18 and the unit stands in column 20, in a colour of its
  // own.
  EXPECT_EQ(c.at(3, 18).attribute, 0x0D);
  EXPECT_EQ(c.at(3, 20).attribute, 0x05);
}

TEST(ListingBrowser, AllCommentListingPagesTwentyLinesAndTagsNothing) {
  std::vector<std::string> listing;
  // The leading blank makes each of these a comment line, which fills a row but gets no letter.
  for (int i = 1; i <= 25; ++i) listing.push_back(" comment " + std::to_string(i));
  browse_door b(listing);
  ASSERT_NO_FATAL_FAILURE(b.open("L", kPagePrompt));
  harness::caller& c = *b.c;
  EXPECT_EQ(c.row(2), " comment 1");
  EXPECT_EQ(c.row(21), " comment 20");
  EXPECT_EQ(c.row(23), kPagePrompt);
  // The prompt is 37 characters long, so 13 blanks leave the cursor at column 51.
  EXPECT_EQ(c.cursor(), std::make_pair(23, 51));  // 13 blanks after a comment line
  EXPECT_EQ(c.at(23, 19).attribute, 0x0A);
  ASSERT_TRUE(c.press("t"));
  ASSERT_TRUE(c.wait_for(kTagPrompt));
  c.clear_received();
  ASSERT_TRUE(c.press("a"));
  // Enter at the tag prompt goes on with the listing, since the page prompt was not answered with
  // N.
  ASSERT_TRUE(press_for(c, "\r", " comment 25"));
  EXPECT_EQ(c.row(2), " comment 21");
  ASSERT_TRUE(c.wait_for(kEndPrompt));
  EXPECT_EQ(c.received().find("Was Added"), std::string::npos);
  ASSERT_TRUE(c.press("y"));
  ASSERT_TRUE(c.wait_for("CURRENT FILE AREA:"));
  // The restore queue itself must be empty: A had no entry to stand for on a page of comments.
  ASSERT_TRUE(c.press("s"));
  ASSERT_TRUE(c.wait_for("Any Key To Continue"));
  EXPECT_EQ(c.screen().find("File Name:"), std::string::npos);
}

// Names count from 1 and descriptions have several words, so each line becomes a lettered entry:
// the second is FILE2.ZIP under B.
std::vector<std::string> numbered_files(int count) {
  std::vector<std::string> l;
  for (int i = 1; i <= count; ++i) l.push_back("FILE" + std::to_string(i) + ".ZIP  file number " + std::to_string(i));
  return l;
}

TEST(ListingBrowser, TwentyFileLinesUseAToTAndThePageGoesOn) {
  browse_door b(numbered_files(21));
  ASSERT_NO_FATAL_FAILURE(b.open("L", kPagePrompt));
  harness::caller& c = *b.c;
  EXPECT_EQ(c.row(2), restore_row('A', "FILE1.ZIP", false, "file number 1"));
  EXPECT_EQ(c.row(21), restore_row('T', "FILE20.ZIP", false, "file number 20"));
  EXPECT_EQ(c.cursor(), std::make_pair(23, 52));  // 14 blanks after a file line
  ASSERT_TRUE(c.press("\r"));
  ASSERT_TRUE(c.wait_for(kEndPrompt));
  // Letters start again at A on each page, so the twenty-first file is A, not U.
  EXPECT_EQ(c.row(2), restore_row('A', "FILE21.ZIP", false, "file number 21"));
}

TEST(ListingBrowser, ExactlyTwentyLinesPromptThenEndOnAClearedPage) {
  browse_door b(numbered_files(20));
  ASSERT_NO_FATAL_FAILURE(b.open("L", kPagePrompt));
  harness::caller& c = *b.c;
  // The page prompt comes after the twentieth line even though nothing follows it, so going on
  // leads to an empty page with the end prompt.
  ASSERT_TRUE(c.press("y"));
  ASSERT_TRUE(c.wait_for(kEndPrompt));
  EXPECT_EQ(c.row(2), "");
  // The search is case-sensitive, so "Files" in the prompt does not match; only a leftover file
  // row would.
  EXPECT_EQ(c.screen().find("FILE"), std::string::npos);
}

TEST(ListingBrowser, NoAtThePagePromptStillOffersTaggingOfThatPage) {
  browse_door b(numbered_files(25));
  ASSERT_NO_FATAL_FAILURE(b.open("L", kPagePrompt));
  harness::caller& c = *b.c;
  ASSERT_TRUE(c.press("n"));
  ASSERT_TRUE(c.wait_for(kEndPrompt));
  // N does not clear the page, so its letters still stand for the rows on screen when T is pressed
  // next.
  EXPECT_EQ(c.row(21), restore_row('T', "FILE20.ZIP", false, "file number 20"));
  ASSERT_TRUE(c.press("T"));
  ASSERT_TRUE(c.wait_for(kTagPrompt));
  ASSERT_TRUE(press_for(c, "t", "Was Added To Restore Que"));
  EXPECT_EQ(c.row(23), "FILE20.ZIP   Was Added To Restore Que, Any Key To Continue [" + kFull + "]");
  ASSERT_TRUE(c.press("x"));
  // After N, Enter at the tag prompt leads to the menu and not to the five files left.
  ASSERT_TRUE(press_for(c, "\r", "CURRENT FILE AREA: "));
  ASSERT_TRUE(c.press("S"));
  ASSERT_TRUE(c.wait_for("File Name: FILE20.ZIP"));
}

TEST(Tagging, LettersPastTheLastEntryDoNothing) {
  browse_door b(numbered_files(5));
  harness::caller& c = b.d.start_in_area(1);
  // Five files use A to E. F is the first letter past them, while V and Z lie beyond the twenty a
  // full page can use.
  for (const char* past : {"f", "V", "z"}) {
    SCOPED_TRACE(past);
    ASSERT_TRUE(c.press("L"));
    ASSERT_TRUE(c.wait_for(kEndPrompt));
    ASSERT_TRUE(c.press("t"));
    ASSERT_TRUE(c.wait_for(kTagPrompt));
    c.clear_received();
    ASSERT_TRUE(c.press(past));
    ASSERT_TRUE(press_for(c, "\r", "CURRENT FILE AREA: "));
    EXPECT_EQ(c.received().find("Was Added"), std::string::npos);
  }
  ASSERT_TRUE(c.press("S"));
  ASSERT_TRUE(c.wait_for("Any Key To Continue"));
  EXPECT_EQ(c.screen().find("File Name:"), std::string::npos);
}

TEST(Tagging, TheSameLetterTwiceQueuesTwice) {
  browse_door b(numbered_files(5));
  ASSERT_NO_FATAL_FAILURE(b.open());
  harness::caller& c = *b.c;
  ASSERT_TRUE(c.press("t"));
  ASSERT_TRUE(c.wait_for(kTagPrompt));
  ASSERT_TRUE(press_for(c, "b", "Was Added To Restore Que"));
  EXPECT_EQ(c.row(23), "FILE2.ZIP    Was Added To Restore Que, Any Key To Continue [" + kFull + "]");
  ASSERT_TRUE(c.press("x"));
  ASSERT_TRUE(press_for(c, "B", "Was Added To Restore Que"));
  ASSERT_TRUE(c.press("x"));
  ASSERT_TRUE(press_for(c, "\r", "CURRENT FILE AREA: "));
  ASSERT_TRUE(c.press("S"));
  ASSERT_TRUE(c.wait_for("Any Key To Continue"));
  // Queue entries stand two rows apart from row 4, so with two of them the closing prompt is on
  // row 8. A duplicate dropped by the door would move it up.
  EXPECT_EQ(c.row(4), "File Name: FILE2.ZIP");
  EXPECT_EQ(c.row(6), "File Name: FILE2.ZIP");
  EXPECT_EQ(c.row(8), "Any Key To Continue [" + kFull + "]");
}

TEST(Tagging, TheThirdTagClosesThePromptAndTheNextOpeningIsFull) {
  browse_door b(numbered_files(5));
  ASSERT_NO_FATAL_FAILURE(b.open());
  harness::caller& c = *b.c;
  ASSERT_TRUE(c.press("T"));
  // The restore queue holds three files. A, C and E queue FILE1, FILE3 and FILE5, and the third
  // one fills it.
  for (const char* k : {"a", "c", "e"}) {
    ASSERT_TRUE(c.wait_for(kTagPrompt));
    ASSERT_TRUE(press_for(c, k, "Was Added To Restore Que"));
    ASSERT_TRUE(c.press("x"));
  }
  // No Enter: the prompt closed by itself.
  ASSERT_TRUE(c.wait_for("CURRENT FILE AREA:"));
  ASSERT_TRUE(c.press("l"));
  ASSERT_TRUE(c.wait_for(kEndPrompt));
  // With a full queue T brings the message in place of the tag prompt, and a key then leads back
  // to the menu.
  ASSERT_TRUE(c.press("t"));
  ASSERT_TRUE(c.wait_for("File Que Is Full!"));
  EXPECT_EQ(c.row(23), "File Que Is Full!  Files Must Be Restored!  Any Key To Continue [" + kFull + "]");
  EXPECT_EQ(c.at(23, 1).attribute, 0x0C);
  ASSERT_TRUE(c.press("x"));
  ASSERT_TRUE(c.wait_for("CURRENT FILE AREA:"));
  ASSERT_TRUE(c.press("s"));
  // Waits for the last entry, so the two rows above it are already drawn when they are read.
  ASSERT_TRUE(c.wait_for("File Name: FILE5.ZIP"));
  EXPECT_EQ(c.row(4), "File Name: FILE1.ZIP");
  EXPECT_EQ(c.row(6), "File Name: FILE3.ZIP");
}

// Keys typed ahead of the tag prompt's clear were lost, so a test typed each until the door
// answered, and a retyped key could answer the next prompt: each key now goes once, when
// the door waits for it, on every line a door is called on.
TEST(Tagging, EachKeyPressedOnceIsTakenOnEveryLine) {
  const struct {
    const char* what;
    harness::line_kind line;
    bool local;
  } lines[] = {{"socket", harness::line_kind::socket, false},
               {"pty", harness::line_kind::pty, false},
               {"pipes", harness::line_kind::pipes, false},
               {"tcp", harness::line_kind::tcp, false},
               {"local console", harness::line_kind::pty, true}};
  for (const auto& l : lines) {
    SCOPED_TRACE(l.what);
    // A new door for each line, so its queue starts empty and rows 4 and 6 hold this round's keys
    // only.
    browse_door b(numbered_files(5));
    b.d.line = l.line;
    b.d.who.local = l.local;
    // Under the POSIX locale rules an empty LC_ALL or LC_CTYPE counts as unset, so LANG=C decides
    // whatever locale the test runs in.
    if (l.local) b.d.env.insert(b.d.env.end(), {"LANG=C", "LC_ALL=", "LC_CTYPE="});  // code page 437 on the terminal
    ASSERT_NO_FATAL_FAILURE(b.open());
    harness::caller& c = *b.c;
    ASSERT_TRUE(c.press("t"));
    // Two different letters tell a lost key from a doubled one: a lost key brings no answer, and a
    // B taken twice would put FILE2.ZIP on row 6 as well.
    for (const char* k : {"b", "e"}) {
      ASSERT_TRUE(press_for(c, k, "Was Added To Restore Que")) << c.screen();
      ASSERT_TRUE(c.press("x"));
    }
    ASSERT_TRUE(press_for(c, "\r", "CURRENT FILE AREA: ")) << c.screen();
    ASSERT_TRUE(c.press("S"));
    ASSERT_TRUE(c.wait_for("Any Key To Continue")) << c.screen();
    EXPECT_EQ(c.row(4), "File Name: FILE2.ZIP");
    EXPECT_EQ(c.row(6), "File Name: FILE5.ZIP");
  }
}

TEST(Tagging, DiskIsRefusedInTheRestoreBrowseAndTapeInTheDownloadBrowse) {
  browse_door b(sample_listing());
  b.d.restored(1, "TETRIS.ZIP", 12999);
  ASSERT_NO_FATAL_FAILURE(b.open());
  harness::caller& c = *b.c;
  ASSERT_TRUE(c.press("t"));
  ASSERT_TRUE(c.wait_for(kTagPrompt));
  // The same file is refused here and accepted in the download browse below: being on disk rules
  // out a restore and is what a download needs.
  ASSERT_TRUE(press_for(c, "b", "Is Already In The Restored Area!"));
  EXPECT_EQ(c.row(23), "TETRIS.ZIP   Is Already In The Restored Area!  Any Key To Continue [" + kFull + "]");
  ASSERT_TRUE(c.press("x"));
  ASSERT_TRUE(press_for(c, "\r", "CURRENT FILE AREA: "));

  ASSERT_TRUE(c.press("B"));
  ASSERT_TRUE(c.wait_for(kEndPrompt));
  ASSERT_TRUE(c.press("T"));
  ASSERT_TRUE(c.wait_for(kTagPrompt));
  ASSERT_TRUE(press_for(c, "a", "Isn't Restored To The Hard Drive Yet!"));
  EXPECT_EQ(c.row(23), "GAME.ZIP     Isn't Restored To The Hard Drive Yet!  Any Key To Continue [" + kFull + "]");
  ASSERT_TRUE(c.press("x"));
  // A refusal leaves the tag prompt open, so B can follow without another T.
  ASSERT_TRUE(press_for(c, "b", "Was Added To Down Load Que"));
  EXPECT_EQ(c.row(23), "TETRIS.ZIP   Was Added To Down Load Que, Any Key To Continue [" + kFull + "]");
  ASSERT_TRUE(c.press("x"));
  ASSERT_TRUE(press_for(c, "\r", "CURRENT FILE AREA: "));
  ASSERT_TRUE(c.press("V"));
  ASSERT_TRUE(c.wait_for("File Name: TETRIS.ZIP"));
  ASSERT_TRUE(c.press("x"));
  ASSERT_TRUE(c.wait_for("CURRENT FILE AREA:"));
  // The two queues are separate: V has shown TETRIS.ZIP in the download queue, and the restore
  // queue must still be empty.
  ASSERT_TRUE(c.press("S"));
  ASSERT_TRUE(c.wait_for("Any Key To Continue"));
  EXPECT_EQ(c.screen().find("File Name:"), std::string::npos);
}

TEST(ListingBrowser, MissingListingReturnsToTheMenuAtOnce) {
  door_bbs d;
  d.open_area(1, "Area One");
  d.bbs.write("drive_c/L1/FILES.BBS", "");
  // Writing the file and then removing it leaves its folder in place, so only the listing itself
  // is missing.
  std::filesystem::remove(d.bbs.path("drive_c/L1/FILES.BBS"));
  harness::caller& c = d.start_in_area(1);
  // The menu is already on screen from the start of the call. Without this its old prompt would
  // satisfy the wait before the door had answered L.
  c.clear_received();
  ASSERT_TRUE(c.press("L"));
  ASSERT_TRUE(c.wait_for_bytes("CURRENT FILE AREA: "));
  EXPECT_EQ(c.received().find("[ENTER]"), std::string::npos);
}

}  // namespace
