// A stand-in TAPE for the door's tests, placed as TAPE in a test's tape folder.
//   TAPE_STANDIN_RECORD  file to which each run appends its arguments (argv[0] included),
//                        one word per line, and an empty line after them
//   TAPE_STANDIN_FAIL    NAME=STATUS,...: a run whose DEST ends in NAME (any case) exits
//                        with STATUS without writing it (0 makes a run that claims success)
// Any other run writes "tape copy of SOURCE" to DEST, as the door maps DOS paths, and
// exits 0.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "dos_path.h"

namespace {

std::string last_component(std::string_view path) {
  std::size_t cut = path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// The status the test asks for DEST, or -1 when it asks for none.
int wanted_failure(const std::string& dest) {
  const char* setting = std::getenv("TAPE_STANDIN_FAIL");
  if (setting == nullptr) return -1;
  std::string_view rest(setting);
  std::string name = last_component(dest);
  while (!rest.empty()) {
    std::string_view item = rest.substr(0, rest.find(','));
    rest = item.size() < rest.size() ? rest.substr(item.size() + 1) : std::string_view();
    std::size_t eq = item.find('=');
    if (eq != std::string_view::npos && dos::same_name(item.substr(0, eq), name))
      return std::atoi(std::string(item.substr(eq + 1)).c_str());
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* record = std::getenv("TAPE_STANDIN_RECORD")) {
    std::ofstream out(record, std::ios::app | std::ios::binary);
    for (int i = 0; i < argc; ++i) out << argv[i] << '\n';
    out << '\n';
  }
  if (argc < 4) {
    std::fprintf(stderr, "TAPE: stand-in given %d words\n", argc);
    return 2;
  }
  std::string dest = argv[3];
  if (int status = wanted_failure(dest); status >= 0) {
    std::fprintf(stderr, "TAPE: stand-in told to end with status %d\n", status);
    return status;
  }
  std::ofstream(dos::host_path(dest), std::ios::binary) << "tape copy of " << argv[2];
  return 0;
}
