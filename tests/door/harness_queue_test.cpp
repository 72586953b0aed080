// Queueing by typed name and the maintenance of both queues, through the caller harness.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door_fixture.h"

namespace {

using door_test::door_bbs;
using door_test::u;

const std::string kFull = u("\xFE");
const std::string kNamePrompt = "File Name From This Area To Add To Que:";
const std::string kDNamePrompt = "File Name From This Area To Add To Down Load Que:";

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

TEST(QueFiles, FoundInAnyCaseNotFoundAlreadyRestoredAndTheQuestionsKeys) {
  queue_door q;
  harness::caller& c = *q.c;
  ASSERT_TRUE(c.press("a"));
  ASSERT_TRUE(c.wait_for(kNamePrompt));
  EXPECT_EQ(c.row(2), "Hit [ENTER] At The Prompt To Quit.");
  q.name("game.zip", "GAME.ZIP Has Been Added To The Restore Que.");
  ASSERT_TRUE(c.wait_for("Do You Want To Add Another File To The Restore Que [Y/n]"));
  ASSERT_TRUE(c.press("xq"));  // ignored; the question throws nothing away, so Enter may follow at once
  c.type("\r");
  ASSERT_TRUE(c.wait_for_bytes("Add To Que: "));
  q.name("nothere.zip", "NOTHERE.ZIP Was Not Found On Tape File List For This Area.");
  EXPECT_EQ(c.row(3), "NOTHERE.ZIP Was Not Found On Tape File List For This Area.");
  EXPECT_EQ(c.row(5), "Do You Want To Add Another File To Que [Y/n]");
  c.clear_received();
  ASSERT_TRUE(c.press("Y"));
  ASSERT_TRUE(c.wait_for_bytes("Add To Que: "));
  q.name("hidden.zip", "HIDDEN.ZIP Was Not Found On Tape File List For This Area.");
  c.clear_received();
  ASSERT_TRUE(c.press("y"));
  ASSERT_TRUE(c.wait_for_bytes("Add To Que: "));
  q.name("Tetris.Zip", "TETRIS.ZIP Is Already In The Restored Area And Ready For Download!");
  ASSERT_TRUE(c.press("n"));
  q.back_to_menu();
  std::string s = q.show("S");
  EXPECT_NE(s.find("File Name: GAME.ZIP"), std::string::npos);
  EXPECT_EQ(s.find("TETRIS"), std::string::npos);
}

TEST(QueFiles, EmptyNameReturnsWithoutAMessage) {
  queue_door q;
  harness::caller& c = *q.c;
  ASSERT_TRUE(c.press("A"));
  ASSERT_TRUE(c.wait_for(kNamePrompt));
  c.clear_received();
  ASSERT_TRUE(c.press("\r"));
  q.back_to_menu();
  EXPECT_EQ(c.received().find("Was Not Found"), std::string::npos);
}

TEST(QueFiles, TheThirdFileFillsTheQueueAndAFullQueueRefuses) {
  queue_door q;
  harness::caller& c = *q.c;
  ASSERT_TRUE(c.press("A"));
  ASSERT_TRUE(c.wait_for(kNamePrompt));
  q.name("game.zip", "Do You Want To Add Another File To The Restore Que");
  ASSERT_TRUE(c.press("y"));
  ASSERT_TRUE(c.wait_for_bytes("Add To Que: "));
  q.name("four.zip", "Do You Want To Add Another File To The Restore Que");
  ASSERT_TRUE(c.press("Y"));
  ASSERT_TRUE(c.wait_for_bytes("Add To Que: "));
  q.name("GAME.ZIP", "Que Is Full, Files Must Be Restored!");
  EXPECT_NE(c.screen().find("GAME.ZIP Has Been Added To Restore Que."), std::string::npos);
  ASSERT_TRUE(c.wait_for("Any Key To Continue[" + kFull + "]"));
  ASSERT_TRUE(c.press("x"));
  q.back_to_menu();

  ASSERT_TRUE(c.press("a"));
  ASSERT_TRUE(c.wait_for(kNamePrompt));
  q.name("four.zip", "Que Is Full, Files Must Be Restored!");
  EXPECT_EQ(c.screen().find("FOUR.ZIP Has Been Added"), std::string::npos);
  ASSERT_TRUE(c.press("x"));
  q.back_to_menu();
  std::string s = q.show("s");
  EXPECT_NE(s.find("File Name: GAME.ZIP"), std::string::npos);
  EXPECT_NE(s.find("File Name: FOUR.ZIP"), std::string::npos);
  EXPECT_EQ(s.find("Any Key"), s.rfind("Any Key"));
}

TEST(DqueFiles, RestoredFilesAreQueuedOthersRefused) {
  queue_door q;
  harness::caller& c = *q.c;
  ASSERT_TRUE(c.press("i"));
  ASSERT_TRUE(c.wait_for(kDNamePrompt));
  q.name("game.zip", "GAME.ZIP Has Not Been Restored To The Hard Disk Yet!");
  ASSERT_TRUE(c.wait_for("Do You Want To Add Another File To Down Load Que [Y/n]"));
  c.clear_received();
  ASSERT_TRUE(c.press("\r"));
  ASSERT_TRUE(c.wait_for_bytes("Add To Down Load Que: "));
  q.name("missing.zip", "MISSING.ZIP Was Not Found On Tape File List For This Area.");
  c.clear_received();
  ASSERT_TRUE(c.press("y"));
  ASSERT_TRUE(c.wait_for_bytes("Add To Down Load Que: "));
  q.name("tetris.zip", "TETRIS.ZIP Has Been Added To The Down Load Que.");
  ASSERT_TRUE(c.wait_for("Do You Want To Add Another File To The Down Load Que [Y/n]"));
  ASSERT_TRUE(c.press("y"));
  ASSERT_TRUE(c.wait_for_bytes("Add To Down Load Que: "));
  q.name("one.zip", "Do You Want To Add Another File To The Down Load Que");
  ASSERT_TRUE(c.press("y"));
  ASSERT_TRUE(c.wait_for_bytes("Add To Down Load Que: "));
  q.name("two.zip", "Que Is Full, Files Must Be Down Loaded!");
  EXPECT_NE(c.screen().find("TWO.ZIP Has Been Added To Down Load Que."), std::string::npos);
  ASSERT_TRUE(c.press("x"));
  q.back_to_menu();
  ASSERT_TRUE(c.press("I"));
  ASSERT_TRUE(c.wait_for(kDNamePrompt));
  q.name("three.zip", "Que Is Full, Files Must Be Down Loaded!");
  ASSERT_TRUE(c.press("x"));
  q.back_to_menu();
  std::string s = q.show("V");
  EXPECT_NE(s.find("File Name: TETRIS.ZIP"), std::string::npos);
  EXPECT_NE(s.find("File Name: TWO.ZIP"), std::string::npos);
  EXPECT_EQ(s.find("THREE"), std::string::npos);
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
