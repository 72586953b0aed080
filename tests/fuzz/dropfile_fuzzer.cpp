// A drop file of one kind (VELK_DROP_KIND, one target per kind): the reader takes any bytes
// without harm and gives values in their ranges, and the time written back changes the time
// lines only: every other byte stays, and the file reads back the same but for the minutes.
#include <algorithm>
#include <vector>

#include "fuzz_input.h"
#include "od_dropfile.h"

namespace {

using odkit::drop_kind;

constexpr drop_kind kKind = drop_kind::VELK_DROP_KIND;

// The lines that hold the time, as the BBSes write them: minutes, and seconds (0: none).
struct time_lines {
  drop_kind kind;
  int minutes, seconds;
};
constexpr time_lines kTimeLines[] = {
    {drop_kind::door32_sys, 9, 0},   {drop_kind::door_sys, 19, 18},   {drop_kind::dorinfo, 12, 0},
    {drop_kind::chain_txt, 0, 16},   {drop_kind::callinfo_bbs, 5, 0}, {drop_kind::sfdoors_dat, 7, 0},
};

struct line {
  std::string text;  // without its line end
  std::string end;   // CRs and the LF that ended it
};

// The text before any Ctrl-Z as lines, and what follows it.
std::vector<line> lines_of(std::string_view s, std::string_view& tail) {
  std::size_t z = s.find('\x1a');
  tail = z == std::string_view::npos ? std::string_view() : s.substr(z);
  s = s.substr(0, z);
  std::vector<line> out;
  while (!s.empty()) {
    std::size_t lf = s.find('\n');
    std::string_view l = s.substr(0, lf == std::string_view::npos ? s.size() : lf + 1);
    s.remove_prefix(l.size());
    std::size_t cut = l.size();
    if (cut > 0 && l[cut - 1] == '\n') --cut;
    while (cut > 0 && l[cut - 1] == '\r') --cut;
    out.push_back({std::string(l.substr(0, cut)), std::string(l.substr(cut))});
  }
  return out;
}

bool same_but_minutes(const odkit::drop_info& a, const odkit::drop_info& b) {
  return a.user_name == b.user_name && a.real_name == b.real_name && a.alias == b.alias &&
         a.system_name == b.system_name && a.security == b.security && a.baud == b.baud && a.port == b.port &&
         a.node == b.node && a.terminal == b.terminal && a.rows == b.rows && a.local == b.local &&
         a.door32_type == b.door32_type && a.door32_handle == b.door32_handle;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::input in(data, size);
  int minutes = static_cast<std::int16_t>(in.u16());
  std::string_view content = in.rest();

  odkit::drop_info info;
  odkit::drop_error error;
  bool read = odkit::parse_drop_file(kKind, content, info, error);
  if (read) {
    FUZZ_CHECK(!info.user_name.empty());
    FUZZ_CHECK(info.minutes >= 0 && info.minutes <= 32767);
    FUZZ_CHECK(info.rows >= 5 && info.rows <= 200);
    FUZZ_CHECK(info.node >= 0 && info.node < 100000);
    FUZZ_CHECK(info.local ? info.baud == 0 && info.port == -1 : info.port >= 0 && info.port < 127);
    FUZZ_CHECK((info.door32_type >= 0) == (kKind == drop_kind::door32_sys));
  } else {
    FUZZ_CHECK(!error.what.empty() && error.line >= 0);
  }

  time_lines at{};
  for (const auto& t : kTimeLines)
    if (t.kind == kKind) at = t;
  std::string written = odkit::with_time_left(kKind, content, minutes);
  std::string_view tail_before, tail_after;
  std::vector<line> before = lines_of(content, tail_before), after = lines_of(written, tail_after);
  FUZZ_CHECK(tail_before == tail_after);
  FUZZ_CHECK(before.size() == after.size());
  int kept = minutes < 0 ? 0 : minutes;
  for (std::size_t i = 0; i < before.size(); ++i) {
    int n = static_cast<int>(i) + 1;
    FUZZ_CHECK(before[i].end == after[i].end);
    if (n == at.minutes) FUZZ_CHECK(after[i].text == std::to_string(kept));
    else if (n == at.seconds) FUZZ_CHECK(after[i].text.find_first_not_of("0123456789") == std::string::npos);
    else FUZZ_CHECK(before[i].text == after[i].text);
  }

  if (read) {
    odkit::drop_info again;
    FUZZ_CHECK(odkit::parse_drop_file(kKind, written, again, error));
    FUZZ_CHECK(same_but_minutes(info, again));
    int expected = std::min(kept, 32767);
    // Seconds alone may keep the BBS's 16-bit ceiling: 32767 seconds are 546 minutes.
    FUZZ_CHECK(again.minutes == expected || (at.minutes == 0 && 60LL * kept > 32767 && again.minutes == 546));
  }
  return 0;
}
