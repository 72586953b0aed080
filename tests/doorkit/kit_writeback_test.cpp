// The drop file written back at the end of a call: whole, never truncated first, with its
// other names and its place kept, whatever the folder and the disk allow.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "kit_fixture.h"
#include "doorkit/opendoor.h"

namespace fs = std::filesystem;

namespace {

TEST(KitWriteBack, TheBbsNeverFindsHalfADropFile) {
  // The caller's 5 minutes become 17, so the file grows by three bytes.
  harness::caller_data who;
  who.minutes = 5;
  const std::string original = harness::door_sys(who);
  std::string updated = original;
  const std::string five = "\r\n300\r\n5\r\n";
  updated.replace(updated.find(five), five.size(), "\r\n1020\r\n17\r\n");
  const bool root = ::geteuid() == 0;

  struct back_case {
    const char* name;
    bool read_only_folder;  // the node folder lets the door create no file (it runs as nobody under root)
    bool linked;            // the BBS keeps a second name for the file
    bool disk_full;         // no byte more fits into the file
    bool saved;
  };
  const back_case cases[] = {
      {"a read-only folder: written in place", true, false, false, true},
      {"a read-only folder and a full disk: left as it was", true, false, true, false},
      {"a hard link: both names get the minutes", false, true, false, true},
  };
  for (const auto& c : cases) {
    kit_door door;
    std::string drop = door.bbs.write("node1/DOOR.SYS", original);
    if (c.linked) fs::create_hard_link(drop, door.bbs.path("node1/DOOR.BAK"));
    if (c.read_only_folder) {
      if (root) {
        door.unprivileged = true;
        ::chmod(door.bbs.root().c_str(), 0777);  // the mark file goes there
        ASSERT_EQ(::chown(drop.c_str(), harness::kNobody, harness::kNogroup), 0);
      }
      ::chmod(door.bbs.path("node1").c_str(), 0555);
    }
    if (c.disk_full) door.file_size_limit = original.size() + 1;
    struct stat before {};
    ::stat(drop.c_str(), &before);

    auto& caller = door.run(door.bbs.path("node1"), {"minutes", "17"});
    ASSERT_TRUE(caller.wait_for("SET")) << c.name << caller.stderr_text();
    caller.type("x");
    EXPECT_EQ(caller.wait_exit(), 12) << c.name;
    ::chmod(door.bbs.path("node1").c_str(), 0755);

    EXPECT_EQ(door.bbs.read("node1/DOOR.SYS"), c.saved ? updated : original) << c.name;
    struct stat after {};
    ::stat(drop.c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
    EXPECT_EQ(after.st_uid, before.st_uid) << c.name;
    if (c.linked) {
      EXPECT_EQ(door.bbs.read("node1/DOOR.BAK"), updated) << c.name;
    }
    std::string said = caller.stderr_text();
    if (c.saved) {
      EXPECT_EQ(said, "") << c.name;
    } else {
      EXPECT_NE(said.find(drop), std::string::npos) << c.name << ": " << said;
      EXPECT_NE(said.find("left as it was"), std::string::npos) << c.name << ": " << said;
    }
  }
}

}  // namespace
