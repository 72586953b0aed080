// A volume table of any text: a table whose every volume is one archive or one drive with
// its values in range, found by its number among its parts; or a mistake named by the table's path and line.
#include <algorithm>

#include "fuzz_input.h"
#include "tape_error.h"
#include "volume_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string path = "/etc/velk/volumes";
  tape::volume_table table;
  try {
    table = tape::parse_volume_table(text, path);
  } catch (const tape::error& e) {
    FUZZ_CHECK(e.code() == tape::status::volume_table);
    FUZZ_CHECK(std::string_view(e.what()).substr(0, path.size() + 1) == path + ":");
    return 0;
  }
  for (const tape::volume& v : table.volumes) {
    FUZZ_CHECK(v.archive.empty() != v.device.empty());
    for (const std::string* p : {&v.archive, &v.device, &v.changer}) FUZZ_CHECK(p->empty() || (*p)[0] == '/');
    FUZZ_CHECK(v.changer.empty() == (v.slot == 0));
    FUZZ_CHECK(v.file >= 0 && v.slot >= 0 && v.drive >= 0);
    FUZZ_CHECK(v.block_size >= tape::kMinTapeBlock && v.block_size <= tape::kMaxTapeBlock && v.block_size % 512 == 0);
    FUZZ_CHECK(v.line >= 1);
    auto parts = table.parts(v.number);
    FUZZ_CHECK(v.part >= 1 && v.part <= v.parts && static_cast<std::size_t>(v.parts) == parts.size());
    FUZZ_CHECK(parts[static_cast<std::size_t>(v.part - 1)] == &v);
  }
  std::int16_t missing = 0;
  while (std::any_of(table.volumes.begin(), table.volumes.end(), [&](const tape::volume& v) { return v.number == missing; }))
    ++missing;
  try {
    table.find(missing);
    FUZZ_CHECK(!"a volume the table lacks was found");
  } catch (const tape::error& e) {
    FUZZ_CHECK(e.code() == tape::status::unknown_volume);
  }
  return 0;
}
