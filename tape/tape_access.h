// Whether TAPE's user may write what a command is about to write, and why not in words the
// sysop can act on: the file's (or the folder's) owner, group and mode and who TAPE runs
// as, as the archive files' permission messages say it. The batches ask before they touch
// a tape, so a folder they cannot write costs no tape read and no caller's request.
#pragma once

#include <ctime>
#include <string>

namespace tape {

// Why the user TAPE runs as may not open path (EACCES, EPERM) to `verb` ("read", "write")
// it: the file's owner, group and mode, or those of the folder on the way that this user
// may not search, and who TAPE runs as.
std::string permission_problem(const std::string& path, const std::string& verb);

// Why TAPE's user cannot write the file path (an existing one in place, else a new one in
// its folder), or create files in it when it is a folder: the reason and what to do;
// empty when it can. Nothing is written.
std::string write_trouble(const std::string& path);

// The folder of a host path ("." for a bare name, "/" for one at the root).
std::string folder_of(const std::string& path);

// The clock files' times are stamped with (CLOCK_REALTIME_COARSE), asked of the kernel
// itself: a library that fakes the time of day for a program (libfaketime) must not make a
// file's change time look older or newer than it is.
timespec file_clock_now();

}  // namespace tape
