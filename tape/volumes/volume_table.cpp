/*
 * Turns the text of a volume table into checked records and finds the table file to read.
 * load_volume_table takes the candidate paths from table_places and hands the bytes of the first
 * usable one to parse_volume_table, which cuts them into lines, the lines into words and the words
 * into fields. Fields are checked singly as they are set, then against each other once the line is
 * complete, and part numbers follow from the order of the lines. A wrong line ends the parse with
 * an error that names table and line, so a caller gets a whole table or none.
 */
#include "volume_table.h"

#include "dos_command.h"
#include "host_printable.h"
#include "host_file.h"
#include "tape_access.h"
#include "tape_error.h"
#include "volume_open.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#ifndef VELK_TAPE_SYSCONF_TABLE
#define VELK_TAPE_SYSCONF_TABLE "/usr/local/etc/velk/volumes"
#endif

namespace tape {

namespace {

// Holds the path by reference, so a context must not outlive the string it was made from.
struct line_context {
  const std::string& path;
  int line;
};

// Messages quote the table's text: its control bytes are written out (a NUL would end the
// message there, an escape would act on the sysop's terminal).
[[noreturn]] void bad_line(const line_context& at, const std::string& what) {
  throw error(status::volume_table, host::printable(at.path + ":" + std::to_string(at.line) + ": " + what));
}

// Marks an editor may put before the text, and how the message names them.
struct byte_order_mark {
  std::string_view bytes;
  const char* name;
};
constexpr byte_order_mark kMarks[] = {
    {"\xEF\xBB\xBF", "a UTF-8 byte-order mark (EF BB BF)"},
    {"\xFF\xFE", "a UTF-16 byte-order mark (FF FE)"},
    {"\xFE\xFF", "a UTF-16 byte-order mark (FE FF)"},
};

// Splits a line into words at blanks; double quotes group blanks into a word and are
// dropped; "#" at the start of a word begins a comment.
std::vector<std::string> split_line(std::string_view text, const line_context& at) {
  std::vector<std::string> words;
  std::size_t i = 0;
  // A carriage return counts as a blank here, so lines ending in CR LF read the same as lines
  // ending in LF.
  while (true) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
    // Tested only between words, so a "#" inside one stays: archive=a#1.tar is a single word.
    if (i == text.size() || text[i] == '#') break;
    std::string word;
    bool quoted = false;
    // Quotes may open and close anywhere in a word: root="C:\MY FILES" becomes the one word
    // root=C:\MY FILES. A bare pair of quotes still yields a word, an empty one.
    for (; i < text.size() && (quoted || (text[i] != ' ' && text[i] != '\t' && text[i] != '\r')); ++i) {
      if (text[i] == '"') quoted = !quoted;
      else word += text[i];
    }
    if (quoted) bad_line(at, "a double quote is not closed: close it at the end of the value");
    words.push_back(std::move(word));
  }
  return words;
}

// True only when the whole text is one decimal int: from_chars skips no blanks and takes no "+",
// the check on end refuses "12x", and overflow comes back as an error code. value may be changed
// even when the result is false.
bool parse_int(std::string_view text, int& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// least is 0 for file and drive but 1 for slot, which keeps slot 0 free to mean that none was
// given.
int count_field(std::string_view key, std::string_view value, int least, const line_context& at) {
  int n = 0;
  if (!parse_int(value, n) || n < least)
    bad_line(at, std::string(key) + "=" + std::string(value) + " is not a number from " + std::to_string(least) +
                     " up: write e.g. " + std::string(key) + "=" + std::to_string(least + 1));
  return n;
}

// Takes plain bytes or a K or M suffix: 300K is 300 * 1024 = 307200, or 600 sectors, and passes;
// 100K is 102400, below the smallest block, and is refused.
std::size_t block_field(std::string_view value, const line_context& at) {
  std::string_view digits = value;
  std::size_t unit = 1;
  if (!digits.empty() && (digits.back() == 'K' || digits.back() == 'k')) unit = 1024;
  if (!digits.empty() && (digits.back() == 'M' || digits.back() == 'm')) unit = 1024 * 1024;
  if (unit != 1) digits.remove_suffix(1);
  int n = 0;
  // Anything but a positive number becomes size 0, which the range check refuses, so one message
  // serves every bad value. The product is taken in size_t because an int would overflow at 2048M.
  std::size_t size = parse_int(digits, n) && n > 0 ? static_cast<std::size_t>(n) * unit : 0;
  if (size < kMinTapeBlock || size > kMaxTapeBlock || size % 512 != 0)
    bad_line(at, "blocksize=" + std::string(value) +
                     " is not a size from 256K to 16M in whole 512-byte sectors: write e.g. blocksize=1M");
  return size;
}

std::string anchored(std::string_view key, std::string_view value, const std::string& table_path, const line_context& at) {
  // The system would take the path as ending at the NUL and open another file.
  if (value.find('\0') != std::string_view::npos)
    bad_line(at, std::string(key) + "=" + std::string(value) + " holds a NUL byte, which no file name can: remove it");
  if (!value.empty() && value[0] == '/') return std::string(value);
  return folder_of(table_path) + "/" + std::string(value);
}

// Keys match in exact case. root is stored as written, being a DOS folder to which the host path
// rules of anchored do not apply.
void set_field(volume& v, std::string_view key, std::string_view value, const std::string& table_path,
               const line_context& at) {
  // With empty values refused, an empty archive, device or changer in the record can only mean
  // that the field was not given.
  if (value.empty()) bad_line(at, std::string(key) + "= has no value: write a value after the \"=\"");
  if (key == "archive") v.archive = anchored(key, value, table_path, at);
  else if (key == "device") v.device = anchored(key, value, table_path, at);
  else if (key == "changer") v.changer = anchored(key, value, table_path, at);
  else if (key == "file") v.file = count_field(key, value, 0, at);
  else if (key == "slot") v.slot = count_field(key, value, 1, at);
  else if (key == "drive") v.drive = count_field(key, value, 0, at);
  else if (key == "blocksize") v.block_size = block_field(value, at);
  else if (key == "root") v.root = std::string(value);
  else
    bad_line(at, "unknown field \"" + std::string(key) +
                     "\": the fields are archive, device, file, changer, slot, drive, blocksize, root");
}

// Needs at least one word; parse_volume_table passes over lines that have none.
volume parse_volume_line(const std::vector<std::string>& words, const std::string& table_path,
                         const line_context& at) {
  volume v;
  v.line = at.line;
  int number = 0;
  // The range is checked on the int before narrowing, so 40000 is refused instead of wrapping to a
  // negative number.
  if (!parse_int(words[0], number) || number < INT16_MIN || number > INT16_MAX)
    bad_line(at, "\"" + words[0] + "\" is not a volume number: begin the line with one from -32768 to 32767");
  v.number = static_cast<std::int16_t>(number);

  // Keeps the keys as written, which the record cannot tell: drive=0 leaves the same value as no
  // drive= at all.
  std::vector<std::string> seen;
  for (std::size_t i = 1; i < words.size(); ++i) {
    // Only the first "=" splits the word, so a value may itself contain more of them.
    std::size_t eq = words[i].find('=');
    if (eq == std::string::npos || eq == 0)
      bad_line(at, "\"" + words[i] + "\" is not a field: write key=value, e.g. archive=vol1.tar");
    std::string key = words[i].substr(0, eq);
    for (const auto& k : seen)
      if (k == key) bad_line(at, key + "= is given twice: keep one");
    seen.push_back(key);
    set_field(v, key, std::string_view(words[i]).substr(eq + 1), table_path, at);
  }

  // Both empty and both filled compare equal, so this one test refuses a line with neither as well
  // as a line with both.
  if (v.archive.empty() == v.device.empty())
    bad_line(at, "volume " + words[0] + " needs exactly one of archive=FILE or device=DRIVE");
  if (!v.archive.empty()) {
    for (const char* k : {"file", "changer", "slot", "drive", "blocksize"})
      for (const auto& s : seen)
        if (s == k) bad_line(at, s + "= is for a tape drive: drop it, or write device= instead of archive=");
  }
  // A zero slot means slot= is absent, so the two sides differ exactly when one of the pair is
  // missing.
  if (v.changer.empty() != (v.slot == 0))
    bad_line(at, "changer= and slot= go together: give both, or neither");
  for (const auto& s : seen)
    if (s == "drive" && v.changer.empty()) bad_line(at, "drive= is the changer's drive number: add changer= and slot=");
  return v;
}

// Any failure of stat counts as absent, including a link whose target is gone.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// The pointers lead into volumes, so they hold only while the table lives and its vector is
// unchanged. The result is never empty, which find relies on.
std::vector<const volume*> volume_table::parts(std::int16_t n) const {
  std::vector<const volume*> found;
  for (const auto& v : volumes)
    if (v.number == n) found.push_back(&v);
  if (!found.empty()) return found;
  std::string listed;
  // Only first parts are listed, so a number with several lines appears once in the message.
  for (const auto& v : volumes)
    if (v.part == 1) listed += (listed.empty() ? "" : ", ") + std::to_string(v.number);
  throw error(status::unknown_volume, "volume " + std::to_string(n) + " is not in " + path +
                                          (listed.empty() ? " (it lists none)" : " (it lists " + listed + ")") +
                                          ": add a line for volume " + std::to_string(n));
}

volume_table parse_volume_table(std::string_view text, const std::string& path) {
  volume_table table;
  table.path = path;
  // Refused rather than skipped: an editor that added a mark may have changed other bytes.
  for (const auto& mark : kMarks)
    if (text.starts_with(mark.bytes))
      bad_line({path, 1}, std::string("the file begins with ") + mark.name +
                              ": save it as plain ASCII or UTF-8 text, without a byte-order mark");
  int line_no = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    // The last line may lack its newline; pos then lands one past the text and ends the loop.
    if (end == std::string_view::npos) end = text.size();
    line_context at{path, ++line_no};
    auto words = split_line(text.substr(pos, end - pos), at);
    pos = end + 1;
    if (words.empty()) continue;
    // Searching back from position 0 can match only at the start of the word, so this is a prefix
    // test; the 10 used below is the prefix's length.
    if (words[0].rfind("catalogue=", 0) == 0) {
      if (words.size() > 1) bad_line(at, "catalogue= stands alone on its line: put the volume's fields on a line of their own");
      if (!table.catalogue.empty()) bad_line(at, "catalogue= is given twice: keep one");
      std::string_view value = std::string_view(words[0]).substr(10);
      if (value.empty()) bad_line(at, "catalogue= has no value: write the catalogue's file after the \"=\"");
      table.catalogue = anchored("catalogue", value, path, at);
      continue;
    }
    volume v = parse_volume_line(words, path, at);
    // Earlier lines of one number stand in rising part order, so the last match decides: a third
    // line for volume 5 is given part 2, then 3.
    for (auto& other : table.volumes) {
      if (other.number != v.number) continue;
      // drive, blocksize and root are not compared: the same tape file read through another drive
      // is still the same place.
      bool same_place = other.archive == v.archive && other.device == v.device && other.file == v.file &&
                        other.changer == v.changer && other.slot == v.slot;
      if (same_place)
        bad_line(at, "volume " + std::to_string(v.number) + " is already there on line " + std::to_string(other.line) +
                         ": a part of a volume is another archive file or tape file; keep one of the lines");
      v.part = other.part + 1;
    }
    table.volumes.push_back(std::move(v));
  }
  // The counts are known only after the last line, hence a second pass: numbers 5, 7, 5 have parts
  // 1, 1, 2 and counts 2, 1, 2.
  for (auto& v : table.volumes)
    for (const auto& other : table.volumes)
      if (other.number == v.number) v.parts = std::max(v.parts, other.part);
  return table;
}

std::string where_of(const volume_table& table, const volume& v) { return table.path + ":" + std::to_string(v.line); }

std::vector<std::string> table_places(const char* env_value, const std::string& program_path) {
  if (env_value != nullptr && *env_value != '\0') return {env_value};
  std::vector<std::string> places{VELK_TAPE_SYSCONF_TABLE};
  // Drops a path already listed, as when the program is started directly from its installed folder
  // and both lookups below give the same place.
  auto add = [&](const std::string& p) {
    for (const auto& q : places)
      if (q == p) return;
    places.push_back(p);
  };
  // A name without a slash, as when the shell finds the program through PATH, says nothing about
  // its folder.
  if (program_path.find('/') != std::string::npos) add(folder_of(program_path) + "/volumes");
  if (std::string own = host::program_folder(); !own.empty()) add(own + "/volumes");
  return places;
}

volume_table load_volume_table(const std::string& program_path) {
  const char* env = std::getenv("VELK_TAPE_VOLUMES");
  bool from_env = env != nullptr && *env != '\0';
  auto places = table_places(env, program_path);
  // The first place that exists settles the search: if it cannot be read or parsed, the error is
  // thrown and later places are not tried.
  for (const auto& place : places) {
    // A path from the environment skips this test, so a missing file there is reported as a read
    // error under its own name instead of as no table found.
    if (!from_env && !exists(place)) continue;
    host::whole_file table = host::read_file(place);
    std::string named = "volume table " + host::printable(place) + (from_env ? " (VELK_TAPE_VOLUMES)" : "");
    if (!table.regular)
      throw error(status::volume_table, named + " is " + kind_of(table.mode) + ", not a file: name the table file itself");
    if (table.error != 0)
      throw error(status::volume_table, named + " cannot be read: " + std::strerror(table.error) +
                                            (from_env ? ": fix VELK_TAPE_VOLUMES or create the file" : ""));
    return parse_volume_table(table.bytes, place);
  }
  std::string tried;
  for (const auto& p : places) tried += (tried.empty() ? "" : ", ") + p;
  throw error(status::volume_table, "no volume table found (looked for " + tried +
                                        "): write one, see velk-tape-volumes(5), or set VELK_TAPE_VOLUMES");
}

}  // namespace tape
