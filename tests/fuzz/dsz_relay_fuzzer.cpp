// The telnet codec as dsz's relay uses it, with the caller's telnet on the other end:
// after any requests of either side the two agree on every option, and then any bytes
// cut anywhere reach the other side as they were, binary or not, in both directions
// (the escaper on the sending side, told binary by its filter, then the receiving filter).
#include "codec/telnet.h"
#include "fuzz_input.h"

namespace {

namespace telnet = codec::telnet;

struct end {
  codec::telnet_filter filter;
  codec::telnet_escaper escaper;
  std::string to_other;  // bytes on the line towards the other end, not yet read
  std::string data;      // what its filter let through
};

// The other end reads up to n of the bytes waiting for it; its answers go back.
void deliver(end& from, end& to, std::size_t n) {
  std::string bytes = from.to_other.substr(0, n);
  from.to_other.erase(0, bytes.size());
  std::string replies;
  to.filter.take(bytes, to.data, replies);
  to.to_other += replies;
}

// Bytes from one end's program through its escaper onto the line, cut where the input says.
void send(fuzz::input& in, std::string_view bytes, end& from, end& to) {
  std::string line;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t n = 1 + in.byte() % 64;
    from.escaper.take(bytes.substr(pos, n), from.filter.binary_out(), line);
    pos += n;
  }
  from.escaper.finish(line);
  to.data.clear();
  for (std::size_t at = 0; at < line.size();) {
    std::size_t n = 1 + in.byte() % 64;
    std::string replies;
    to.filter.take(std::string_view(line).substr(at, n), to.data, replies);
    FUZZ_CHECK(replies.empty());
    at += n;
  }
  FUZZ_CHECK(to.data == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::input in(data, size);
  end relay, caller;
  if (in.byte() & 1) {
    // The door's kit agreed binary both ways before it handed the line down.
    relay.filter.assume(telnet::kBinary, true, true);
    caller.filter.assume(telnet::kBinary, true, true);
  }
  static constexpr unsigned char kOptions[] = {telnet::kBinary, telnet::kEcho, telnet::kSuppressGoAhead, 24};
  for (int steps = in.byte() % 16; steps > 0; --steps) {
    std::uint8_t s = in.byte();
    end& who = s & 1 ? relay : caller;
    unsigned char option = kOptions[s / 4 % 4];
    if (s & 2) who.filter.offer_will(option, who.to_other);
    else who.filter.offer_do(option, who.to_other);
    std::size_t n = in.byte() % 8;
    deliver(s & 16 ? relay : caller, s & 16 ? caller : relay, n);
  }
  // The rest of the talk: no answer is answered again, so it ends.
  for (int round = 0; !relay.to_other.empty() || !caller.to_other.empty(); ++round) {
    FUZZ_CHECK(round < 16);
    deliver(relay, caller, std::string::npos);
    deliver(caller, relay, std::string::npos);
  }
  FUZZ_CHECK(relay.data.empty() && caller.data.empty());
  for (unsigned char o : kOptions) {
    FUZZ_CHECK(relay.filter.ours(o) == caller.filter.peers(o));
    FUZZ_CHECK(relay.filter.peers(o) == caller.filter.ours(o));
  }
  FUZZ_CHECK(!relay.filter.asking() && !caller.filter.asking());

  std::string_view bytes = in.piece(255);
  send(in, bytes, relay, caller);
  send(in, bytes, caller, relay);
  return 0;
}
