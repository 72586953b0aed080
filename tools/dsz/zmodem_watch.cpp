/*
 * Picks ZFILE frames out of a byte stream and hands their decoded contents to a callback, while
 * the raw bytes go on unchanged and in order. take feeds each byte to on_byte, a state machine:
 * outside a frame a byte goes straight to out, and from a '*' on bytes gather in held_.
 * finish_offer releases them once the subpacket's CRC has come, reset_to_ground as soon as a byte
 * does not fit. The state lives in the object, so a frame may be split over several take calls;
 * flush must follow the last one, or a half-read frame stays held.
 */
#include "zmodem_watch.h"

#include <charconv>
#include <zlib.h>

namespace dsz {

namespace {

constexpr unsigned char kPad = '*';
constexpr unsigned char kZdle = 0x18;  // also CAN
constexpr unsigned char kFile = 4;     // ZFILE
constexpr std::size_t kMostSubpacket = 8192;  // lrzsz's largest block
constexpr std::size_t kMostHeld = 2 * kMostSubpacket + 64;  // every byte escaped, and the rest
constexpr unsigned kCancelRun = 5;

// XON and XOFF, with and without the high bit. Bare ones are left out of the decoded data but stay
// in held_, so they are still passed on.
bool flow_control(unsigned char c) { return c == 0x11 || c == 0x13 || c == 0x91 || c == 0x93; }
bool frame_end(unsigned char c) { return c >= 'h' && c <= 'k'; }  // ZCRCE, ZCRCG, ZCRCQ, ZCRCW

// The byte a ZDLE escape stands for, or -1 for none.
int unescape(unsigned char c) {
  if (c == 'l') return 0x7F;  // ZRUB0
  if (c == 'm') return 0xFF;  // ZRUB1
  // Bit 6 set and bit 5 clear marks an escaped control byte: 'X' (0x58) gives 0x18, a ZDLE that
  // was data.
  if ((c & 0x60) == 0x40) return c ^ 0x40;
  return -1;
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::size_t crc_length(char kind) { return kind == 'C' ? 4 : 2; }

// Whether bytes, followed by their CRC as the frame kind carries it, are whole.
bool crc_right(char kind, std::string_view bytes, std::string_view crc) {
  if (kind == 'C') {
    uint32_t want = zmodem_crc32(bytes), got = 0;
    // The CRC-32 travels low byte first, so it is put together from the last byte down; the CRC-16
    // below travels high byte first.
    for (int i = 3; i >= 0; --i) got = got << 8 | static_cast<unsigned char>(crc[static_cast<std::size_t>(i)]);
    return want == got;
  }
  uint16_t got = static_cast<uint16_t>(static_cast<unsigned char>(crc[0]) << 8 | static_cast<unsigned char>(crc[1]));
  return zmodem_crc16(bytes) == got;
}

}  // namespace

uint16_t zmodem_crc16(std::string_view bytes, uint16_t crc) {
  for (unsigned char c : bytes) {
    crc = static_cast<uint16_t>(crc ^ (c << 8));
    // High bit first: the byte 0x01 starts as 0x0100, reaches 0x8000 after seven shifts, and the
    // eighth leaves 0x1021.
    for (int i = 0; i < 8; ++i) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

uint32_t zmodem_crc32(std::string_view bytes) {
  return static_cast<uint32_t>(::crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

zmodem_offer parse_offer(std::string_view subpacket, unsigned conversion) {
  zmodem_offer offer;
  offer.conversion = conversion;
  std::size_t nul = subpacket.find('\0');
  offer.name = std::string(subpacket.substr(0, nul));
  // Without a NUL the whole subpacket is the name, and length and date stay unset.
  if (nul == std::string_view::npos) return offer;
  std::string_view rest = subpacket.substr(nul + 1);
  rest = rest.substr(0, rest.find('\0'));
  // "length mtime mode serial ...": decimal, then octal.
  auto field = [&rest]() {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    std::size_t blank = rest.find(' ');
    std::string_view f = rest.substr(0, blank);
    // The blank stays at the front of rest; the next call skips it.
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank);
    return f;
  };
  // The order matters: each call of field consumes its word, so length must be read before mtime.
  std::string_view length = field(), mtime = field();
  uint64_t size = 0;
  if (!length.empty() && std::from_chars(length.data(), length.data() + length.size(), size).ec == std::errc())
    offer.size = size;
  int64_t when = 0;
  // Base 8, so "17" reads as 15. A date of 0 counts as none given.
  if (!mtime.empty() && std::from_chars(mtime.data(), mtime.data() + mtime.size(), when, 8).ec == std::errc() && when > 0)
    offer.mtime = when;
  return offer;
}

void zmodem_watch::take(std::string_view in, std::string& out) {
  for (char ch : in) {
    auto c = static_cast<unsigned char>(ch);
    // Counted on the raw bytes before any decoding, and across calls of take, so a run split
    // between two reads still counts.
    cans_ = c == kZdle ? cans_ + 1 : 0;
    if (cans_ >= kCancelRun) cancelled_ = true;
    on_byte(c, out);
  }
}

void zmodem_watch::flush(std::string& out) {
  out += held_;
  held_.clear();
  state_ = state::ground;
}

// Passes on what was held but the byte just taken, and looks at that byte afresh: it may
// begin the next frame.
void zmodem_watch::reset_to_ground(std::string& out) {
  // Needs held_ to be non-empty, which on_byte ensures by appending first. For "**x" the two pads
  // go out and 'x' is judged from ground, where it cannot lead back here.
  unsigned char last = static_cast<unsigned char>(held_.back());
  held_.pop_back();
  out += held_;
  held_.clear();
  state_ = state::ground;
  on_byte(last, out);
}

void zmodem_watch::on_byte(unsigned char c, std::string& out) {
  if (state_ == state::ground) {
    if (c != kPad) {
      out += static_cast<char>(c);
      return;
    }
    state_ = state::pad;
    held_.assign(1, static_cast<char>(c));
    return;
  }
  held_ += static_cast<char>(c);
  if (held_.size() > kMostHeld) return reset_to_ground(out);  // no offer is this long (a flood of XONs)
  switch (state_) {
    case state::ground: break;
    case state::pad:
      if (c == kPad) return;
      if (c == kZdle) {
        state_ = state::zdle;
        return;
      }
      return reset_to_ground(out);
    case state::zdle:
      kind_ = static_cast<char>(c);
      header_.clear();
      hex_.clear();
      escaped_ = false;
      if (c == 'A' || c == 'C') state_ = state::header;
      else if (c == 'B') state_ = state::hex_header;
      else return reset_to_ground(out);
      return;
    case state::header:
      if (!header_byte(c, out)) return reset_to_ground(out);
      return;
    case state::hex_header: {
      // The high bit is dropped for judging only, so digits sent with parity are still read; held_
      // keeps the byte as it came.
      unsigned char digit = c & 0x7F;
      if (hex_.size() == 14) {  // CR LF after the digits, and the subpacket
        if (digit == '\r' || digit == '\n') return;
        state_ = state::data;
        // on_byte appends the byte again, so without this it would be passed on twice.
        held_.pop_back();
        return on_byte(c, out);
      }
      if (hex_value(digit) < 0) return reset_to_ground(out);
      hex_ += static_cast<char>(digit);
      // The type is known after two digits: "04" goes on, while "01" is released at once rather
      // than delaying a frame that is no offer.
      if (hex_.size() == 2 && (hex_value(hex_[0]) << 4 | hex_value(hex_[1])) != kFile) return reset_to_ground(out);
      if (hex_.size() == 14) {
        std::string bytes;
        for (std::size_t i = 0; i < 14; i += 2) bytes += static_cast<char>(hex_value(hex_[i]) << 4 | hex_value(hex_[i + 1]));
        if (!crc_right('B', std::string_view(bytes).substr(0, 5), std::string_view(bytes).substr(5))) return reset_to_ground(out);
        header_ = bytes.substr(0, 5);
        data_.clear();
      }
      return;
    }
    case state::data:
    case state::data_crc: {
      if (!escaped_ && flow_control(c)) return;
      if (!escaped_ && c == kZdle) {
        escaped_ = true;
        return;
      }
      int value = c;
      if (escaped_) {
        escaped_ = false;
        // Only data can end this way; among the CRC bytes an escaped 'h' to 'k' falls through to
        // unescape, which refuses it.
        if (state_ == state::data && frame_end(c)) {
          end_ = c;
          crc_.clear();
          state_ = state::data_crc;
          return;
        }
        value = unescape(c);
        if (value < 0) return reset_to_ground(out);
      }
      if (state_ == state::data) {
        data_ += static_cast<char>(value);
        if (data_.size() > kMostSubpacket) return reset_to_ground(out);
        return;
      }
      crc_ += static_cast<char>(value);
      if (crc_.size() == crc_length(kind_)) finish_offer(out);
      return;
    }
  }
}

// One byte of a binary header: the type, four flags and the CRC, each may be escaped.
bool zmodem_watch::header_byte(unsigned char c, std::string& out) {
  if (!escaped_ && flow_control(c)) return true;
  if (!escaped_ && c == kZdle) {
    escaped_ = true;
    return true;
  }
  int value = c;
  if (escaped_) {
    escaped_ = false;
    value = unescape(c);
    if (value < 0) return false;
  }
  header_ += static_cast<char>(value);
  if (header_.size() == 1 && value != kFile) return false;  // not an offer: nothing to hold
  // Nine bytes for kind 'C' (five and a CRC of four), seven for 'A'.
  if (header_.size() < 5 + crc_length(kind_)) return true;
  std::string_view h(header_);
  if (!crc_right(kind_, h.substr(0, 5), h.substr(5))) return false;
  header_.resize(5);
  state_ = state::data;
  data_.clear();
  (void)out;
  return true;
}

void zmodem_watch::finish_offer(std::string& out) {
  // The CRC covers the end byte too, but not the ZDLE before it.
  std::string checked = data_ + static_cast<char>(end_);
  if (crc_right(kind_, checked, crc_) && on_offer) on_offer(parse_offer(data_, static_cast<unsigned char>(header_[4])));
  out += held_;
  held_.clear();
  state_ = state::ground;
}

}  // namespace dsz
