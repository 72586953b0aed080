// The fresh, empty folder a receive runs in, inside the destination folder so that a
// finished file moves out with a rename. Whatever it still holds goes with it; what a
// killed dsz left there goes at the next receive into that folder.
#pragma once

#include "host_leftovers.h"

#include <string>
#include <vector>

namespace dsz {

class receive_folder {
 public:
  // Removes the receive folders that dead runs of dsz left in dest (a host folder), then
  // creates a hidden one, ".dsz-PID-XXXXXX", claimed for this run; on failure path() is empty
  // and error() says why.
  explicit receive_folder(const std::string& dest);
  ~receive_folder();  // removes the folder and everything in it
  receive_folder(const receive_folder&) = delete;
  receive_folder& operator=(const receive_folder&) = delete;

  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }

  // Size of the regular file (not a link) of that name directly inside, -1 when none.
  long long file_size(const std::string& name) const;

  // Removes the folder now (also from a signal's aftermath); safe to call twice.
  void remove();

 private:
  std::string path_;
  std::string error_;
  host::temporary_claim claim_;  // let go once the folder is gone
};

// Moves a file to target without ever replacing a file there, not even one that appeared
// a moment ago. False with why filled in when it did not move.
bool move_no_replace(const std::string& from, const std::string& target, std::string& why);

}  // namespace dsz
