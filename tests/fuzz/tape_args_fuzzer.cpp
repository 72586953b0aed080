// TAPE's command line of any words: the restore it names, or a usage error; and the line
// the door composes ("RESTORE SOURCE DEST /O/P/-S/V=n", split at blanks) is that restore
// for any volume number and any paths without blanks.
#include "dos_command.h"
#include "fuzz_input.h"
#include "tape_args.h"
#include "tape_error.h"

namespace {

std::string word_of(std::string_view bytes) {
  std::string w;
  for (char c : bytes)
    if (c != ' ' && c != '\t') w += c;
  return w.empty() ? "X" : w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::input in(data, size);
  std::uint8_t mode = in.byte();
  if (mode & 1) {
    std::vector<std::string> words = dos::split_words(in.rest());
    try {
      tape::restore_args a = tape::parse_args(words);
      FUZZ_CHECK(words.size() >= 4 && a.source == words[1] && a.dest == words[2]);
      FUZZ_CHECK(fuzz::ascii_upper(words[0]) == "RESTORE");
    } catch (const tape::error& e) {
      FUZZ_CHECK(e.code() == tape::status::usage && *e.what() != '\0');
    }
    return 0;
  }
  auto volume = static_cast<std::int16_t>(in.u16());
  std::string source = word_of(in.piece(50)), dest = word_of(in.piece(50));
  std::string line = "C:\\TAPE\\TAPE RESTORE " + source + " " + dest + " /O/P/-S/V=" + std::to_string(volume);
  std::vector<std::string> words = dos::split_words(line);
  words.erase(words.begin());
  tape::restore_args a = tape::parse_args(words);
  FUZZ_CHECK(a.source == source && a.dest == dest && a.overwrite && a.volume == volume);
  return 0;
}
