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
    c->type(typed + "\r");
    ASSERT_TRUE(c->wait_for(answer)) << typed;
  }
  void back_to_menu() { ASSERT_TRUE(c->wait_for("CURRENT FILE AREA:")); }
  // Shows a queue (S or V) and returns its screen.
  std::string show(const char* key) {
    c->type(key);
    EXPECT_TRUE(c->wait_for("Following File(s)."));
    EXPECT_TRUE(c->wait_for("Any Key To Continue"));
    std::string s = c->screen();
    c->type("x");
    back_to_menu();
    return s;
  }
};

TEST(QueFiles, FoundInAnyCaseNotFoundAlreadyRestoredAndTheQuestionsKeys) {
  queue_door q;
  harness::caller& c = *q.c;
  c.type("a");
  ASSERT_TRUE(c.wait_for(kNamePrompt));
  EXPECT_EQ(c.row(2), "Hit [ENTER] At The Prompt To Quit.");
  q.name("game.zip", "GAME.ZIP Has Been Added To The Restore Que.");
  ASSERT_TRUE(c.wait_for("Do You Want To Add Another File To The Restore Que [Y/n]"));
  c.type("xq");  // ignored; the question throws nothing away, so Enter may follow at once
  c.type("\r");
  ASSERT_TRUE(c.wait_for_bytes("Add To Que: "));
  q.name("nothere.zip", "NOTHERE.ZIP Was Not Found On Tape File List For This Area.");
  EXPECT_EQ(c.row(3), "NOTHERE.ZIP Was Not Found On Tape File List For This Area.");
  EXPECT_EQ(c.row(5), "Do You Want To Add Another File To Que [Y/n]");
  c.clear_received();
  c.type("Y");
  ASSERT_TRUE(c.wait_for_bytes("Add To Que: "));
  q.name("hidden.zip", "HIDDEN.ZIP Was Not Found On Tape File List For This Area.");
  c.clear_received();
  c.type("y");
  ASSERT_TRUE(c.wait_for_bytes("Add To Que: "));
  q.name("Tetris.Zip", "TETRIS.ZIP Is Already In The Restored Area And Ready For Download!");
  c.type("n");
  q.back_to_menu();
  std::string s = q.show("S");
  EXPECT_NE(s.find("File Name: GAME.ZIP"), std::string::npos);
  EXPECT_EQ(s.find("TETRIS"), std::string::npos);
}

TEST(QueFiles, EmptyNameReturnsWithoutAMessage) {
  queue_door q;
  harness::caller& c = *q.c;
  c.type("A");
  ASSERT_TRUE(c.wait_for(kNamePrompt));
  c.clear_received();
  c.type("\r");
  q.back_to_menu();
  EXPECT_EQ(c.received().find("Was Not Found"), std::string::npos);
}

TEST(QueFiles, TheThirdFileFillsTheQueueAndAFullQueueRefuses) {
  queue_door q;
  harness::caller& c = *q.c;
  c.type("A");
  ASSERT_TRUE(c.wait_for(kNamePrompt));
  q.name("game.zip", "Do You Want To Add Another File To The Restore Que");
  c.type("y");
  ASSERT_TRUE(c.wait_for_bytes("Add To Que: "));
  q.name("four.zip", "Do You Want To Add Another File To The Restore Que");
  c.type("Y");
  ASSERT_TRUE(c.wait_for_bytes("Add To Que: "));
  q.name("GAME.ZIP", "Que Is Full, Files Must Be Restored!");
  EXPECT_NE(c.screen().find("GAME.ZIP Has Been Added To Restore Que."), std::string::npos);
  ASSERT_TRUE(c.wait_for("Any Key To Continue[" + kFull + "]"));
  c.type("x");
  q.back_to_menu();

  c.type("a");
  ASSERT_TRUE(c.wait_for(kNamePrompt));
  q.name("four.zip", "Que Is Full, Files Must Be Restored!");
  EXPECT_EQ(c.screen().find("FOUR.ZIP Has Been Added"), std::string::npos);
  c.type("x");
  q.back_to_menu();
  std::string s = q.show("s");
  EXPECT_NE(s.find("File Name: GAME.ZIP"), std::string::npos);
  EXPECT_NE(s.find("File Name: FOUR.ZIP"), std::string::npos);
  EXPECT_EQ(s.find("Any Key"), s.rfind("Any Key"));
}

TEST(DqueFiles, RestoredFilesAreQueuedOthersRefused) {
  queue_door q;
  harness::caller& c = *q.c;
  c.type("i");
  ASSERT_TRUE(c.wait_for(kDNamePrompt));
  q.name("game.zip", "GAME.ZIP Has Not Been Restored To The Hard Disk Yet!");
  ASSERT_TRUE(c.wait_for("Do You Want To Add Another File To Down Load Que [Y/n]"));
  c.clear_received();
  c.type("\r");
  ASSERT_TRUE(c.wait_for_bytes("Add To Down Load Que: "));
  q.name("missing.zip", "MISSING.ZIP Was Not Found On Tape File List For This Area.");
  c.clear_received();
  c.type("y");
  ASSERT_TRUE(c.wait_for_bytes("Add To Down Load Que: "));
  q.name("tetris.zip", "TETRIS.ZIP Has Been Added To The Down Load Que.");
  ASSERT_TRUE(c.wait_for("Do You Want To Add Another File To The Down Load Que [Y/n]"));
  c.type("y");
  ASSERT_TRUE(c.wait_for_bytes("Add To Down Load Que: "));
  q.name("one.zip", "Do You Want To Add Another File To The Down Load Que");
  c.type("y");
  ASSERT_TRUE(c.wait_for_bytes("Add To Down Load Que: "));
  q.name("two.zip", "Que Is Full, Files Must Be Down Loaded!");
  EXPECT_NE(c.screen().find("TWO.ZIP Has Been Added To Down Load Que."), std::string::npos);
  c.type("x");
  q.back_to_menu();
  c.type("I");
  ASSERT_TRUE(c.wait_for(kDNamePrompt));
  q.name("three.zip", "Que Is Full, Files Must Be Down Loaded!");
  c.type("x");
  q.back_to_menu();
  std::string s = q.show("V");
  EXPECT_NE(s.find("File Name: TETRIS.ZIP"), std::string::npos);
  EXPECT_NE(s.find("File Name: TWO.ZIP"), std::string::npos);
  EXPECT_EQ(s.find("THREE"), std::string::npos);
}

// Fills the restore queue by name with the given files (all on tape).
void fill_restore(queue_door& q, const std::vector<std::string>& names) {
  harness::caller& c = *q.c;
  c.type("A");
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_TRUE(c.wait_for_bytes("Add To Que: "));
    q.name(names[i], i == 2 ? "Que Is Full" : "Do You Want To Add Another File To The Restore Que");
    c.clear_received();
    c.type(i + 1 == names.size() ? (i == 2 ? "x" : "n") : "y");
  }
  q.back_to_menu();
}

TEST(EditQue, RemovingTheMiddleOfThreeMovesTheLastDown) {
  queue_door q;
  harness::caller& c = *q.c;
  fill_restore(q, {"game.zip", "four.zip", "solo.zip"});
  c.type("e");
  ASSERT_TRUE(c.wait_for("Type Number Of File To Remove From Que Or Q To Quit"));
  EXPECT_EQ(c.row(2), "The Following Files Are In The Restore Que");
  EXPECT_EQ(c.row(4), "File Number 1: GAME.ZIP");
  EXPECT_EQ(c.row(6), "File Number 2: FOUR.ZIP");
  EXPECT_EQ(c.row(8), "File Number 3: SOLO.ZIP");
  c.type("2");
  ASSERT_TRUE(c.wait_for("FOUR.ZIP Has Been Removed Form The Que"));
  c.type("x");
  ASSERT_TRUE(c.wait_for("File Number 2: SOLO.ZIP"));
  EXPECT_EQ(c.row(4), "File Number 1: GAME.ZIP");
  c.clear_received();
  c.type("3");  // not in use with two files
  c.type("q");
  q.back_to_menu();
  EXPECT_EQ(c.received().find("Removed"), std::string::npos);
}

TEST(EditQue, OneFileEnterKeepsItYesRemovesIt) {
  queue_door q;
  harness::caller& c = *q.c;
  fill_restore(q, {"game.zip"});
  c.type("E");
  ASSERT_TRUE(c.wait_for("Remove GAME.ZIP From The Que [N/y]"));
  EXPECT_EQ(c.row(2), "The Following File Is In The Restore Que");
  EXPECT_EQ(c.row(4), "File Name: GAME.ZIP");
  c.type("\r");
  q.back_to_menu();
  c.type("E");
  ASSERT_TRUE(c.wait_for("Remove GAME.ZIP From The Que [N/y]"));
  c.type("Y");
  ASSERT_TRUE(c.wait_for("GAME.ZIP Has Been Removed Form The Que"));
  c.type("x");
  ASSERT_TRUE(c.wait_for("The Restore Que Is Empty!"));
  c.type("x");
  q.back_to_menu();
}

TEST(PurgeQue, EnterAndNoKeepTheQueueYesPurgesIt) {
  queue_door q;
  harness::caller& c = *q.c;
  c.type("P");
  ASSERT_TRUE(c.wait_for("There Are No Files In The Restore Que!"));
  c.type("x");
  q.back_to_menu();
  fill_restore(q, {"game.zip", "four.zip"});
  for (const char* keep : {"\r", "n", "N"}) {
    c.type("p");
    ASSERT_TRUE(c.wait_for("Do You Want To Continue [N/y]"));
    EXPECT_EQ(c.row(3), " Warning! This Will Remove All Files From The Restore Que!");
    c.type(keep);
    q.back_to_menu();
  }
  EXPECT_NE(q.show("S").find("File Name: FOUR.ZIP"), std::string::npos);
  c.type("P");
  ASSERT_TRUE(c.wait_for("Do You Want To Continue [N/y]"));
  c.type("y");
  ASSERT_TRUE(c.wait_for(" The Restore Que Has Been Purged Of All Files"));
  c.type("x");
  q.back_to_menu();
  EXPECT_EQ(q.show("S").find("File Name:"), std::string::npos);
}

TEST(DownloadQueueMaintenance, TwinsUseTheirOwnTexts) {
  queue_door q;
  harness::caller& c = *q.c;
  c.type("Z");
  ASSERT_TRUE(c.wait_for("The Down Load Que Is Empty!"));
  c.type("x");
  q.back_to_menu();
  c.type("T");
  ASSERT_TRUE(c.wait_for("There Are No Files In The Down Load Que!"));
  c.type("x");
  q.back_to_menu();
  c.type("I");
  ASSERT_TRUE(c.wait_for(kDNamePrompt));
  q.name("one.zip", "Do You Want To Add Another File To The Down Load Que");
  c.type("y");
  ASSERT_TRUE(c.wait_for_bytes("Add To Down Load Que: "));
  q.name("two.zip", "Do You Want To Add Another File To The Down Load Que");
  c.type("n");
  q.back_to_menu();
  c.type("z");
  ASSERT_TRUE(c.wait_for("The Following Files Are In The Down Load Que"));
  c.type("1");
  ASSERT_TRUE(c.wait_for("ONE.ZIP Has Been Removed From The Que"));
  c.type("x");
  ASSERT_TRUE(c.wait_for("The Following File Is In The Down Load Que"));
  c.type("n");
  q.back_to_menu();
  c.type("t");
  ASSERT_TRUE(c.wait_for("Do You Want To Continue [N/y]"));
  EXPECT_EQ(c.row(3), " Warning! This Will Remove All Files From Down Load Que!");
  c.type("y");
  ASSERT_TRUE(c.wait_for(" The Down Load Que Has Been Purged Of All Files"));
  c.type("x");
  q.back_to_menu();
  EXPECT_EQ(q.show("v").find("File Name:"), std::string::npos);
}

}  // namespace
