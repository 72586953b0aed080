#include "dos_search.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace dos {

namespace {

unsigned char upper(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }
bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Listing text's bytes from the most common down: blanks, the lower-case words of
// descriptions, the digits and dashes of sizes and dates, line ends, then capitals (those
// of the names' usual extensions, ZIP, EXE, TXT, COM, first) and punctuation. A byte not
// named is rarer than all of them. Only the order counts: it picks the two bytes of a text
// that the scans look for, so that few places hold both.
constexpr std::string_view kCommonFirst =
    " e0t1a2o9i-n3s8r4l5c6d7h.um\r\npgfywbvkEIZPSAXTCORDMNLGBHFUWVYKxjJqQz"
    ",()/'!&+:_*#$%@=;\"?<>[]{}|~^`\\\xC4\xB3\xCD\xBA\t";

int commonness(unsigned char c) {
  std::size_t at = kCommonFirst.find(static_cast<char>(c));
  return at == std::string_view::npos ? 0 : static_cast<int>(kCommonFirst.size() - at);
}

// A folded letter is looked for in either case, so it counts as often as its commoner case.
int commonness(unsigned char c, bool fold) {
  if (!fold || !is_letter(c)) return commonness(c);
  int up = commonness(upper(c)), low = commonness(static_cast<unsigned char>(upper(c) | 0x20));
  return up > low ? up : low;
}

search_plan make_plan(std::string_view text, letter_case how) {
  search_plan p;
  p.text = text;
  p.fold = how == letter_case::ignored;
  if (p.fold)
    for (char& c : p.text) c = static_cast<char>(upper(static_cast<unsigned char>(c)));
  std::size_t n = p.text.size();
  if (n == 0) return p;
  auto rarer = [&](std::size_t skip) {
    std::size_t best = n;
    for (std::size_t i = 0; i < n; ++i) {
      if (i == skip) continue;
      if (best == n || commonness(static_cast<unsigned char>(p.text[i]), p.fold) <
                           commonness(static_cast<unsigned char>(p.text[best]), p.fold))
        best = i;
    }
    return best;
  };
  p.at1 = rarer(n);
  p.at2 = n == 1 ? p.at1 : rarer(p.at1);
  auto probe = [&](std::size_t at, unsigned char& byte, unsigned char& with) {
    auto c = static_cast<unsigned char>(p.text[at]);
    bool letter = p.fold && is_letter(c);
    byte = letter ? static_cast<unsigned char>(c | 0x20) : c;
    with = letter ? 0x20 : 0;
  };
  probe(p.at1, p.byte1, p.or1);
  probe(p.at2, p.byte2, p.or2);
  return p;
}

// Any CPU: the C library's memchr for the rarer byte, in each case it may stand in, the
// nearer taken first; after a memchr for the stop byte, which bounds it.
template <bool kStop>
const char* scan_plain(const search_plan& s, const char* first, const char* last, char stop) {
  const void* z = kStop ? std::memchr(first, stop, static_cast<std::size_t>(last - first)) : nullptr;
  const char* to = last - (s.text.size() - 1);  // a place lies before it
  if (z != nullptr && static_cast<const char*>(z) < to) to = static_cast<const char*>(z);
  const unsigned char cases[2] = {s.byte1, static_cast<unsigned char>(s.byte1 & ~s.or1)};
  const int count = s.or1 != 0 ? 2 : 1;
  const char* next[2] = {to, to};  // the next place whose rarer byte is in that case
  auto seek = [&](int i, const char* from) {
    const void* b = from < to ? std::memchr(from + s.at1, cases[i], static_cast<std::size_t>(to - from)) : nullptr;
    next[i] = b != nullptr ? static_cast<const char*>(b) - s.at1 : to;
  };
  for (int i = 0; i < count; ++i) seek(i, first);
  for (;;) {
    int i = count == 2 && next[1] < next[0] ? 1 : 0;
    const char* at = next[i];
    if (at >= to) break;
    if (s.stands_at(at)) return at;
    seek(i, at + 1);
  }
  return z != nullptr ? static_cast<const char*>(z) : last;
}

#if defined(__x86_64__)

// Places in [p, to), one at a time; `to` when the text stands at none.
const char* scan_places(const search_plan& s, const char* p, const char* to) {
  for (; p < to; ++p)
    if ((static_cast<unsigned char>(p[s.at1]) | s.or1) == s.byte1 && s.stands_at(p)) return p;
  return to;
}

// What a vector scan gives from p on when the stop byte is first at z (nullptr: not before
// last): the first place of the text before z, else z, else last. The tail of a block and
// a step that holds the stop end here.
const char* settle(const search_plan& s, const char* p, const char* last, const void* z) {
  const char* stop_at = static_cast<const char*>(z);
  std::size_t n = s.text.size();
  if (static_cast<std::size_t>(last - p) >= n) {
    const char* to = last - (n - 1);  // a place lies before it
    if (stop_at != nullptr && stop_at < to) to = stop_at;
    if (const char* at = scan_places(s, p, to); at != to) return at;
  }
  return stop_at != nullptr ? stop_at : last;
}

// Each vector compares one byte of the text for as many places as it holds: loaded from
// place + that byte's offset, ORed with 0x20 first when it is a folded letter. A step takes
// the rarer byte alone over 128 places (four AVX2 vectors, eight SSE2 ones) and one test, so
// most of a block costs a load and a compare a vector; only a step where it stands looks at
// the other byte, and a place that holds both is compared whole. Watching for a stop byte
// adds a compare of the step's own 128 bytes to the same test; the step that holds one (a
// Ctrl-Z, once in a file at most) is settled a place at a time. Every load stays in the
// range: a step's last place is before `end`, and its last byte read before last.
//
// The step is written once (scan_vectors), over a vector unit (avx2_unit, sse2_unit) that
// answers its questions and keeps the step's compares between them: no vector passes
// between the loop and the unit, so the loop needs no target of its own, and each unit's
// entry, flattened, has the whole loop in its target with the vectors in registers.

#define VELK_AVX2 __attribute__((target("avx2")))

class avx2_unit {
 public:
  VELK_AVX2 avx2_unit(const search_plan& s, char stop)
      : b1_(splat(s.byte1)), o1_(splat(s.or1)), b2_(splat(s.byte2)), o2_(splat(s.or2)),
        halt_(splat(static_cast<unsigned char>(stop))) {}
  // The rarer byte at the 128 places of a step from a; with kStop, the stop byte among the
  // step's own 128 bytes from p. Whether either is there.
  template <bool kFold, bool kStop>
  VELK_AVX2 bool step(const char* a, const char* p) {
    #pragma GCC unroll 8
    for (int i = 0; i < 4; ++i) places_[i] = same<kFold>(a + 32 * i, b1_, o1_);
    __m256i seen = any(places_);
    if constexpr (kStop) {
      __m256i halts[4];
      #pragma GCC unroll 8
      for (int i = 0; i < 4; ++i) halts[i] = same(p + 32 * i, halt_);
      halts_ = any(halts);
      seen = _mm256_or_si256(seen, halts_);
    }
    return !_mm256_testz_si256(seen, seen);
  }
  VELK_AVX2 bool halted() const { return !_mm256_testz_si256(halts_, halts_); }
  // The step's places of the rarer byte, 64 to a half, as bits.
  VELK_AVX2 std::uint64_t places(int half) const { return bits(places_[2 * half], places_[2 * half + 1]); }
  // The places of the other byte among the 64 from b.
  VELK_AVX2 std::uint64_t others(const char* b) const { return bits(same<true>(b, b2_, o2_), same<true>(b + 32, b2_, o2_)); }

 private:
  static VELK_AVX2 __m256i splat(unsigned char c) { return _mm256_set1_epi8(static_cast<char>(c)); }
  static VELK_AVX2 __m256i load(const char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static VELK_AVX2 __m256i same(const char* p, __m256i byte) { return _mm256_cmpeq_epi8(load(p), byte); }
  template <bool kFold>
  static VELK_AVX2 __m256i same(const char* p, __m256i byte, __m256i with) {
    if constexpr (!kFold) return same(p, byte);
    return _mm256_cmpeq_epi8(_mm256_or_si256(load(p), with), byte);
  }
  static VELK_AVX2 __m256i any(const __m256i (&v)[4]) {
    return _mm256_or_si256(_mm256_or_si256(v[0], v[1]), _mm256_or_si256(v[2], v[3]));
  }
  static VELK_AVX2 std::uint64_t bits(__m256i low, __m256i high) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
           std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(high))} << 32;
  }

  __m256i b1_, o1_, b2_, o2_, halt_;
  __m256i places_[4];
  __m256i halts_ = _mm256_setzero_si256();
};

class sse2_unit {
 public:
  sse2_unit(const search_plan& s, char stop)
      : b1_(splat(s.byte1)), o1_(splat(s.or1)), b2_(splat(s.byte2)), o2_(splat(s.or2)),
        halt_(splat(static_cast<unsigned char>(stop))) {}
  template <bool kFold, bool kStop>
  bool step(const char* a, const char* p) {
    #pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) places_[i] = same<kFold>(a + 16 * i, b1_, o1_);
    __m128i seen = _mm_or_si128(any(places_), any(places_ + 4));
    if constexpr (kStop) {
      __m128i halts[8];
      #pragma GCC unroll 8
      for (int i = 0; i < 8; ++i) halts[i] = same(p + 16 * i, halt_);
      halts_ = _mm_or_si128(any(halts), any(halts + 4));
      seen = _mm_or_si128(seen, halts_);
    }
    return _mm_movemask_epi8(seen) != 0;
  }
  bool halted() const { return _mm_movemask_epi8(halts_) != 0; }
  std::uint64_t places(int half) const { return bits(places_ + 4 * half); }
  std::uint64_t others(const char* b) const {
    const __m128i found[4] = {same<true>(b, b2_, o2_), same<true>(b + 16, b2_, o2_), same<true>(b + 32, b2_, o2_),
                              same<true>(b + 48, b2_, o2_)};
    return bits(found);
  }

 private:
  static __m128i splat(unsigned char c) { return _mm_set1_epi8(static_cast<char>(c)); }
  static __m128i load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static __m128i same(const char* p, __m128i byte) { return _mm_cmpeq_epi8(load(p), byte); }
  template <bool kFold>
  static __m128i same(const char* p, __m128i byte, __m128i with) {
    if constexpr (!kFold) return same(p, byte);
    return _mm_cmpeq_epi8(_mm_or_si128(load(p), with), byte);
  }
  // Four vectors: 64 places.
  static __m128i any(const __m128i* v) { return _mm_or_si128(_mm_or_si128(v[0], v[1]), _mm_or_si128(v[2], v[3])); }
  static std::uint64_t bits(const __m128i* v) {
    return static_cast<std::uint64_t>(_mm_movemask_epi8(v[0])) | static_cast<std::uint64_t>(_mm_movemask_epi8(v[1])) << 16 |
           static_cast<std::uint64_t>(_mm_movemask_epi8(v[2])) << 32 | static_cast<std::uint64_t>(_mm_movemask_epi8(v[3])) << 48;
  }

  __m128i b1_, o1_, b2_, o2_, halt_;
  __m128i places_[8];
  __m128i halts_ = _mm_setzero_si128();
};

template <class Unit, bool kPair, bool kFold, bool kStop>
inline const char* scan_vectors(const search_plan& s, const char* first, const char* last, char stop) {
  const char* end = last - (s.text.size() - 1);
  const char* a = first + s.at1;  // the rarer byte of the place at p
  const char* b = first + s.at2;
  Unit unit(s, stop);
  const char* p = first;
  for (; end - p >= 128; p += 128, a += 128, b += 128) {
    if (!unit.template step<kFold, kStop>(a, p)) continue;
    if (kStop && unit.halted()) return settle(s, p, last, std::memchr(p, stop, 128));
#pragma GCC unroll 2
    for (int half = 0; half < 2; ++half) {
      std::uint64_t m = unit.places(half);
      if (m == 0) continue;
      if constexpr (kPair) m &= unit.others(b + 64 * half);
      for (; m != 0; m &= m - 1)
        if (const char* at = p + 64 * half + __builtin_ctzll(m); s.stands_at(at)) return at;
    }
  }
  return settle(s, p, last, kStop ? std::memchr(p, stop, static_cast<std::size_t>(last - p)) : nullptr);
}

template <bool kPair, bool kFold, bool kStop>
VELK_AVX2 __attribute__((flatten)) const char* scan_avx2(const search_plan& s, const char* first, const char* last,
                                                          char stop) {
  return scan_vectors<avx2_unit, kPair, kFold, kStop>(s, first, last, stop);
}

template <bool kPair, bool kFold, bool kStop>
__attribute__((flatten)) const char* scan_sse2(const search_plan& s, const char* first, const char* last, char stop) {
  return scan_vectors<sse2_unit, kPair, kFold, kStop>(s, first, last, stop);
}

#undef VELK_AVX2

#endif

using scan_fn = const char* (*)(const search_plan&, const char*, const char*, char);

template <bool kStop>
scan_fn pick(search_code code, [[maybe_unused]] bool pair, [[maybe_unused]] bool fold) {
  switch (code) {
#if defined(__x86_64__)
    case search_code::avx2:
      return pair ? (fold ? scan_avx2<true, true, kStop> : scan_avx2<true, false, kStop>)
                  : (fold ? scan_avx2<false, true, kStop> : scan_avx2<false, false, kStop>);
    case search_code::sse2:
      return pair ? (fold ? scan_sse2<true, true, kStop> : scan_sse2<true, false, kStop>)
                  : (fold ? scan_sse2<false, true, kStop> : scan_sse2<false, false, kStop>);
#endif
    default: return scan_plain<kStop>;
  }
}

}  // namespace

bool search_plan::stands_at(const char* at) const {
  if (!fold) return std::memcmp(at, text.data(), text.size()) == 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (upper(static_cast<unsigned char>(at[i])) != static_cast<unsigned char>(text[i])) return false;
  return true;
}

bool text_search::runs(search_code code) {
#if defined(__x86_64__)
  if (code == search_code::avx2) {
    static const bool avx2 = [] {
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
  }
  return true;  // SSE2 is part of every x86-64
#else
  return code == search_code::best || code == search_code::plain;
#endif
}

text_search::text_search(std::string_view text, letter_case how, search_code code) : plan_(make_plan(text, how)) {
  if (code == search_code::best || !runs(code)) {
#if defined(__x86_64__)
    code = runs(search_code::avx2) ? search_code::avx2 : search_code::sse2;
#else
    code = search_code::plain;
#endif
  }
  code_ = code;
  bool pair = plan_.text.size() > 1, fold = plan_.or1 != 0;
  scan_ = pick<false>(code, pair, fold);
  scan_or_stop_ = pick<true>(code, pair, fold);
}

const char* text_search::find(const char* first, const char* last) const {
  if (plan_.text.empty()) return first;
  if (static_cast<std::size_t>(last - first) < plan_.text.size()) return last;
  return scan_(plan_, first, last, 0);
}

const char* text_search::find_or_stop(const char* first, const char* last, char stop) const {
  if (plan_.text.empty()) return first;
  if (static_cast<std::size_t>(last - first) < plan_.text.size()) {
    const void* z = first == last ? nullptr : std::memchr(first, stop, static_cast<std::size_t>(last - first));
    return z != nullptr ? static_cast<const char*>(z) : last;
  }
  return scan_or_stop_(plan_, first, last, stop);
}

}  // namespace dos
