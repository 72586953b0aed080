// TAPE's own reader of plain tar (what a restore without a catalogue entry reads in order),
// on any bytes in pieces cut anywhere: each member, the end, or a refusal (it gives way to
// libarchive, or names damage), never a crash or a hang; and where it reads a volume to its
// end, libarchive reads the same members from the same bytes: the same names, kinds, sizes,
// links and data, so a restore gets the same file whichever reader found it.
//
// Input: a piece byte, then the volume's bytes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "memory_source.h"
#include "member_reader.h"
#include "tape_error.h"

namespace {

constexpr std::size_t kMostData = std::size_t{4} << 20;  // what one run reads of members' data

using harness::memory_source;

struct member {
  std::string name, link, data;
  tape::member_kind kind;
  std::int64_t size;
  bool operator==(const member&) const = default;
};

// Every member with its data; false when the reader gave up on the volume (another format,
// damage) or it holds more data than a run reads.
bool read_members(tape::member_reader& r, std::vector<member>& out) {
  std::size_t data = 0;
  try {
    tape::volume_entry e;
    while (r.next(e)) {
      member m{e.name, e.link, {}, e.kind, e.size};
      FUZZ_CHECK(e.size >= 0);
      if (e.size > 0) {
        if (static_cast<std::size_t>(e.size) > kMostData - data) return false;
        r.read_data([&](const char* bytes, std::size_t size, std::int64_t offset) {
          FUZZ_CHECK(offset == static_cast<std::int64_t>(m.data.size()));
          m.data.append(bytes, size);
        });
        FUZZ_CHECK(m.data.size() == static_cast<std::size_t>(e.size));
        data += m.data.size();
      }
      out.push_back(std::move(m));
    }
    return true;
  } catch (const tape::not_plain_tar&) {
    return false;
  } catch (const tape::error& e) {
    FUZZ_CHECK(e.code() == tape::status::device);
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::input in(data, size);
  std::size_t piece = std::size_t{in.byte()} * 97 + 1;
  std::string_view volume = in.rest();

  memory_source own_bytes(volume, 0, piece);
  auto own = tape::open_member_reader(own_bytes, nullptr, tape::compression::none, "volume 7 (/fuzz/v7)", true);
  std::vector<member> by_tape;
  if (!read_members(*own, by_tape)) return 0;

  memory_source their_bytes(volume, 0, piece);
  std::unique_ptr<tape::member_reader> theirs;
  try {
    theirs = tape::open_member_reader(their_bytes, nullptr, tape::compression::none, "volume 7 (/fuzz/v7)", false);
  } catch (const tape::error& e) {
    FUZZ_CHECK(e.code() == tape::status::device);
    return 0;  // libarchive finds no archive in what TAPE read as one (no member at all, say)
  }
  std::vector<member> by_libarchive;
  if (!read_members(*theirs, by_libarchive)) return 0;  // libarchive is stricter here: the restore would say so
  if (by_tape != by_libarchive) {
    // Says where the readers part, for the one who reads the failure.
    auto show = [](const char* who, const std::vector<member>& ms) {
      for (const member& m : ms)
        std::fprintf(stderr, "%s: \"%s\" (%zu bytes) kind %d size %lld link \"%s\" data %zu bytes, hash %zx\n", who,
                     m.name.c_str(), m.name.size(), static_cast<int>(m.kind), static_cast<long long>(m.size), m.link.c_str(),
                     m.data.size(), std::hash<std::string>{}(m.data));
    };
    show("TAPE", by_tape);
    show("libarchive", by_libarchive);
  }
  FUZZ_CHECK(by_tape == by_libarchive);
  return 0;
}
