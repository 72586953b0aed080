// dsz's watch over the caller's ZMODEM bytes, on any bytes cut anywhere: every byte passed
// on as it came, in order (the watch only ever holds bytes back, and gives them all at the
// end), the same offers (name, length, date, resume) however the bytes are cut, and no name
// read past its subpacket.
#include "fuzz_input.h"
#include "zmodem_watch.h"

#include <vector>

namespace {

struct run {
  std::string out;
  std::vector<std::string> offers;  // each offer's fields, as one text
  bool cancelled = false;
};

run watch(std::string_view bytes, fuzz::input* cuts) {
  run r;
  dsz::zmodem_watch w;
  w.on_offer = [&r](const dsz::zmodem_offer& o) {
    FUZZ_CHECK(o.name.find('\0') == std::string::npos);
    r.offers.push_back(o.name + '\0' + (o.size ? std::to_string(*o.size) : "-") + ' ' +
                       (o.mtime ? std::to_string(*o.mtime) : "-") + ' ' + std::to_string(o.conversion));
  };
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t n = cuts != nullptr ? 1 + cuts->byte() % 200 : bytes.size();
    w.take(bytes.substr(at, n), r.out);
    at += n;
  }
  w.flush(r.out);
  r.cancelled = w.cancelled();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::input in(data, size);
  std::string bytes(in.piece(255));
  bytes += in.piece(255);
  fuzz::input cuts(data, size);  // the cuts from the same bytes, read again
  run whole = watch(bytes, nullptr), cut = watch(bytes, &cuts);
  FUZZ_CHECK(whole.out == bytes);
  FUZZ_CHECK(cut.out == bytes);
  FUZZ_CHECK(whole.offers == cut.offers);
  FUZZ_CHECK(whole.cancelled == cut.cancelled);
  return 0;
}
