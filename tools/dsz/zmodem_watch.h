// The watch over what the caller's ZMODEM sender says to rz, on its way through the relay.
// It reads the sender's file offer (the ZFILE frame: name, length, date, and whether the
// sender asks to resume) before rz does, holding the frame back until it is whole and its
// CRC is right, so dsz can set up the receive folder for that one file first (a kept part
// to resume from, or nothing). It also sees the caller give up: five CANs in a row, which
// no valid ZMODEM data holds (CAN is ZDLE, and ZDLE itself is always escaped). Pure: bytes
// in, bytes out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dsz {

struct zmodem_offer {
  std::string name;                // as the sender gave it
  std::optional<uint64_t> size;    // the file's length, when the sender gave one
  std::optional<int64_t> mtime;    // its modification time (seconds since 1970), likewise
  unsigned conversion = 0;         // ZF0 of the ZFILE header: 0 none, 1 binary, 2 text, 3 resume
  bool resume_asked() const { return conversion == kResume; }
  static constexpr unsigned kResume = 3;  // ZCRESUM
};

class zmodem_watch {
 public:
  // Called with each whole, checked file offer, before a byte of it is passed on.
  std::function<void(const zmodem_offer&)> on_offer;

  // Takes the caller's bytes and appends to out what may go on to rz now.
  void take(std::string_view in, std::string& out);
  // The caller's side has ended: what is held goes on as it is.
  void flush(std::string& out);

  bool cancelled() const { return cancelled_; }  // five CANs in a row have come

 private:
  enum class state { ground, pad, zdle, header, hex_header, data, data_crc };
  void reset_to_ground(std::string& out);
  void on_byte(unsigned char c, std::string& out);
  bool header_byte(unsigned char c, std::string& out);
  void finish_offer(std::string& out);

  state state_ = state::ground;
  std::string held_;       // the bytes of a frame being looked at, not yet passed on
  bool escaped_ = false;   // the last byte was a ZDLE inside binary data
  char kind_ = 0;          // 'A' (CRC-16), 'C' (CRC-32) or 'B' (hex)
  std::string header_;     // the frame's header bytes, decoded
  std::string hex_;        // a hex header's digits
  std::string data_;       // the subpacket, decoded
  std::string crc_;        // its CRC bytes, decoded
  unsigned char end_ = 0;  // the subpacket's ZCRC end byte
  unsigned cans_ = 0;      // CANs in a row
  bool cancelled_ = false;
};

// The subpacket of a ZFILE frame read as an offer: "name\0length mtime mode ...\0".
zmodem_offer parse_offer(std::string_view subpacket, unsigned conversion);

// ZMODEM's CRCs, as the frames carry them.
uint16_t zmodem_crc16(std::string_view bytes, uint16_t crc = 0);
uint32_t zmodem_crc32(std::string_view bytes);

}  // namespace dsz
