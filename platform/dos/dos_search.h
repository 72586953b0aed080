// The one search for a text in listing text, exact or ignoring the case of A to Z, used by
// every walk over a listing (dos_blocks.h). Listing text is read in large blocks and most
// of it holds no hit, so a search costs what a pass over the bytes costs, whatever the
// text's length. Of the text's bytes, the two that listing text holds least often are looked
// for: the rarer across 128 places a step (in AVX2's vectors of 32, or SSE2's of 16, which
// every x86-64 has), the other only in a step where the first stands, and only a place that
// holds both is compared whole. The CPU is asked at run time which it runs; other CPUs take
// the C library's memchr.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dos {

enum class letter_case { exact, ignored };  // ignored: A to Z match a to z, nothing else

// The code that looks across a block: the best this CPU runs, or one named (for tests,
// which run each the CPU has).
enum class search_code { best, avx2, sse2, plain };

// What the scans need: the text, and the two bytes they look for first.
struct search_plan {
  std::string text;        // in upper case when letter case is ignored
  bool fold = false;       // letter case is ignored
  std::size_t at1 = 0;     // where in the text the rarer byte stands
  std::size_t at2 = 0;     // and the other (at1 too for a text of one byte)
  unsigned char byte1 = 0, byte2 = 0;  // those bytes; a letter in lower case when folded
  unsigned char or1 = 0, or2 = 0;      // 0x20 for a folded letter (OR makes either case lower), else 0
  bool stands_at(const char* at) const;  // the whole text at `at`
};

// A text to look for, prepared once for many blocks.
class text_search {
 public:
  text_search(std::string_view text, letter_case how, search_code code = search_code::best);
  // The first place in [first, last) where the text stands whole, or last.
  const char* find(const char* first, const char* last) const;
  // The same, or the first place of the byte `stop` when that comes first (a place of the
  // text before it may run past it). The block reader's Ctrl-Z is looked for so, in the
  // same pass as its text, at the cost of a compare beside each load.
  const char* find_or_stop(const char* first, const char* last, char stop) const;
  std::size_t size() const { return plan_.text.size(); }
  bool empty() const { return plan_.text.empty(); }
  search_code code() const { return code_; }  // the code it runs (never best)

  static bool runs(search_code code);  // whether this CPU runs that code

 private:
  using scan_fn = const char* (*)(const search_plan&, const char* first, const char* last, char stop);
  search_plan plan_;
  search_code code_;
  scan_fn scan_;          // watching for no stop byte
  scan_fn scan_or_stop_;  // and for one
};

}  // namespace dos
