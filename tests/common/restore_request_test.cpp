// A restore request's file: every byte of every value comes back as the door wrote it (a
// caller's name with a tab or an escape is still the name the door compares), and a
// request of the first version is read as it was written.
#include "restore_request.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

restore_request sample() {
  restore_request r;
  r.caller = "JOHN CALLER";
  r.node = 3;
  r.area = 2;
  r.name = "GAME.ZIP";
  r.source = "C:\\FILES\\ONTAPE\\GAME.ZIP";
  r.dest = "C:\\FILES\\RESTORED\\GAME.ZIP";
  r.volume = -7;
  r.add_to_listing = true;
  r.disk_listing = "C:\\FILES\\RESTORED\\DISK.BBS";
  r.listing_text = "GAME.ZIP  51200  01-01-93  100% fun";
  r.requested_at = "2026-07-05 23:10";
  return r;
}

TEST(RestoreRequest, EveryByteOfEveryValueComesBack) {
  std::string every;
  for (int b = 1; b < 256; ++b) every += static_cast<char>(b);
  for (const std::string& name : {std::string("EVIL\x1B[2J\x07NAME"), std::string("TAB\tNAME"), std::string("LINE\r\nEND"),
                                  std::string("50%25 OFF %"), every}) {
    SCOPED_TRACE(name);
    restore_request r = sample();
    r.caller = name;
    r.reason = name;
    r.state = "logging";
    r.log_at = 12345;
    std::string text = request_text(r);
    // One value a line: the record keeps its shape whatever the values hold.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 15) << text;
    auto back = parse_request(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->caller, name);
    EXPECT_EQ(back->reason, name);
    EXPECT_EQ(back->log_at, 12345);
    EXPECT_EQ(back->state, "logging");
    EXPECT_EQ(back->volume, -7);
    EXPECT_EQ(back->source, r.source);
    EXPECT_EQ(back->listing_text, r.listing_text);
  }
}

TEST(RestoreRequest, AFirstVersionRequestIsReadAsWritten) {
  auto r = parse_request(
      "VELK-RESTORE-REQUEST 1\ncaller=JOHN CALLER\nnode=1\narea=1\nname=GAME.ZIP\nsource=C:\\T1\\X41.ZIP\n"
      "dest=C:\\R1\\GAME.ZIP\nvolume=3\nlisting=Y\ndisk_listing=C:\\R1\\DISK.BBS\nlisting_text=GAME.ZIP 100% fun\n"
      "requested_at=2026-07-05 23:10\nstate=pending\nreason=\n");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->source, "C:\\T1\\X41.ZIP");
  EXPECT_EQ(r->listing_text, "GAME.ZIP 100% fun");
  EXPECT_EQ(r->log_at, -1);
  EXPECT_FALSE(parse_request("VELK-RESTORE-REQUEST 3\ncaller=X\nsource=A\ndest=B\n").has_value());
}

}  // namespace
