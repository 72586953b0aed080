// The sysop's commands that read a volume whole: INDEX records it in the catalogue, VERIFY
// checks it against what was recorded.
#pragma once

#include "tape_args.h"

#include <string>

namespace tape {

// INDEX /V=n or /V=*. Throws error for a single volume; for /V=* says each failure and
// throws the last one's status at the end.
void index_volumes(const command_line& args, const std::string& program);

// VERIFY /V=n or /V=*: one line per damaged, missing or unexpected member; throws
// error(status::verify_failed) when there was any.
void verify_volumes(const command_line& args, const std::string& program);

}  // namespace tape
