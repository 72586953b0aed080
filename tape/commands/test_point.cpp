/*
 * Stops the process at a named step: the kill variable is looked at first, then the wait one.
 */
#include "test_point.h"

#include "tape_say.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace tape {

void test_point(const std::string& step) {
  if (const char* kill = std::getenv("VELK_TAPE_TEST_KILL_AFTER"); kill != nullptr && step == kill) {
    // SIGKILL runs no exit handlers, so output still buffered would be lost without this flush.
    std::fflush(stdout);
    ::raise(SIGKILL);
  }
  if (const char* wait = std::getenv("VELK_TAPE_TEST_WAIT_AFTER"); wait != nullptr && step == wait) {
    say(stdout, "after %s: waiting (VELK_TAPE_TEST_WAIT_AFTER)", step.c_str());
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) == 1 && c != '\n') {
    }
  }
}

}  // namespace tape
