// SOURCE, a volume's root and a member's stored name of any bytes: a SOURCE with ".." is
// refused, the member path it names has no "..", no empty part and no backslash, and a
// member with ".." is never matched.
#include <vector>

#include "dos_name.h"
#include "fuzz_input.h"
#include "tape_error.h"
#include "tape_member.h"

namespace {

// Path parts at either separator, without empty ones and ".".
std::vector<std::string_view> parts(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    std::size_t cut = path.find_first_of("/\\");
    std::string_view part = path.substr(0, cut);
    if (!part.empty() && part != ".") out.push_back(part);
    path = cut == std::string_view::npos ? std::string_view() : path.substr(cut + 1);
  }
  return out;
}

bool has_dot_dot(std::string_view path) {
  for (auto p : parts(path))
    if (p == "..") return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::input in(data, size);
  std::string_view source = in.piece(80), root = in.piece(80), member = in.rest();

  FUZZ_CHECK(!(has_dot_dot(member) && tape::member_matches(member, member)));
  std::string wanted;
  try {
    wanted = tape::wanted_member(source, root);
  } catch (const tape::error& e) {
    FUZZ_CHECK(e.code() == tape::status::usage);
    return 0;
  }
  FUZZ_CHECK(!has_dot_dot(source));
  FUZZ_CHECK(!wanted.empty() && wanted.find('\\') == std::string::npos && !has_dot_dot(wanted));
  FUZZ_CHECK(wanted.front() != '/' && wanted.back() != '/' && wanted.find("//") == std::string::npos);
  FUZZ_CHECK(tape::member_matches(wanted, wanted));
  FUZZ_CHECK(tape::member_matches("./" + wanted, wanted) && tape::member_matches("/" + wanted, wanted));
  if (tape::member_matches(member, wanted)) {
    FUZZ_CHECK(!has_dot_dot(member));
    std::vector<std::string_view> have = parts(member), want = parts(wanted);
    FUZZ_CHECK(have.size() == want.size());
    for (std::size_t i = 0; i < have.size(); ++i) FUZZ_CHECK(dos::same_name(have[i], want[i]));
  }
  return 0;
}
