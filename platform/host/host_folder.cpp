/*
 * Adopts a folder descriptor, closing it itself when fdopendir fails.
 */
#include "host_folder.h"

#include <unistd.h>

namespace host {

folder_reader::folder_reader(int fd) : dir_(fd < 0 ? nullptr : ::fdopendir(fd)) {
  if (dir_ == nullptr && fd >= 0) ::close(fd);
}

}  // namespace host
