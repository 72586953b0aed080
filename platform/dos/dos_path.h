// DOS paths on a POSIX host. "X:\A\B" maps to the folder set for drive X (environment
// variable VELK_DRIVE_X), else to drive_x in the working directory; a path without a
// drive is a host path. Both separators are accepted and every component is matched
// without regard to case: the exact name first, else the first match in sorted order.
// On a drive, "." is dropped and ".." never climbs above the drive's root, as in DOS; a
// host path keeps its dots as the host reads them.
#pragma once

#include <string>
#include <string_view>

namespace dos {

// The host path for a DOS (or host) path. Components that do not exist are kept as given,
// so the result also names a file or folder to be created.
std::string host_path(std::string_view path);

// The host folder for a drive letter (either case), without a trailing slash.
std::string drive_root(char letter);

// A drive that nothing maps: no VELK_DRIVE_X names its folder, and its stand-in drive_x in
// the working folder is no folder either, so every path on it names nothing. The hook, when
// one is set, hears of each such use (drive_root, and so host_path, on that drive): the
// letter in upper case and the stand-in folder as mapped ("drive_c"). A call from within the
// hook hears nothing. Without a hook (the default) nothing is looked at.
using unmapped_drive_hook = void (*)(char letter, const std::string& folder);
void set_unmapped_drive_hook(unmapped_drive_hook hook);

// Why the drive of a DOS path names no folder, as one line for the sysop naming the setting
// to fix; empty when it does, or when the path has no drive. Either VELK_DRIVE_X names what
// is no folder, or it is unset and the stand-in drive_x of the working folder is none
// either. It calls no hook.
std::string drive_trouble(std::string_view path);

}  // namespace dos
