// TAPE as the guide sets it up, with the slips a new sysop makes: a catalogue the BBS's user
// may not write (INDEX and ARCHIVE say whose it is), a volume it may not read (VERIFY and
// LIST say so, not "damaged"), a root= that misses the member (the message names the one
// that finds it), the usage only after a command line that could not be read.
#include "tape_fixture.h"

#include "as_nobody.h"

namespace tape_test {
namespace {

class TapeSetUp : public TapeTest {
 public:
};

TEST_F(TapeSetUp, ACatalogueTheUserMayNotWriteIsNamedWithWhoseItIs) {
  write_archive(root_ / "v1.tar", {{"GAME.ZIP", "game"}});
  fs::create_directories(root_ / "etc");
  volumes("catalogue=etc/catalogue.db\n1 archive=v1.tar\n");
  fs::permissions(root_ / "etc", fs::perms(0755));
  int status = run_as_user({"INDEX", "/V=*"}, RLIM_INFINITY, root_ / "etc");
  if (status == 0 && !harness::running_as_root()) GTEST_SKIP() << "TAPE's user may write a folder of mode 0755";
  EXPECT_EQ(status, 11) << output_;
  EXPECT_TRUE(said("the catalogue " + (root_ / "etc" / "catalogue.db").string() +
                   " cannot be written, which TAPE INDEX and TAPE ARCHIVE need: " + (root_ / "etc").string() + " belongs to "))
      << output_;
  EXPECT_TRUE(said("mode 0755 (rwxr-xr-x), and TAPE runs as ")) << output_;
  EXPECT_FALSE(said("unable to open database file")) << output_;
  EXPECT_FALSE(said("usage:")) << output_;
}

TEST_F(TapeSetUp, AVolumeTheUserMayNotReadIsAPermissionProblemNotDamage) {
  write_archive(root_ / "v1.tar", {{"GAME.ZIP", "game"}});
  volumes("1 archive=v1.tar\n");
  ASSERT_EQ(run({"INDEX", "/V=1"}), 0) << output_;
  fs::permissions(root_ / "v1.tar", fs::perms(0600));
  fs::permissions(root_ / "catalogue.db", fs::perms(0644));
  int status = run_as_user({"VERIFY", "/V=1"}, RLIM_INFINITY, root_ / "v1.tar");
  if (status == 0 && !harness::running_as_root()) GTEST_SKIP() << "TAPE's user may read a file of mode 0600";
  EXPECT_EQ(status, 5) << output_;
  EXPECT_TRUE(said("this is a permission problem, not a missing file")) << output_;
  EXPECT_FALSE(said("damaged")) << output_;
  EXPECT_EQ(run_as_user({"LIST", "/V=1"}, RLIM_INFINITY, root_ / "v1.tar"), 5) << output_;
  EXPECT_FALSE(said("cannot be opened: reading it")) << output_;
  EXPECT_EQ(output_.find("TAPE: "), output_.rfind("TAPE: ")) << "one line, the reason:\n" << output_;
}

// A root= that misses: the message says which root= finds a member of that name, with a
// catalogue entry and without.
TEST_F(TapeSetUp, AMemberMissedByItsRootNamesTheRootThatFindsIt) {
  write_archive(root_ / "v1.tar", {{"ontape/GAME.ZIP", "game"}});
  volumes("1 archive=v1.tar root=C:\\FILES\\ONTAPE\\\n");
  const std::vector<std::string> line{"RESTORE", "C:\\FILES\\ONTAPE\\GAME.ZIP", (root_ / "GAME.ZIP").string(), "/O/V=1"};
  for (bool catalogued : {false, true}) {
    SCOPED_TRACE(catalogued ? "with a catalogue" : "read in order");
    if (catalogued) {
      ASSERT_EQ(run({"INDEX", "/V=1"}), 0) << output_;
    }
    EXPECT_EQ(run(line), 6) << output_;
    EXPECT_TRUE(said("GAME.ZIP is not on volume 1 (")) << output_;
    EXPECT_TRUE(said("; the volume holds ontape/GAME.ZIP, which root=C:\\FILES\\ finds (the line has root=C:\\FILES\\ONTAPE\\)"))
        << output_;
  }
  // A member of that name in another folder: no root= finds it, and the message says so.
  write_archive(root_ / "v2.tar", {{"other/GAME.ZIP", "game"}});
  volumes("1 archive=v2.tar root=C:\\FILES\\ONTAPE\\\n");
  EXPECT_EQ(run(line), 6) << output_;
  EXPECT_TRUE(said("the volume holds other/GAME.ZIP, which no root= finds for this SOURCE")) << output_;
}

TEST_F(TapeSetUp, TheUsageLineOnlyAfterACommandLineThatCouldNotBeRead) {
  EXPECT_EQ(run({"INDEX"}), 2) << output_;
  EXPECT_TRUE(said("usage: TAPE RESTORE")) << output_;
  EXPECT_EQ(run({"REQUESTS", "--bogus"}), 2) << output_;
  EXPECT_TRUE(said("usage: TAPE RESTORE")) << output_;
  // Right command lines that are refused say why, without the usage.
  EXPECT_EQ(run({"REQUESTS"}), 13) << output_;  // no DORIZAVU.DAT here
  EXPECT_FALSE(said("usage:")) << output_;
  EXPECT_EQ(run({"RESTORE", "C:\\X\\..\\GAME.ZIP", "out", "/V=1"}), 2) << output_;
  EXPECT_FALSE(said("usage:")) << output_;
  // The help names the table's place as this build has it, and REQUESTS.
  ASSERT_EQ(run({"--help"}), 0) << output_;
  EXPECT_TRUE(said("else " VELK_TAPE_SYSCONF_TABLE ", else volumes beside TAPE")) << output_;
  EXPECT_TRUE(said("TAPE REQUESTS [--list]")) << output_;
}

}  // namespace
}  // namespace tape_test
