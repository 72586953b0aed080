// The door's words for each of TAPE's exit statuses, found by the status itself: every
// status TAPE gives has its own, and success or a status TAPE never gives has none.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tape_status.h"

TEST(TapeStatusGloss, EveryFailureHasItsOwnWordsAndNothingElseHasAny) {
  const tape_status failures[] = {
      tape_status::unexpected,  tape_status::usage,     tape_status::volume_table, tape_status::unknown_volume,
      tape_status::device,      tape_status::not_found, tape_status::dest_exists,  tape_status::write_error,
      tape_status::not_regular, tape_status::verify_failed, tape_status::catalogue, tape_status::some_failed,
      tape_status::left_pending, tape_status::busy,
  };
  std::set<std::string> seen;
  for (tape_status s : failures) {
    const char* words = tape_status_gloss(static_cast<int>(s));
    ASSERT_NE(words, nullptr) << "status " << static_cast<int>(s);
    EXPECT_TRUE(seen.insert(words).second) << "status " << static_cast<int>(s) << " shares its words: " << words;
  }
  EXPECT_NE(std::string(tape_status_gloss(static_cast<int>(tape_status::not_found))).find("not on the volume"),
            std::string::npos);
  EXPECT_NE(std::string(tape_status_gloss(static_cast<int>(tape_status::busy))).find("batch"), std::string::npos);
  for (int none : {0, -1, static_cast<int>(tape_status::busy) + 1, 128 + 9})
    EXPECT_EQ(tape_status_gloss(none), nullptr) << "status " << none;
}
