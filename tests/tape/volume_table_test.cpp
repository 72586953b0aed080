// The volume table: what each line gives, and each mistake named by file, line and fix.
#include "tape_error.h"
#include "volume_table.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using namespace std::string_literals;

// One text holds the accepted forms side by side: blank and comment lines, leading blanks, a tab
// between fields, a CRLF line end, a quoted value, a negative number and the table-wide catalogue
// line.
TEST(VolumeTable, FieldsCommentsQuotesAndRelativePaths) {
  // The adjacent literals join into one string, so a table line ends at its \n and not at the end
  // of a literal. The path's folder, /etc/velk, is the base for relative names.
  auto table = tape::parse_volume_table(
      "# TAPE volumes\n"
      "\n"
      "1 archive=vol1.tar root=C:\\FILES\\ONTAPE\\   # a comment after the fields\n"
      "  -2\tarchive=\"/srv/old tapes/v2.tar.gz\"\r\n"
      "3 device=/dev/nst0 file=2 changer=/dev/sg1 slot=4 drive=1 blocksize=1M root=D:\\ARC\n"
      "32767 device=/dev/nst1\n"
      "4 archive=/srv/v#4.tar\n"
      "catalogue=../lib/velk/catalogue.db\n",
      "/etc/velk/volumes");
  // The folder is put in front and the ".." stays in the result; the path is not shortened to
  // /etc/lib.
  EXPECT_EQ(table.catalogue, "/etc/velk/../lib/velk/catalogue.db");
  // The volumes are 1, -2, 3, 32767 and 4. The comment, the blank line and the catalogue line add
  // none.
  ASSERT_EQ(table.volumes.size(), 5u);
  const auto& v1 = table.find(1);
  EXPECT_EQ(v1.archive, "/etc/velk/vol1.tar");
  // Each pair of backslashes here is one in the text. The last one stands before blanks and is
  // kept as a plain character, and a root gets no folder in front.
  EXPECT_EQ(v1.root, "C:\\FILES\\ONTAPE\\");
  // Lines count from 1, and the comment and the blank line above count too.
  EXPECT_EQ(v1.line, 3);
  // The quotes let the value hold a blank and are not part of it; the \r at the line's end is
  // dropped as well.
  EXPECT_EQ(table.find(-2).archive, "/srv/old tapes/v2.tar.gz");
  const auto& v3 = table.find(3);
  EXPECT_EQ(v3.device, "/dev/nst0");
  EXPECT_EQ(v3.file, 2);
  EXPECT_EQ(v3.changer, "/dev/sg1");
  EXPECT_EQ(v3.slot, 4);
  EXPECT_EQ(v3.drive, 1);
  // K and M are binary units: 1M gives 1048576 bytes.
  EXPECT_EQ(v3.block_size, 1024u * 1024u);
  EXPECT_EQ(v3.root, "D:\\ARC");
  // A drive line without blocksize= gets the smallest block, and one without file= gets tape file
  // 0.
  EXPECT_EQ(table.find(32767).block_size, tape::kMinTapeBlock);
  EXPECT_EQ(table.find(32767).file, 0);
  EXPECT_EQ(table.find(4).archive, "/srv/v#4.tar");  // "#" inside a word is no comment
}

TEST(VolumeTable, AVolumeOfSeveralLinesHasThemAsItsPartsInOrder) {
  // Volume 1 stands between the first two lines of volume 3, so the parts must be gathered by
  // number and not by neighbouring lines.
  auto table = tape::parse_volume_table("3 archive=a.tar\n1 archive=one.tar\n3 device=/dev/nst0 file=4\n3 archive=c.tgz\n",
                                        "/t/v");
  auto parts = table.parts(3);
  // The indexes below are unchecked, so a wrong count has to end the test here.
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0]->archive, "/t/a.tar");
  EXPECT_EQ(parts[1]->file, 4);
  EXPECT_EQ(parts[2]->archive, "/t/c.tgz");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(parts[i]->part, i + 1);
    // The first part carries the total too, although the lines that raise it to 3 come later in
    // the text.
    EXPECT_EQ(parts[i]->parts, 3);
  }
  EXPECT_EQ(table.parts(1).front()->parts, 1);
  // Addresses are compared, not contents: for a volume of several parts, find gives the stored
  // first part itself.
  EXPECT_EQ(&table.find(3), parts[0]);
}

TEST(VolumeTable, UnknownVolumeListsTheKnownOnes) {
  auto table = tape::parse_volume_table("1 archive=/a\n7 archive=/b\n", "/t/volumes");
  try {
    table.find(3);
    // Reached when find returns instead of throwing.
    FAIL() << "found";
  } catch (const tape::error& e) {
    EXPECT_EQ(e.code(), tape::status::unknown_volume);
    EXPECT_STREQ(e.what(), "volume 3 is not in /t/volumes (it lists 1, 7): add a line for volume 3");
  }
}

struct bad_table {
  // A std::string keeps its length, so a text can hold NUL bytes. Such rows need the s suffix,
  // since a plain literal would be cut at its first NUL.
  std::string text;
  std::string message;  // the whole message, file and line first
};

TEST(VolumeTable, Mistakes) {
  const bad_table cases[] = {
      {"one archive=/a\n", "/t/v:1: \"one\" is not a volume number: begin the line with one from -32768 to 32767"},
      {"\n\n40000 archive=/a\n", "/t/v:3: \"40000\" is not a volume number: begin the line with one from -32768 to 32767"},
      {"1\n", "/t/v:1: volume 1 needs exactly one of archive=FILE or device=DRIVE"},
      {"1 archive=/a device=/dev/nst0\n", "/t/v:1: volume 1 needs exactly one of archive=FILE or device=DRIVE"},
      {"1 archive=/a\n# c\n1 archive=/a\n",
       "/t/v:3: volume 1 is already there on line 1: a part of a volume is another archive file or tape file; keep one of "
       "the lines"},
      {"1 device=/dev/nst0 file=2\n1 device=/dev/nst0 file=2\n",
       "/t/v:2: volume 1 is already there on line 1: a part of a volume is another archive file or tape file; keep one of "
       "the lines"},
      {"1 archive /a\n", "/t/v:1: \"archive\" is not a field: write key=value, e.g. archive=vol1.tar"},
      {"1 =/a\n", "/t/v:1: \"=/a\" is not a field: write key=value, e.g. archive=vol1.tar"},
      {"1 archive=\n", "/t/v:1: archive= has no value: write a value after the \"=\""},
      {"1 archive=/a archive=/b\n", "/t/v:1: archive= is given twice: keep one"},
      {"1 archive=\"/a b\n", "/t/v:1: a double quote is not closed: close it at the end of the value"},
      {"1 archive=/a slto=3\n",
       "/t/v:1: unknown field \"slto\": the fields are archive, device, file, changer, slot, drive, blocksize, root"},
      {"1 archive=/a file=2\n", "/t/v:1: file= is for a tape drive: drop it, or write device= instead of archive="},
      {"1 device=/dev/nst0 file=-1\n", "/t/v:1: file=-1 is not a number from 0 up: write e.g. file=1"},
      {"1 device=/dev/nst0 file=two\n", "/t/v:1: file=two is not a number from 0 up: write e.g. file=1"},
      {"1 device=/dev/nst0 changer=/dev/sg1 slot=0\n", "/t/v:1: slot=0 is not a number from 1 up: write e.g. slot=2"},
      {"1 device=/dev/nst0 changer=/dev/sg1\n", "/t/v:1: changer= and slot= go together: give both, or neither"},
      {"1 device=/dev/nst0 slot=3\n", "/t/v:1: changer= and slot= go together: give both, or neither"},
      {"1 device=/dev/nst0 drive=1\n", "/t/v:1: drive= is the changer's drive number: add changer= and slot="},
      {"1 device=/dev/nst0 blocksize=64K\n",
       "/t/v:1: blocksize=64K is not a size from 256K to 16M in whole 512-byte sectors: write e.g. blocksize=1M"},
      {"1 device=/dev/nst0 blocksize=300000\n",
       "/t/v:1: blocksize=300000 is not a size from 256K to 16M in whole 512-byte sectors: write e.g. blocksize=1M"},
      {"1 device=/dev/nst0 blocksize=32M\n",
       "/t/v:1: blocksize=32M is not a size from 256K to 16M in whole 512-byte sectors: write e.g. blocksize=1M"},
      {"catalogue=/a\ncatalogue=/b\n", "/t/v:2: catalogue= is given twice: keep one"},
      {"catalogue=/a 1 archive=/b\n",
       "/t/v:1: catalogue= stands alone on its line: put the volume's fields on a line of their own"},
      {"catalogue=\n", "/t/v:1: catalogue= has no value: write the catalogue's file after the \"=\""},
      // Control bytes are quoted written out: a NUL cut the message short, an escape acted on
      // the sysop's terminal.
      {"1\0 archive=/a\n"s, "/t/v:1: \"1\\0\" is not a volume number: begin the line with one from -32768 to 32767"},
      {"1 archive=/a\n\0\0\0\0"s,  // a table cut short by a crash, its end filled with NULs
       "/t/v:2: \"\\0\\0\\0\\0\" is not a volume number: begin the line with one from -32768 to 32767"},
      {"1 archive=/a \x1B[2J\n", "/t/v:1: \"\\x1B[2J\" is not a field: write key=value, e.g. archive=vol1.tar"},
      {"1 archive=/a sl\x7Fot=3\n",
       "/t/v:1: unknown field \"sl\\x7Fot\": the fields are archive, device, file, changer, slot, drive, blocksize, root"},
      {"1 device=/dev/nst0 file=\x01\n", "/t/v:1: file=\\x01 is not a number from 0 up: write e.g. file=1"},
      // The system would open the path as ending at the NUL: another file.
      {"1 archive=/a\0b\n"s, "/t/v:1: archive=/a\\0b holds a NUL byte, which no file name can: remove it"},
      {"1 device=/dev/nst0\0\n"s, "/t/v:1: device=/dev/nst0\\0 holds a NUL byte, which no file name can: remove it"},
      // An editor's mark before the first line looked like a bad volume number.
      {"\xEF\xBB\xBF" "1 archive=/a\n",
       "/t/v:1: the file begins with a UTF-8 byte-order mark (EF BB BF): save it as plain ASCII or UTF-8 text, without a "
       "byte-order mark"},
      {"\xFF\xFE" "1\0 \0a\0"s,
       "/t/v:1: the file begins with a UTF-16 byte-order mark (FF FE): save it as plain ASCII or UTF-8 text, without a "
       "byte-order mark"},
  };
  for (const auto& c : cases) {
    // Names the row in a failure, as the checks below are shared by all rows.
    SCOPED_TRACE(c.message);
    try {
      tape::parse_volume_table(c.text, "/t/v");
      // Unlike FAIL, this does not leave the test, so the rows after it still run.
      ADD_FAILURE() << "accepted";
    } catch (const tape::error& e) {
      // The code is the same for each mistake; the message alone tells them apart.
      EXPECT_EQ(e.code(), tape::status::volume_table);
      // One side is a std::string, so contents are compared. A raw NUL in what() would end it
      // early and fail the row.
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(VolumeTable, PlacesLookedFor) {
  // VELK_TAPE_VOLUMES alone when set, so a mistyped setting is never hidden by another table.
  EXPECT_EQ(tape::table_places("/x/vols", "/opt/velk/libexec/velk/TAPE"), std::vector<std::string>{"/x/vols"});
  // A null setting means unset, and the search then uses the program's path: its folder /opt/velk
  // gives the second place.
  auto places = tape::table_places(nullptr, "/opt/velk/TAPE");
  ASSERT_GE(places.size(), 2u);
  // The system-wide table comes before the one beside the program, so the order of the list
  // matters.
  EXPECT_EQ(places[0], VELK_TAPE_SYSCONF_TABLE);
  EXPECT_EQ(places[1], "/opt/velk/volumes");
  // An empty setting counts as unset rather than as a table with an empty name.
  EXPECT_EQ(tape::table_places("", "TAPE")[0], VELK_TAPE_SYSCONF_TABLE);  // a bare name has no folder of its own
}

}  // namespace
