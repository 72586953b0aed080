// The watch over the caller's ZMODEM bytes, against frames this test writes with its own
// encoder: the offer read and called before its frame goes on, every byte passed on as it
// came however the bytes are cut, damaged frames passed on unread, and the caller's cancel.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

#include "zmodem_watch.h"

namespace {

constexpr char kZdle = 0x18;

// ZDLE escapes as a sender that escapes the usual set does.
std::string escaped(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == 0x18 || c == 0x10 || c == 0x11 || c == 0x13 || c == 0x90 || c == 0x91 || c == 0x93) {
      out += kZdle;
      out += static_cast<char>(c ^ 0x40);
    } else if (c == 0x7F) {
      out += kZdle;
      out += 'l';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

uint16_t crc16(const std::string& bytes) {
  uint16_t crc = 0;
  for (unsigned char c : bytes) {
    crc ^= static_cast<uint16_t>(c << 8);
    for (int i = 0; i < 8; ++i) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

std::string le32(uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
  return out;
}

uint32_t crc32_of(const std::string& bytes) {
  return static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

enum class frame { bin32, bin16, hex16 };

// A ZFILE frame with its subpacket, as a sender writes it.
std::string zfile(frame kind, const std::string& info, unsigned conversion) {
  std::string header{4, 0, 0, 0, static_cast<char>(conversion)};  // ZFILE, ZF3 ZF2 ZF1 ZF0
  std::string out;
  if (kind == frame::hex16) {
    uint16_t c = crc16(header);
    out = std::string("**") + kZdle + "B" + hex(header + std::string{static_cast<char>(c >> 8), static_cast<char>(c)}) + "\r\x8a";
  } else if (kind == frame::bin16) {
    uint16_t c = crc16(header);
    out = std::string("*") + kZdle + "A" + escaped(header + std::string{static_cast<char>(c >> 8), static_cast<char>(c)});
  } else {
    out = std::string("*") + kZdle + "C" + escaped(header + le32(crc32_of(header)));
  }
  std::string data = escaped(info) + kZdle + "k";
  if (kind == frame::bin32) {
    data += escaped(le32(crc32_of(info + "k")));
  } else {
    uint16_t c = crc16(info + "k");
    data += escaped(std::string{static_cast<char>(c >> 8), static_cast<char>(c)});
  }
  return out + data;
}

const std::string kInfo = std::string("UP.BIN\0", 7) + "33554432 14524773000 100644 0 1 33554432" + std::string(1, '\0');

struct watched {
  std::string out;
  std::vector<dsz::zmodem_offer> offers;
  std::vector<std::size_t> out_at_offer;  // how much had gone on when each offer was made
};

watched watch_in_pieces(const std::string& bytes, std::size_t piece, unsigned seed = 0) {
  watched w;
  dsz::zmodem_watch watch;
  watch.on_offer = [&w](const dsz::zmodem_offer& o) {
    w.offers.push_back(o);
    w.out_at_offer.push_back(w.out.size());
  };
  std::mt19937 random(seed);
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t n = piece > 0 ? piece : 1 + random() % 97;
    watch.take(std::string_view(bytes).substr(at, n), w.out);
    at += n;
  }
  watch.flush(w.out);
  return w;
}

TEST(ZmodemWatch, TheOfferIsReadBeforeItsFrameGoesOnHoweverTheBytesAreCut) {
  for (frame kind : {frame::bin32, frame::bin16, frame::hex16}) {
    const std::string before = "rz\r" + std::string("**\x18" "B0100000023be50\r\x8a", 19), after = "\x18" "Cdata after";
    const std::string framed = zfile(kind, kInfo, 3);
    const std::string bytes = before + framed + after;
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, bytes.size(), std::size_t{0}}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + " in pieces of " + std::to_string(piece));
      watched w = watch_in_pieces(bytes, piece, static_cast<unsigned>(piece) + 1);
      EXPECT_EQ(w.out, bytes);  // nothing added, dropped or reordered
      ASSERT_EQ(w.offers.size(), 1u);
      EXPECT_LE(w.out_at_offer[0], before.size());  // no byte of the frame had gone on
      EXPECT_EQ(w.offers[0].name, "UP.BIN");
      EXPECT_EQ(w.offers[0].size, 33554432u);
      EXPECT_EQ(w.offers[0].mtime, 014524773000);
      EXPECT_TRUE(w.offers[0].resume_asked());
    }
  }
}

TEST(ZmodemWatch, ADamagedOfferGoesOnUnreadAndOtherFramesAreNotHeld) {
  std::string damaged = zfile(frame::bin32, kInfo, 1);
  damaged[damaged.size() - 12] ^= 0x01;  // a byte of the name's subpacket
  const std::string zdata = std::string("*") + kZdle + "C" + escaped(std::string{10, 0, 0, 0, 0} + le32(crc32_of(std::string{10, 0, 0, 0, 0})));
  // A header followed by endless flow-control bytes is not held for ever.
  const std::string flood = zfile(frame::bin32, kInfo, 0).substr(0, 12) + std::string(100000, '\x11');
  for (const std::string& bytes : {damaged, zdata + "payload", std::string("*****x"), std::string("*\x18Zjunk"), flood}) {
    watched w = watch_in_pieces(bytes, 1);
    EXPECT_EQ(w.out, bytes);
    EXPECT_TRUE(w.offers.empty());
  }
  watched w;
  dsz::zmodem_watch watch;
  watch.take(zdata, w.out);
  EXPECT_EQ(w.out, zdata);  // a data header goes on at once, not held for a subpacket
  w.out.clear();
  watch.take(flood, w.out);
  EXPECT_GT(w.out.size(), flood.size() - 20000);  // at most an offer's length held back
}

TEST(ZmodemWatch, AnOfferWithoutLengthOrDateAndTheCallersCancel) {
  watched w = watch_in_pieces(zfile(frame::bin32, std::string("A.ZIP\0\0", 7), 0), 1);
  ASSERT_EQ(w.offers.size(), 1u);
  EXPECT_EQ(w.offers[0].name, "A.ZIP");
  EXPECT_FALSE(w.offers[0].size.has_value());
  EXPECT_FALSE(w.offers[0].mtime.has_value());
  EXPECT_FALSE(w.offers[0].resume_asked());

  for (int cans : {4, 5, 8}) {
    SCOPED_TRACE(cans);
    dsz::zmodem_watch watch;
    std::string out;
    watch.take("data" + escaped("\x18\x18") + std::string(static_cast<std::size_t>(cans), kZdle) + "\b\b", out);
    EXPECT_EQ(watch.cancelled(), cans >= 5);
  }
}

}  // namespace
