// dsz's command line of any words: a request whose values are in range and whose paths
// are the last words as written, or a usage error; and every line the door composes
// ("port N sz|sb|sx PATH...", paths split at blanks as the door's line is) is a request
// for exactly those paths.
#include "dos_command.h"
#include "dsz_grammar.h"
#include "fuzz_input.h"

namespace {

void check_any(const std::vector<std::string>& words) {
  std::vector<std::string_view> views(words.begin(), words.end());
  dsz::parsed p = dsz::parse_command_line(views);
  if (!p.ok) {
    FUZZ_CHECK(!p.error.empty());
    return;
  }
  const dsz::request& r = p.req;
  FUZZ_CHECK(r.port >= 1 && r.port <= 255);
  FUZZ_CHECK(r.packet_length == 0 || (r.packet_length >= 32 && r.packet_length <= 1024));
  static const std::string kCommands[] = {"sz", "sb", "sx", "rz", "rb", "rx"};
  bool known = false;
  for (const auto& c : kCommands) known = known || r.command == c;
  FUZZ_CHECK(known);
  FUZZ_CHECK(r.paths.size() <= words.size());
  for (std::size_t i = 0; i < r.paths.size(); ++i) FUZZ_CHECK(r.paths[i] == words[words.size() - r.paths.size() + i]);
  if (r.command == "sx" || r.command == "rx") FUZZ_CHECK(r.paths.size() == 1);
  if (r.command[0] == 's') FUZZ_CHECK(!r.paths.empty());
  else FUZZ_CHECK(r.paths.size() <= 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::input in(data, size);
  std::uint8_t mode = in.byte();
  if (mode & 1) {
    check_any(dos::split_words(in.rest()));
    return 0;
  }
  // The door's line: its port (1 to 255 on a remote call), a command, one path per slot,
  // each a restore path and a name that hold no blank and start with no "-".
  int port = 1 + in.byte() % 255;
  std::size_t count = 1 + mode / 2 % 3;
  static const char* const kOne[] = {"sx", "sb", "sz"};
  static const char* const kBatch[] = {"sb", "sz"};
  const char* command = count == 1 ? kOne[mode / 8 % 3] : kBatch[mode / 8 % 2];
  std::string line = "dsz port " + std::to_string(port) + " " + command;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < count; ++i) {
    std::string path = "C:\\";
    for (char c : in.piece(40))
      if (c != ' ' && c != '\t') path += c;
    paths.push_back(path);
    line += " " + path;
  }
  std::vector<std::string> words = dos::split_words(line);
  FUZZ_CHECK(!words.empty() && words[0] == "dsz");
  words.erase(words.begin());
  std::vector<std::string_view> views(words.begin(), words.end());
  dsz::parsed p = dsz::parse_command_line(views);
  FUZZ_CHECK(p.ok);
  FUZZ_CHECK(p.req.command == command && p.req.port == port && p.req.paths == paths);
  return 0;
}
