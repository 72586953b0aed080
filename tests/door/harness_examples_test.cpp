// The example drop files the package ships for a first try (examples/DOOR.SYS and
// examples/DOOR32.SYS): each, copied into a folder as the sysop's guide says, starts a local
// log-on of Sam Sysop that reaches the menu and quits.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "door_fixture.h"

namespace {

namespace fs = std::filesystem;
using door_test::door_bbs;

// examples/ of the checkout this test was built from.
const fs::path kExamples = fs::path(__FILE__).parent_path().parent_path().parent_path() / "examples";

std::string read_example(const std::string& name) {
  std::ifstream in(kExamples / name, std::ios::binary);
  EXPECT_TRUE(in) << (kExamples / name);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(DoorExamples, EachExampleDropFileIsALocalLogOnThatReachesTheMenu) {
  for (const char* name : {"DOOR.SYS", "DOOR32.SYS"}) {
    SCOPED_TRACE(name);
    door_bbs d;
    d.open_area(1, "Area One");
    write_velk_file(d.rec, d.bbs.path(kVelkFileName));
    d.bbs.write(std::string("local/") + name, read_example(name));
    harness::launch how;
    how.program = VELKT200_PATH;
    how.args = {d.bbs.path("local")};
    how.env = d.env;
    how.env.insert(how.env.end(), {"LANG=C", "LC_ALL=", "LC_CTYPE="});
    how.cwd = d.bbs.root();
    how.line = harness::line_kind::pty;  // a local log-on uses the terminal
    harness::caller c(how);
    ASSERT_NO_FATAL_FAILURE(door_test::enter_area(c, 1)) << c.stderr_text();
    ASSERT_TRUE(c.press("Q"));
    EXPECT_EQ(c.wait_exit(), 12) << c.stderr_text();
    EXPECT_NE(d.log().find("SAM SYSOP ENTERED VELK TAPE DRIVE DOOR"), std::string::npos) << d.log();
  }
}

}  // namespace
