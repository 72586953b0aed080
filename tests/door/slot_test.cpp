// What the queue operations store in the slots, read back from the door's globals with
// the kit scripted: every field copied from the area of the moment, and moved as a whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "door.h"
#include "fake_kit.h"
#include "temp_tree.h"

namespace {

namespace fs = std::filesystem;

// Lays out two areas, 3 and 5, on disk and in the door's settings, each with its own paths,
// volume, listing flag and listing file, so a slot filled from the wrong area shows a wrong value.
// The tests then fill the queues through the door's own entry points or by hand and read
// rest_slot, dl_slot and the counters directly. All of these are globals that outlive a test,
// which is why SetUp puts the settings back to defaults and the four counters to 0 first.
class Slots : public ::testing::Test {
 protected:
  harness::temp_tree tree{"slots"};
  fs::path dir = tree.root();

  void SetUp() override {
    fake_kit::reset();
    set_defaults(file);
    que = file_que = Dque = Dfile_que = 0;
    for (int a : {3, 5}) {
      // Areas are named from 1 but stored from 0: area 3 lies at index 2 and area 5 at index 4,
      // with volumes 30 and 50.
      int i = a - 1;
      std::string n = std::to_string(a);
      fs::create_directories(dir / ("L" + n));
      fs::create_directories(dir / ("R" + n));
      set_text(file.area_name[i], ("Area " + n).c_str());
      set_text(file.area_path[i], (dir.string() + "/L" + n + "/").c_str());
      set_text(file.rest_path[i], (dir.string() + "/R" + n + "/").c_str());
      set_text(file.tape_path[i], ("C:\\TAPE" + n + "\\").c_str());
      set_text(file.write_bbs[i], ("W" + n + ".BBS").c_str());
      set_text(file.file_bbs[i], a == 3 ? "Y" : "N");
      file.volumn_number[i] = static_cast<int16_t>(a * 10);
      std::ofstream(dir / ("L" + n) / "FILES.BBS", std::ios::binary)
          << "ONE.ZIP  first file of area " << n << " with a long description that goes past column 79 of the line\r\n"
          << "TWO.ZIP  second file\r\nTHREE.ZIP  third file\r\n";
    }
    areanum = 2;
  }

  // Fills one row of the listing page by hand. It leaves list_count alone, so the test has to set
  // that itself.
  void page_entry(int n, const char* name, const char* desc, int there) {
    set_text(list.fname[n], name);
    set_text(list.desc[n], desc);
    list.there[n] = static_cast<int16_t>(there);
  }
  // The values SetUp gave area 3, so volume is 3 * 10 = 30. The description is left out because
  // tagging and queueing by name take it from different places.
  void expect_area3_slot(const restore_slot& s, const char* name) {
    EXPECT_STREQ(s.name, name);
    EXPECT_STREQ(s.tape_path, "C:\\TAPE3\\");
    EXPECT_EQ(std::string(s.rest_path), dir.string() + "/R3/");
    EXPECT_EQ(s.volume, 30);
    EXPECT_STREQ(s.files, "Y");
    EXPECT_STREQ(s.write_bbs, "W3.BBS");
  }
};

// The slot is read only after areanum has moved on: one that looked its area up again through
// areanum would now show volume 50 and W5.BBS.
TEST_F(Slots, TaggedFileKeepsItsAreaAfterTheAreaChanges) {
  page_entry(0, "ONE.ZIP", "ONE.ZIP  listing text", 0);
  list_count = 1;
  fake_kit::keys = {'a', ' ', '\r'};
  TagFiles();
  ASSERT_EQ(que, 1);
  EXPECT_EQ(file_que, 1);
  areanum = 4;  // the caller changes to area 5
  expect_area3_slot(rest_slot[0], "ONE.ZIP");
  EXPECT_STREQ(FileName1, "ONE.ZIP");
  EXPECT_STREQ(Desc1, "ONE.ZIP  listing text");
}

// The area's Update FILES.BBS flag is on only as a Y alone, in either case; the slot keeps
// that letter, and N for anything else.
TEST_F(Slots, TheSlotKeepsTheAreasListingFlagAsYOrN) {
  // YN and Yx start with a Y and must still give N, so a test of the first letter alone would not
  // pass.
  const struct {
    const char* area;
    const char* slot;
  } rows[] = {{"Y", "Y"}, {"y", "y"}, {"N", "N"}, {"n", "N"}, {"YN", "N"}, {"Yx", "N"}, {"", "N"}, {"X", "N"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string("file_bbs \"") + r.area + "\"");
    set_text(file.file_bbs[areanum], r.area);
    fill_restore_slot(0, "ONE.ZIP", "ONE.ZIP  listing text");
    EXPECT_STREQ(Files1, r.slot);
  }
}

// Typed names match the listing in either case, and the slot holds the name in capitals. The
// download half shows that the file must already be in the area's restore folder.
TEST_F(Slots, QueuedByNameCarriesTheFirst79CharactersOfItsLine) {
  fake_kit::lines = {"one.zip"};
  fake_kit::keys = {'n'};
  que_files();
  ASSERT_EQ(que, 1);
  expect_area3_slot(rest_slot[0], "ONE.ZIP");
  std::string line = "ONE.ZIP  first file of area 3 with a long description that goes past column 79 of the line";
  // The line has 90 characters; the first 79 end with the blank after "column 79", so that blank
  // is kept and "of the line" is cut.
  EXPECT_EQ(std::string(Desc1), line.substr(0, 79));

  fake_kit::lines = {"two.zip"};
  fake_kit::keys = {'n'};
  Dque_files();  // not restored: refused
  EXPECT_EQ(Dque, 0);
  // The stream is a temporary, closed at the end of this statement, so the file is on disk before
  // the next call looks for it. Its small letters also differ from the name typed below.
  std::ofstream(dir / "R3" / "two.zip").put('x');
  fake_kit::lines = {"TWO.ZIP"};
  fake_kit::keys = {'n'};
  Dque_files();
  ASSERT_EQ(Dque, 1);
  EXPECT_STREQ(DFileName1, "TWO.ZIP");
  EXPECT_EQ(std::string(DRestPath1), dir.string() + "/R3/");
}

// Three slots from two areas, then one removed: every field of the later slots moves down.
TEST_F(Slots, RemovingASlotMovesEveryFieldOfTheLaterSlotsDown) {
  // Runs once for each place, as removing the first, middle and last slot moves two, one and no
  // slots.
  for (int removed = 1; removed <= 3; ++removed) {
    SCOPED_TRACE("removing slot " + std::to_string(removed));
    que = file_que = 0;
    areanum = 2;
    fake_kit::lines = {"one.zip", "two.zip"};
    fake_kit::keys = {'y', 'n'};
    que_files();
    areanum = 4;
    fake_kit::lines = {"three.zip"};
    fake_kit::keys = {' '};
    que_files();
    ASSERT_EQ(que, 3);
    // Copied before the edit, since EditQue changes rest_slot in place. Slots 1 and 2 come from
    // area 3 and slot 3 from area 5.
    restore_slot before[3] = {rest_slot[0], rest_slot[1], rest_slot[2]};
    fake_kit::keys = {static_cast<char>('0' + removed), ' ', 'q'};
    EditQue();
    ASSERT_EQ(que, 2);
    EXPECT_EQ(file_que, 2);
    // Read through the slots and through the numbered globals, which are the slots' own
    // storage and so name the moved files too.
    struct fields {
      const char *name, *tape, *rest;
      int16_t volume;
      const char *files, *write_bbs, *desc;
    };
    // Takes the slot by reference because the result only points at its texts; with a copy the
    // pointers would dangle on return.
    auto of_slot = [](const restore_slot& s) {
      return fields{s.name, s.tape_path, s.rest_path, s.volume, s.files, s.write_bbs, s.desc};
    };
    const fields seen[2][2] = {
        {of_slot(rest_slot[0]), {FileName1, TapePath1, RestPath1, VolNum1, Files1, WriteBBS1, Desc1}},
        {of_slot(rest_slot[1]), {FileName2, TapePath2, RestPath2, VolNum2, Files2, WriteBBS2, Desc2}}};
    int from = 0;
    for (int i = 0; i < 2; ++i, ++from) {
      // Steps over the removed slot. With slot 2 removed, i = 0 compares with before[0], and i = 1
      // finds from at 1 and goes on to before[2].
      if (from == removed - 1) ++from;
      const restore_slot& b = before[from];
      for (const fields& f : seen[i]) {
        EXPECT_STREQ(f.name, b.name) << "slot " << i + 1;
        EXPECT_STREQ(f.tape, b.tape_path);
        EXPECT_STREQ(f.rest, b.rest_path);
        EXPECT_EQ(f.volume, b.volume);
        EXPECT_STREQ(f.files, b.files);
        EXPECT_STREQ(f.write_bbs, b.write_bbs);
        EXPECT_STREQ(f.desc, b.desc);
      }
    }
    std::string removed_name = before[removed - 1].name;
    EXPECT_NE(fake_kit::output.find(removed_name + "@\x0F Has Been Removed Form The Que"), std::string::npos);
  }
}

// The slots are filled by hand, so both counters are set by hand too. Each slot has its own
// restore path, so a name that moved without its path would show.
TEST_F(Slots, DownloadRemovalMovesTheRestorePathWithTheName) {
  set_text(dl_slot[0].name, "A.ZIP");
  set_text(dl_slot[0].rest_path, "C:\\RA\\");
  set_text(dl_slot[1].name, "B.ZIP");
  set_text(dl_slot[1].rest_path, "C:\\RB\\");
  set_text(dl_slot[2].name, "C.ZIP");
  set_text(dl_slot[2].rest_path, "C:\\RC\\");
  Dque = Dfile_que = 3;
  fake_kit::keys = {'1', ' ', 'Q'};
  DEditQue();
  ASSERT_EQ(Dque, 2);
  EXPECT_STREQ(DFileName1, "B.ZIP");
  EXPECT_STREQ(DRestPath1, "C:\\RB\\");
  EXPECT_STREQ(DFileName2, "C.ZIP");
  EXPECT_STREQ(DRestPath2, "C:\\RC\\");
  EXPECT_NE(fake_kit::output.find("A.ZIP@\x0F Has Been Removed From The Que"), std::string::npos);
}

}  // namespace
