// Queueing by typed name and the maintenance of both queues, through the caller harness.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "door_fixture.h"

namespace {

using door_test::door_bbs;
using door_test::u;

const std::string kFull = u("\xFE");
const std::string kNamePrompt = "File Name From This Area To Add To Que:";
const std::string kDNamePrompt = "File Name From This Area To Add To Down Load Que:";

std::string upper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// A screen's rows, as screen() joins them.
std::vector<std::string> lines_of(const std::string& screen) {
  std::vector<std::string> rows;
  std::istringstream in(screen);
  for (std::string row; std::getline(in, row);) rows.push_back(row);
  return rows;
}

std::vector<std::string> listing() {
  return {"GAME.ZIP  Space shooter", "TETRIS.ZIP  Falling blocks", " HIDDEN.ZIP  a continuation line",
          "ONE.ZIP  first file", "TWO.ZIP  second file", "THREE.ZIP  third file", "FOUR.ZIP  fourth file",
          "SOLO.ZIP"};
}

struct queue_door {
  door_bbs d;
  harness::caller* c = nullptr;
  queue_door() {
    d.open_area(1, "Area One", listing());
    d.restored(1, "TETRIS.ZIP");
    d.restored(1, "ONE.ZIP");
    d.restored(1, "TWO.ZIP");
    d.restored(1, "THREE.ZIP");
    c = &d.start_in_area(1);
  }
  // At the menu: a letter that asks for a name, and its prompt.
  void ask(const char* key, const char* prompt) {
    ASSERT_TRUE(c->press(key));
    ASSERT_TRUE(c->wait_for(prompt)) << c->screen();
  }
  // At a name prompt: types the name and waits for the text that answers it.
  void name(const std::string& typed, const std::string& answer) {
    c->clear_received();
    ASSERT_TRUE(c->press(typed + "\r"));
    ASSERT_TRUE(c->wait_for(answer)) << typed;
  }
  void back_to_menu() { ASSERT_TRUE(c->wait_for("CURRENT FILE AREA:")); }
  // Shows a queue (S or V) and returns its screen.
  std::string show(const char* key) {
    EXPECT_TRUE(c->press(key));
    EXPECT_TRUE(c->wait_for("Following File(s)."));
    EXPECT_TRUE(c->wait_for("Any Key To Continue"));
    std::string s = c->screen();
    EXPECT_TRUE(c->press("x"));
    back_to_menu();
    return s;
  }
};

// Queueing by typed name into either queue (A, the restore queue; I, the download queue):
// the same script over each, one row a queue with its letters and the texts in which the
// twins differ. Names are found in any case; a name the listing lacks (or has only on a
// continuation line) and a file of the other queue's kind (on disk for a restore, on tape
// only for a download) are refused; the question after each takes Y, y and Enter and
// ignores other keys, N goes back to the menu; the third file fills the queue, and a full
// queue refuses.
struct by_name_row {
  const char* what;
  const char* key;              // menu letter
  const char* prompt;
  const char* add_prompt;       // the name prompt's last words
  const char* first;            // a file it takes, typed in another case
  const char* first_added;
  const char* another;          // the question after a file is added
  const char* another_refused;  // and after one is refused
  const char* refused;          // a file of the other queue's kind, typed
  const char* refused_says;
  const char* second;
  const char* third;            // fills it: said with "full" beside the screen's third_added
  const char* third_added;
  const char* full;
  const char* full_refused;     // typed at the full queue
  const char* show;             // menu letter
  const char* shown[3];         // the files as the show lists them
};

const by_name_row kByName[] = {
    {"restore queue", "a", kNamePrompt.c_str(), "Add To Que: ", "game.zip", "GAME.ZIP Has Been Added To The Restore Que.",
     "Do You Want To Add Another File To The Restore Que [Y/n]", "Do You Want To Add Another File To Que [Y/n]",
     "Tetris.Zip", "TETRIS.ZIP Is Already In The Restored Area And Ready For Download!", "four.zip",
     "GAME.ZIP", "GAME.ZIP Has Been Added To Restore Que.", "Que Is Full, Files Must Be Restored!", "four.zip", "s",
     {"GAME.ZIP", "FOUR.ZIP", "GAME.ZIP"}},
    {"download queue", "i", kDNamePrompt.c_str(), "Add To Down Load Que: ", "tetris.zip",
     "TETRIS.ZIP Has Been Added To The Down Load Que.", "Do You Want To Add Another File To The Down Load Que [Y/n]",
     "Do You Want To Add Another File To Down Load Que [Y/n]", "game.zip",
     "GAME.ZIP Has Not Been Restored To The Hard Disk Yet!", "one.zip", "two.zip",
     "TWO.ZIP Has Been Added To Down Load Que.", "Que Is Full, Files Must Be Down Loaded!", "three.zip", "v",
     {"TETRIS.ZIP", "ONE.ZIP", "TWO.ZIP"}},
};

TEST(QueueByName, EachQueueFindsRefusesAndFillsWithItsOwnTexts) {
  for (const by_name_row& r : kByName) {
    SCOPED_TRACE(r.what);
    queue_door q;
    harness::caller& c = *q.c;
    ASSERT_NO_FATAL_FAILURE(q.ask(r.key, r.prompt));
    EXPECT_EQ(c.row(2), "Hit [ENTER] At The Prompt To Quit.");
    q.name(r.first, r.first_added);
    ASSERT_TRUE(c.wait_for(r.another));
    ASSERT_TRUE(c.press("xq"));  // ignored; the question throws nothing away, so Enter may follow at once
    c.type("\r");
    ASSERT_TRUE(c.wait_for_bytes(r.add_prompt));
    q.name("nothere.zip", "NOTHERE.ZIP Was Not Found On Tape File List For This Area.");
    EXPECT_EQ(c.row(3), "NOTHERE.ZIP Was Not Found On Tape File List For This Area.");
    EXPECT_EQ(c.row(5), r.another_refused);
    c.clear_received();
    ASSERT_TRUE(c.press("Y"));
    ASSERT_TRUE(c.wait_for_bytes(r.add_prompt));
    q.name("hidden.zip", "HIDDEN.ZIP Was Not Found On Tape File List For This Area.");
    c.clear_received();
    ASSERT_TRUE(c.press("y"));
    ASSERT_TRUE(c.wait_for_bytes(r.add_prompt));
    q.name(r.refused, r.refused_says);
    ASSERT_TRUE(c.wait_for(r.another_refused));
    c.clear_received();
    ASSERT_TRUE(c.press("\r"));
    ASSERT_TRUE(c.wait_for_bytes(r.add_prompt));
    q.name(r.second, r.another);
    ASSERT_TRUE(c.press("n"));
    q.back_to_menu();

    ASSERT_NO_FATAL_FAILURE(q.ask(r.key, r.prompt));
    q.name(r.third, r.full);
    EXPECT_NE(c.screen().find(r.third_added), std::string::npos) << c.screen();
    ASSERT_TRUE(c.wait_for("Any Key To Continue[" + kFull + "]"));
    ASSERT_TRUE(c.press("x"));
    q.back_to_menu();
    ASSERT_NO_FATAL_FAILURE(q.ask(r.key, r.prompt));
    q.name(r.full_refused, r.full);
    EXPECT_EQ(c.screen().find(upper(r.full_refused) + " Has Been Added"), std::string::npos) << c.screen();
    ASSERT_TRUE(c.press("x"));
    q.back_to_menu();

    std::string s = q.show(r.show);
    std::vector<std::string> rows = lines_of(s);
    ASSERT_GE(rows.size(), 8u) << s;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(rows[3 + 2 * k], "File Name: " + std::string(r.shown[k])) << s;
    EXPECT_EQ(door_test::count_of(s, "File Name:"), 3u) << s;
    EXPECT_EQ(s.find(upper(r.refused)), std::string::npos) << s;
    EXPECT_EQ(s.find("Any Key"), s.rfind("Any Key")) << s;
  }
}

TEST(QueueByName, AnEmptyNameReturnsWithoutAMessage) {
  for (const by_name_row& r : kByName) {
    SCOPED_TRACE(r.what);
    queue_door q;
    harness::caller& c = *q.c;
    ASSERT_NO_FATAL_FAILURE(q.ask(r.key, r.prompt));
    c.clear_received();
    ASSERT_TRUE(c.press("\r"));
    q.back_to_menu();
    EXPECT_EQ(c.received().find("Was Not Found"), std::string::npos);
  }
}

// The two queues' show, edit and purge: the same script over each, one row a queue with
// its menu letters and the texts in which the twins differ.
struct maintenance_row {
  const char* what;
  const char* add;          // menu letter: queue by name
  const char* add_prompt;
  const char* another;      // the question after a file is added
  const char* full;         // said when the third fills it
  const char* names[3];     // three files this queue takes, as typed
  const char* shown[3];     // and as the door shows them
  const char* show;         // menu letters
  const char* edit;
  const char* purge;
  const char* files;        // the edit's heading with two or three files
  const char* one_file;     // and with one
  const char* removed;      // after the name of a file removed
  const char* empty;        // the edit of an empty queue
  const char* none;         // the purge of an empty queue
  const char* warning;      // row 3 of the purge's question
  const char* purged;
};

const maintenance_row kMaintenance[] = {
    {"restore queue", "a", "Add To Que: ", "Do You Want To Add Another File To The Restore Que",
     "Que Is Full, Files Must Be Restored!", {"game.zip", "four.zip", "solo.zip"}, {"GAME.ZIP", "FOUR.ZIP", "SOLO.ZIP"},
     "s", "e", "p", "The Following Files Are In The Restore Que", "The Following File Is In The Restore Que",
     " Has Been Removed Form The Que", "The Restore Que Is Empty!", "There Are No Files In The Restore Que!",
     " Warning! This Will Remove All Files From The Restore Que!", " The Restore Que Has Been Purged Of All Files"},
    {"download queue", "i", "Add To Down Load Que: ", "Do You Want To Add Another File To The Down Load Que",
     "Que Is Full, Files Must Be Down Loaded!", {"tetris.zip", "one.zip", "two.zip"},
     {"TETRIS.ZIP", "ONE.ZIP", "TWO.ZIP"}, "v", "z", "t", "The Following Files Are In The Down Load Que",
     "The Following File Is In The Down Load Que", " Has Been Removed From The Que", "The Down Load Que Is Empty!",
     "There Are No Files In The Down Load Que!", " Warning! This Will Remove All Files From Down Load Que!",
     " The Down Load Que Has Been Purged Of All Files"},
};

// At the menu: queues the row's first `count` files by name; back at the menu afterwards.
void fill(queue_door& q, const maintenance_row& r, std::size_t count) {
  harness::caller& c = *q.c;
  c.clear_received();
  ASSERT_TRUE(c.press(r.add));
  for (std::size_t i = 0; i < count; ++i) {
    ASSERT_TRUE(c.wait_for_bytes(r.add_prompt)) << c.screen();
    q.name(r.names[i], i == 2 ? r.full : r.another);
    c.clear_received();
    ASSERT_TRUE(c.press(i + 1 < count ? "y" : i == 2 ? "x" : "n"));
  }
  q.back_to_menu();
}

// From the menu: a letter, and the text that answers it.
void menu_key(harness::caller& c, const char* key, const std::string& answer) {
  ASSERT_TRUE(c.press(key));
  ASSERT_TRUE(c.wait_for(answer)) << c.screen();
}

TEST(QueueMaintenance, EachQueueIsEditedAndPurgedWithItsOwnLettersAndTexts) {
  for (const maintenance_row& r : kMaintenance) {
    SCOPED_TRACE(r.what);
    queue_door q;
    harness::caller& c = *q.c;
    const std::string name1 = r.shown[0], name2 = r.shown[1], name3 = r.shown[2];

    // Empty: both say so, and a key goes back.
    menu_key(c, r.edit, r.empty);
    ASSERT_TRUE(c.press("x"));
    q.back_to_menu();
    menu_key(c, r.purge, r.none);
    ASSERT_TRUE(c.press("x"));
    q.back_to_menu();

    // Three files: the middle one removed, the last moves down; a number past the end does
    // nothing, Q leaves.
    fill(q, r, 3);
    menu_key(c, r.edit, "Type Number Of File To Remove From Que Or Q To Quit");
    EXPECT_EQ(c.row(2), r.files);
    EXPECT_EQ(c.row(4), "File Number 1: " + name1);
    EXPECT_EQ(c.row(6), "File Number 2: " + name2);
    EXPECT_EQ(c.row(8), "File Number 3: " + name3);
    menu_key(c, "2", name2 + r.removed);
    menu_key(c, "x", "File Number 2: " + name3);
    EXPECT_EQ(c.row(4), "File Number 1: " + name1);
    c.clear_received();
    ASSERT_TRUE(c.press("3"));  // not in use with two files
    ASSERT_TRUE(c.press("q"));
    q.back_to_menu();
    EXPECT_EQ(c.received().find("Removed"), std::string::npos);

    // Enter, n and N keep the queue.
    for (const char* keep : {"\r", "n", "N"}) {
      SCOPED_TRACE(keep[0] == '\r' ? "Enter" : keep);
      menu_key(c, r.purge, "Do You Want To Continue [N/y]");
      EXPECT_EQ(c.row(3), r.warning);
      ASSERT_TRUE(c.press(keep));
      q.back_to_menu();
    }
    std::string s = q.show(r.show);
    EXPECT_NE(s.find("File Name: " + name1), std::string::npos) << s;
    EXPECT_NE(s.find("File Name: " + name3), std::string::npos) << s;

    // One file left: Enter and N keep it, Y removes it and the queue is empty.
    menu_key(c, r.edit, "Type Number Of File To Remove From Que Or Q To Quit");
    menu_key(c, "1", name1 + r.removed);
    menu_key(c, "x", "Remove " + name3 + " From The Que [N/y]");
    EXPECT_EQ(c.row(2), r.one_file);
    EXPECT_EQ(c.row(4), "File Name: " + name3);
    ASSERT_TRUE(c.press("\r"));
    q.back_to_menu();
    menu_key(c, r.edit, "Remove " + name3 + " From The Que [N/y]");
    ASSERT_TRUE(c.press("N"));
    q.back_to_menu();
    menu_key(c, r.edit, "Remove " + name3 + " From The Que [N/y]");
    menu_key(c, "Y", name3 + r.removed);
    menu_key(c, "x", r.empty);
    ASSERT_TRUE(c.press("x"));
    q.back_to_menu();

    // Y purges the queue.
    fill(q, r, 2);
    menu_key(c, r.purge, "Do You Want To Continue [N/y]");
    menu_key(c, "y", r.purged);
    ASSERT_TRUE(c.press("x"));
    q.back_to_menu();
    EXPECT_EQ(q.show(r.show).find("File Name:"), std::string::npos);
  }
}

}  // namespace
