// Facts about open descriptors.
#pragma once

namespace host {

// Whether two descriptors are one file (the same device and inode): a socket or terminal
// open twice, a stderr that is the caller's line. False when either is not open.
bool same_file(int fd_a, int fd_b);

}  // namespace host
