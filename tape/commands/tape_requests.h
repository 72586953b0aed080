// TAPE REQUESTS: the restores callers asked for outside the restore hours, done in one batch
// (the sysop runs it from cron when the hours begin): grouped by volume and in catalogue
// order, so a tape is loaded once and moved forward only; each file checked as any restore,
// the disk listing appended and the activity log written as the door would; every request
// then marked done, or failed with TAPE's reason, for the door to tell at the caller's next
// call. A request changes state only once its step is done, so a batch killed anywhere
// leaves each request pending or done, and the next batch goes on.
#pragma once

#include "tape_args.h"

#include <string>

namespace tape {

void run_requests(const command_line& args, const std::string& program);

}  // namespace tape
