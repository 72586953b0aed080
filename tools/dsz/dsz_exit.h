// dsz's exit statuses, one per way a run can end.
#pragma once

namespace dsz {

enum exit_status : int {
  kExitOk = 0,           // every file went through
  kExitUsage = 1,        // the command line could not be understood
  kExitNoLrzsz = 2,      // lrzsz's program is not on PATH
  kExitMissingFile = 3,  // a file to send is missing or no plain file: nothing was sent
  kExitFailed = 4,       // no file went through
  kExitPartly = 5,       // some files went through, not all
  kExitExists = 6,       // the name to receive is taken: nothing was received
  kExitLineLost = 7,     // the caller hung up (or dsz was told to end) during the transfer
  kExitTimeUp = 8,       // the caller's time ran out, or too little was left to begin
  kExitSetup = 9,        // the line, the receive folder or lrzsz could not be set up
};

}  // namespace dsz
