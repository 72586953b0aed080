// Which files some process has open: a node sending one to its caller, or writing it. Found
// by the descriptors in /proc, so only processes this user may look at are seen (all of
// them for root); a file held by another user's process looks free.
#pragma once

#include <string>
#include <vector>

namespace host {

// For each path, whether a process other than this one has it open.
std::vector<bool> files_in_use(const std::vector<std::string>& paths);

}  // namespace host
