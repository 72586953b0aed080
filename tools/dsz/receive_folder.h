// The fresh, empty folder a receive runs in, inside the destination folder so that a
// finished file moves out with a rename. Whatever it still holds goes with it.
#pragma once

#include <string>
#include <vector>

namespace dsz {

class receive_folder {
 public:
  // Creates a hidden folder inside dest (a host folder); on failure path() is empty and
  // error() says why.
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
};

// Moves a file to target without ever replacing a file there, not even one that appeared
// a moment ago. False with why filled in when it did not move.
bool move_no_replace(const std::string& from, const std::string& target, std::string& why);

}  // namespace dsz
