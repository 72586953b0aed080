// The points where a test stops a batch (ARCHIVE, REQUESTS) between its steps:
// VELK_TAPE_TEST_KILL_AFTER=STEP ends the run right after that step as a power loss would;
// VELK_TAPE_TEST_WAIT_AFTER=STEP waits there for a line on standard input. Unset, as for
// every sysop, nothing happens.
#pragma once

#include <string>

namespace tape {

void test_point(const std::string& step);

}  // namespace tape
