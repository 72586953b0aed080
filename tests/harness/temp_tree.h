// The one temporary folder of the tests: made by mkdtemp under $TMPDIR (else /tmp), so its
// name is nobody's to guess or to make first, and removed whole when it goes.
//
//   harness::temp_tree tree;                        // velk-test-XXXXXX, mode 0700
//   harness::temp_tree shared("tape", harness::others_enter);  // velk-tape-XXXXXX, 0755: for
//                                                   // parts of a test run as nobody
//   tree.write("a/b.txt", "text");                  // folders are made; gives the path
//   tree.read("a/b.txt");                           // empty when missing
//   tree.exists("a"); tree.make_dir("c/d"); tree.path("a/b.txt"); tree.root();
//   tree.copy_program(PROGRAM_PATH, "bin/TAPE");    // a built program copied in (below)
#pragma once

#include <string>
#include <string_view>

namespace harness {

enum tree_access { own_only, others_enter };

class temp_tree {
 public:
  explicit temp_tree(std::string_view name = "test", tree_access access = own_only);
  ~temp_tree();
  temp_tree(const temp_tree&) = delete;
  temp_tree& operator=(const temp_tree&) = delete;

  const std::string& root() const { return root_; }
  std::string path(std::string_view relative) const;                      // root() for ""
  std::string write(std::string_view relative, std::string_view content);  // returns the path
  std::string read(std::string_view relative) const;                      // empty when missing
  bool exists(std::string_view relative) const;
  std::string make_dir(std::string_view relative);

  // A program of the build copied to relative (folders made, a copy there replaced), the
  // file and its folder mode 0755: for a program run as nobody, since the build's own may
  // lie under a folder nobody may not enter, as a checkout under /root does; and for one
  // the test must find under a name of its own. Gives its path.
  std::string copy_program(const std::string& program, std::string_view relative);

 private:
  std::string root_;
};

}  // namespace harness
