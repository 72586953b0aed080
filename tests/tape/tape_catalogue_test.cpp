// The real TAPE with a catalogue: INDEX, restores that go straight to their member and
// check it, entries that no longer match their volume, VERIFY, LIST, WHERE, and drives that
// are moved once per restore.
#include "tape_fixture.h"

#include <algorithm>
#include <sqlite3.h>

namespace tape_test {
namespace {

// Adds to CatalogueTest a restore of member i by its number and a check of what came out, so that
// a test can loop over members by index.
class TapeCatalogue : public CatalogueTest {
 public:
  // The number is padded to two digits, so 5 asks for F05.BIN and 11 for F11.BIN. The target is
  // the same OUT.BIN each time, and TAPE's exit status is returned.
  int restore(int i, const std::string& volume = "1") {
    return run({"RESTORE", "C:\\FILES\\F" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".BIN",
                "C:\\R\\OUT.BIN", "/O/V=" + volume});
  }
  // Both the bytes and the modification time must be member i's own; the time is kStored + i, so
  // another member's time fails. Assert the status of restore() first, since a file left by an
  // earlier restore of the same member would pass as well.
  bool restored_is(int i) {
    struct stat st {};
    return read_file(restored() / "OUT.BIN") == data(i) && ::stat((restored() / "OUT.BIN").c_str(), &st) == 0 &&
           st.st_mtime == kStored + i;
  }
};

struct kind_case {
  const char* format;
  const char* filter;
  const char* options;
};

TEST_F(TapeCatalogue, IndexedRestoresGoStraightToTheFirstAMiddleAndTheLastMember) {
  const kind_case cases[] = {{"pax", "none", ""},  {"pax", "gzip", ""},  {"pax", "xz", ""},
                             {"pax", "zstd", ""},  {"ustar", "bzip2", ""}, {"newc", "gzip", ""},
                             {"zip", "none", ""},  {"zip", "none", "zip:compression=store"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.filter + " " + c.options);
    // Each case writes v.img under the same name, so the catalogue goes first: the restores can
    // then use only what this case's INDEX recorded.
    fs::remove(root_ / "catalogue.db");
    write_archive(root_ / "v.img", members(), c.format, c.filter, c.options);
    volumes("1 archive=v.img\n");
    ASSERT_EQ(run({"INDEX", "/V=1", "/SPAN=64K"}), 0) << output_;
    EXPECT_TRUE(said("indexed volume 1")) << output_;
    for (int i : {0, 5, 11}) {
      SCOPED_TRACE(i);
      ASSERT_EQ(restore(i), 0) << output_;
      // A restore that read the volume in order would give the same file, so only this message
      // shows that the catalogue was used.
      EXPECT_TRUE(said("going straight to byte")) << output_;
      EXPECT_TRUE(restored_is(i));
    }
    // Three restores into one name leave one file, and no temporary file beside it.
    EXPECT_EQ(listing(restored()), std::vector<std::string>{"OUT.BIN"});
  }
}

TEST_F(TapeCatalogue, AnEntryThatNoLongerMatchesItsVolumeIsNotUsed) {
  struct row {
    const char* what;
    // Run after INDEX and before the restore. It gets the fixture as an argument because the
    // lambdas capture nothing.
    std::function<void(TapeCatalogue&)> change;
    const char* says;
  } rows[] = {
      {"archive touched",
       [](TapeCatalogue& t) {
         // UTIME_OMIT keeps the access time and only the modification time is set. The archive's
         // bytes and size stay as indexed, so the time alone must be enough to turn the entry
         // down.
         timespec times[2] = {{0, UTIME_OMIT}, {kStored, 0}};
         ::utimensat(AT_FDCWD, (t.root_ / "v.tgz").c_str(), times, 0);
       },
       "has changed since it was indexed"},
      {"archive written again in another order",
       [](TapeCatalogue& t) {
         // Reversed, F11.BIN comes first and F00.BIN last, so a position taken from the old entry
         // would lead to the wrong data.
         auto list = t.members();
         std::reverse(list.begin(), list.end());
         write_archive(t.root_ / "v.tgz", list, "pax", "gzip");
       },
       "has changed since it was indexed"},
      {"no catalogue", [](TapeCatalogue& t) { fs::remove(t.root_ / "catalogue.db"); }, "no catalogue"},
      {"not a catalogue", [](TapeCatalogue& t) { t.write_file(t.root_ / "catalogue.db", std::string(4096, 'x')); },
       "catalogue.db"},
      {"the table names another file",
       [](TapeCatalogue& t) {
         // The copy has the same bytes under another name: an entry is found by the file the table
         // names, not by what that file contains.
         fs::copy_file(t.root_ / "v.tgz", t.root_ / "w.tgz", fs::copy_options::overwrite_existing);
         t.volumes("1 archive=w.tgz\n");
       },
       "has no entry in the catalogue"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove(root_ / "catalogue.db");
    write_archive(root_ / "v.tgz", members(), "pax", "gzip");
    volumes("1 archive=v.tgz\n");
    ASSERT_EQ(run({"INDEX", "/V=1"}), 0) << output_;
    r.change(*this);
    // A catalogue that cannot be used is no error: the restore still ends with 0 and the right
    // file, having read the volume without it.
    ASSERT_EQ(restore(11), 0) << output_;
    EXPECT_FALSE(said("going straight")) << output_;
    EXPECT_TRUE(said(r.says)) << output_;
    EXPECT_TRUE(restored_is(11));
  }
}

TEST_F(TapeCatalogue, DataThatDoesNotMatchItsChecksumIsADamagedVolume) {
  for (const char* filter : {"none", "gzip"}) {
    SCOPED_TRACE(filter);
    fs::remove(root_ / "catalogue.db");
    write_archive(root_ / "v.img", members(), "pax", filter);
    volumes("1 archive=v.img\n");
    ASSERT_EQ(run({"INDEX", "/V=1"}), 0) << output_;
    // The catalogue is altered rather than the archive, so the volume still matches its entry and
    // the restore does use it. Only the comparison of the member's checksum can then fail.
    sql("UPDATE members SET checksum = zeroblob(16)");
    // Unlike an entry that is out of date, this does not fall back to a plain read: the status is
    // 5 and the restore folder stays empty.
    EXPECT_EQ(restore(5), 5) << output_;
    EXPECT_TRUE(said("does not match the catalogue")) << output_;
    EXPECT_TRUE(listing(restored()).empty());
  }
}

TEST_F(TapeCatalogue, VerifyTellsEachDamagedMissingAndUnexpectedMember) {
  write_archive(root_ / "v.tar", members());
  volumes("1 archive=v.tar\n");
  ASSERT_EQ(run({"INDEX", "/V=*"}), 0) << output_;
  EXPECT_EQ(run({"VERIFY", "/V=1"}), 0) << output_;
  EXPECT_TRUE(said("all 12 members match the catalogue")) << output_;

  auto list = members();
  // One flipped bit leaves the size of F03.BIN as it was, so only its data can give it away.
  list[3].data[100] ^= 1;
  // Index 7 is still F07.BIN here, as nothing before it has been removed. With NEW.BIN added
  // below, the archive again has twelve members, so a comparison of counts would find nothing.
  list.erase(list.begin() + 7);
  list.push_back({"files/NEW.BIN", "new"});
  write_archive(root_ / "v.tar", list);
  EXPECT_EQ(run({"VERIFY", "/V=1"}), 10) << output_;
  for (const char* line : {"TAPE: changed: volume 1 (", "TAPE: damaged: files/F03.BIN: its data differs",
                           "TAPE: missing: files/F07.BIN", "TAPE: unexpected: files/NEW.BIN"})
    EXPECT_TRUE(said(line)) << line << "\n" << output_;
  // The changed archive file itself counts as a problem, beside the damaged, the missing and the
  // unexpected member: 1 + 3 = 4.
  EXPECT_TRUE(said("4 problems found")) << output_;

  // A compressed volume damaged after its last member: the check at its end tells.
  write_archive(root_ / "v.tgz", members(), "pax", "gzip");
  volumes("1 archive=v.tgz\n");
  ASSERT_EQ(run({"INDEX", "/V=1"}), 0) << output_;
  std::string bytes = read_file(root_ / "v.tgz");
  // A gzip file ends in eight bytes, the CRC-32 and then the length, four each. The sixth byte
  // from the end is the third of the CRC, so all members still unpack unharmed.
  bytes[bytes.size() - 6] ^= 1;
  write_file(root_ / "v.tgz", bytes);
  EXPECT_EQ(run({"VERIFY", "/V=1"}), 10) << output_;
  EXPECT_TRUE(said("TAPE: damaged: volume 1")) << output_;
}

TEST_F(TapeCatalogue, ListPrintsFilesBbsLinesFromTheCatalogueOrTheVolume) {
  write_archive(root_ / "v.tar", {{"files/GAME.ZIP", "12345", kStored}, {"files/", "", kStored, kind::folder},
                                  {"files/LONGERNAME.TEXT", std::string(1234567, 'x'), kStored + 86400}});
  volumes("1 archive=v.tar\n");
  // The name is padded to 12 columns, and the size ends 9 columns further on. The 15 letters of
  // LONGERNAME.TEXT are not cut but push the rest of the line right. Folders get no line, and
  // 86400 seconds more make the date one day later.
  const std::string expected = "GAME.ZIP            5  02-03-01\r\nLONGERNAME.TEXT  1234567  02-04-01\r\n";
  ASSERT_EQ(run({"LIST", "/V=1"}), 0);
  // Without a catalogue, LIST may say something before its lines, so the comparison starts at the
  // first name. After INDEX the whole output must be the lines alone.
  EXPECT_EQ(output_.substr(output_.find("GAME.ZIP")), expected);
  ASSERT_EQ(run({"INDEX", "/V=1"}), 0) << output_;
  ASSERT_EQ(run({"LIST", "/V=1"}), 0);
  EXPECT_EQ(output_, expected);
}

TEST_F(TapeCatalogue, NamesFromAVolumeReachTheSysopWithTheirControlBytesWrittenOut) {
  write_archive(root_ / "v.tar", {{"files/F00.BIN", "x"}});
  volumes("1 archive=v.tar\n");
  ASSERT_EQ(run({"INDEX", "/V=1"}), 0) << output_;
  // The name holds the sequence that clears an ANSI terminal's screen, and a bell. It is added
  // after INDEX so that VERIFY has to print it as unexpected.
  write_archive(root_ / "v.tar", {{"files/F00.BIN", "x"}, {"\x1B[2Jevil\a.BIN", "y"}});
  EXPECT_EQ(run({"VERIFY", "/V=1"}), 10) << output_;
  EXPECT_TRUE(said("TAPE: unexpected: \\x1B[2Jevil\\x07.BIN")) << output_;
  EXPECT_EQ(output_.find('\x1B'), std::string::npos);
  ASSERT_EQ(run({"LIST", "/V=1"}), 0) << output_;
  EXPECT_TRUE(said("\\x1B[2Jevil\\x07.BIN")) << output_;
  EXPECT_EQ(output_.find('\x1B'), std::string::npos);
}

TEST_F(TapeCatalogue, WhereTellsWhichVolumesHoldAName) {
  write_archive(root_ / "a.tar", {{"files/GAME.ZIP", "a"}, {"other.txt", "o"}});
  // Another folder and another case: WHERE must match the last part of the name whatever its case,
  // yet print the name as the volume stores it.
  write_archive(root_ / "b.tar", {{"./old/game.zip", "bb"}});
  volumes("1 archive=a.tar\n2 archive=b.tar\n");
  ASSERT_EQ(run({"INDEX", "/V=*"}), 0) << output_;
  ASSERT_EQ(run({"WHERE", "game.zip"}), 0) << output_;
  EXPECT_TRUE(said("volume 1 (" + (root_ / "a.tar").string() + "): files/GAME.ZIP  1 bytes")) << output_;
  EXPECT_TRUE(said("volume 2 (" + (root_ / "b.tar").string() + "): ./old/game.zip  2 bytes")) << output_;
  EXPECT_EQ(run({"WHERE", "NOTHERE.ZIP"}), 6) << output_;
}

TEST_F(TapeCatalogue, AVolumeOfPartsRestoresFromThePartThatHoldsTheMember) {
  auto list = members();
  // Members 0 to 5 go on part 1 and 6 to 11 on part 2. Two table lines with the same volume number
  // make the parts, in the order of the lines.
  write_archive(root_ / "one.tar", {list.begin(), list.begin() + 6});
  write_archive(root_ / "two.tgz", {list.begin() + 6, list.end()}, "pax", "gzip");
  volumes("1 archive=one.tar\n1 archive=two.tgz\n");
  // Without a catalogue each part is read in turn.
  ASSERT_EQ(restore(9), 0) << output_;
  EXPECT_TRUE(said("is not on part 1 of volume 1")) << output_;
  EXPECT_TRUE(restored_is(9));
  // Part 1, read whole without the member, was recorded: the next restore passes it over.
  EXPECT_TRUE(said("recording part 1 of volume 1")) << output_;
  ASSERT_EQ(restore(9), 0) << output_;
  EXPECT_TRUE(restored_is(9));
  // This text is part of both messages seen above, so its absence shows that part 1 was neither
  // searched nor recorded again.
  EXPECT_FALSE(said("part 1 of volume 1")) << output_;
  ASSERT_EQ(run({"INDEX", "/V=1"}), 0) << output_;
  EXPECT_TRUE(said("indexed part 1 of volume 1")) << output_;
  EXPECT_TRUE(said("indexed part 2 of volume 1")) << output_;
  for (int i : {2, 9}) {
    ASSERT_EQ(restore(i), 0) << output_;
    EXPECT_TRUE(restored_is(i));
    EXPECT_TRUE(said("going straight to byte")) << output_;
    EXPECT_FALSE(said("is not on")) << output_;  // the catalogue says which part
  }
  EXPECT_EQ(run({"RESTORE", "C:\\FILES\\NONE.BIN", "C:\\R\\OUT.BIN", "/O/V=1"}), 6) << output_;
  EXPECT_TRUE(said("is on no part of volume 1 (2 parts in")) << output_;
  ASSERT_EQ(run({"LIST", "/V=1"}), 0) << output_;
  // One line for each member, six from each part, and nothing else.
  EXPECT_EQ(std::count(output_.begin(), output_.end(), '\n'), 12);
}

// Drops everything up to the first space, the process id that differs from run to run. A line
// without a space comes back whole, since npos + 1 is 0.
std::string without_pid(const std::string& line) { return line.substr(line.find(' ') + 1); }

class TapeCatalogueDrive : public TapeCatalogue {
 public:
  // Volume 3 on the tape image tape.img in a changer whose drive holds its slot, in blocks
  // of 256 KiB: twelve members of 60,000 bytes fill three blocks.
  void SetUp() override {
    TapeCatalogue::SetUp();
    install_stand_ins();
    write_file(root_ / "sg1", "");
    // The drive already holds slot 4, the slot the table gives, so no load or unload is expected
    // among the commands.
    write_file(root_ / "mtx.status", "Data Transfer Element 0:Full (Storage Element 4 Loaded)\n");
    write_archive(root_ / "tape.img", members(), "pax", "none");
    volumes("3 device=tape.img changer=sg1 slot=4 blocksize=256K\n");
  }
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    for (const auto& l : commands()) out.push_back(without_pid(l));
    return out;
  }
};

TEST_F(TapeCatalogueDrive, ARestoreMovesTheTapeOnceAndReadsOnlyTheMembersBlocks) {
  env_["TELL_BLOCK"] = "1000";  // where the volume's tape file begins
  ASSERT_EQ(run({"INDEX", "/V=3"}), 0) << output_;
  // Drops the commands INDEX ran, so that calls() gives the restore's alone.
  fs::remove(root_ / "commands.log");
  ASSERT_EQ(restore(11, "3"), 0) << output_;
  EXPECT_TRUE(restored_is(11));
  // The last member's header lies in the third block of 256 KiB.
  const std::string img = (root_ / "tape.img").string();
  // The eleven members before F11.BIN take over 660,000 bytes, more than two blocks (524,288) and
  // less than three (786,432). Its header is thus in block 2 counted from 0, and 1000 + 2 = 1002.
  // The lists must be equal, so one extra tape movement fails the test.
  EXPECT_EQ(calls(), (std::vector<std::string>{"mtx -f " + (root_ / "sg1").string() + " status", "mt -f " + img + " seek 1002"}));
  EXPECT_TRUE(said("read 1 block of " + img + " from block 1002") || said("read 2 blocks of " + img + " from block 1002"))
      << output_;
}

// /Q keeps the drive's lines back too (the changer, the blocks read): only the result.
TEST_F(TapeCatalogueDrive, QuietIndexOfATapeSaysOnlyTheResult) {
  ASSERT_EQ(run({"INDEX", "/V=3", "/Q"}), 0) << output_;
  EXPECT_EQ(std::count(output_.begin(), output_.end(), '\n'), 1) << output_;
  EXPECT_TRUE(said("TAPE: indexed volume 3 (")) << output_;
}

// INDEX /V=* of a table that lists no volume says so, rather than nothing.
TEST_F(TapeCatalogue, IndexOfEveryVolumeOfATableWithoutVolumesSaysSo) {
  // The table can be read but holds only a comment, so the status 4 comes from its having no
  // volumes, not from a missing file.
  volumes("# the volumes are to come\n");
  EXPECT_EQ(run({"INDEX", "/V=*"}), 4) << output_;
  EXPECT_TRUE(said(" lists no volumes: add a line for each (see velk-tape-volumes(5))")) << output_;
}

TEST_F(TapeCatalogueDrive, TwoDoorsAskingForOneFileRestoreItOnce) {
  // The second restore can only recognise the finished file by comparing it with the catalogue, so
  // the volume is indexed first.
  ASSERT_EQ(run({"INDEX", "/V=3"}), 0) << output_;
  fs::remove(root_ / "commands.log");
  mt_hold hold(root_ / "hold");
  const std::vector<std::string> line{"RESTORE", "C:\\FILES\\F07.BIN", "C:\\R\\F07.BIN", "/O/P/-S/V=3"};
  // HOLD is set for the first restore alone: it stops inside mt while it has the drive. The second
  // starts only once that point is reached, or it might get the drive first.
  auto first = start(line, {{"HOLD", hold.path}});
  ASSERT_TRUE(hold.reached()) << "the first restore never reached mt";
  auto second = start(line);
  // Read before the hold is released, so the second restore is known to have been waiting while
  // the first was unfinished.
  ASSERT_TRUE(second.read_until("in use by another restore\n")) << second.output;
  hold.release();
  EXPECT_EQ(first.finish(), 0) << first.output;
  EXPECT_EQ(second.finish(), 0) << second.output;
  EXPECT_NE(second.output.find("already holds the file as catalogued: not read again"), std::string::npos) << second.output;
  // Only the first moved the tape.
  std::size_t moves = 0;
  // Only seeks are counted, since the second restore may still ask for the changer's status
  // without moving the tape.
  for (const auto& c : calls()) moves += c.find(" seek ") != std::string::npos;
  EXPECT_EQ(moves, 1u);
  EXPECT_TRUE(read_file(restored() / "F07.BIN") == data(7));
}

}  // namespace
}  // namespace tape_test
