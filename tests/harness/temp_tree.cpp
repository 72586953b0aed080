/*
 * Makes a folder of its own for a test, lets the test put files into it and read them back, and
 * deletes it with everything inside when the object goes. The constructor settles root_, and the
 * other methods reach the disk through path(), which puts the relative name behind it. A test that
 * cannot get its folder aborts at once.
 */
#include "temp_tree.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace harness {

namespace fs = std::filesystem;

temp_tree::temp_tree(std::string_view name, tree_access access) {
  // mkdtemp writes the name it chose over the six X's, so the pattern must be a writable string.
  std::string pattern = (fs::temp_directory_path() / ("velk-" + std::string(name) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "temp_tree: no temporary folder %s: %s\n", pattern.c_str(), std::strerror(errno));
    std::abort();
  }
  root_ = pattern;
  if (access == others_enter) fs::permissions(root_, fs::perms(0755));
}

temp_tree::~temp_tree() {
  // With an error code remove_all reports failure without throwing; a throw out of a destructor
  // would end the test program.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::string temp_tree::path(std::string_view relative) const {
  return relative.empty() ? root_ : root_ + "/" + std::string(relative);
}

std::string temp_tree::write(std::string_view relative, std::string_view content) {
  std::string p = path(relative);
  fs::create_directories(fs::path(p).parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return p;
}

std::string temp_tree::read(std::string_view relative) const {
  std::ifstream in(path(relative), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool temp_tree::exists(std::string_view relative) const { return fs::exists(path(relative)); }

std::string temp_tree::make_dir(std::string_view relative) {
  fs::create_directories(path(relative));
  return path(relative);
}

std::string temp_tree::copy_program(const std::string& program, std::string_view relative) {
  fs::path to = path(relative);
  fs::create_directories(to.parent_path());
  fs::copy_file(program, to, fs::copy_options::overwrite_existing);
  // Set outright, so the copy can be run whatever mode the source had.
  fs::permissions(to, fs::perms(0755));
  fs::permissions(to.parent_path(), fs::perms(0755));
  return to.string();
}

}  // namespace harness
