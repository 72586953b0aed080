// Telnet filter and escaper as tables, each case also cut at every point (inside IAC
// sequences and between CR and NUL) and fed a byte at a time; the negotiation of our
// offers; random bytes through escaper then filter, binary and not.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codec/telnet.h"

namespace {

using codec::telnet_escaper;
using codec::telnet_filter;
namespace tn = codec::telnet;

// Takes integers so that NUL and bytes above 0x7F can be listed; the length is the number of
// values given. bytes({0xff, 0xfd, 0}) is three bytes long, where a plain literal turned into a
// string would stop at the NUL.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

// The same stream cut into pieces at the given points.
std::vector<std::string> cut(const std::string& s, const std::vector<std::size_t>& at) {
  std::vector<std::string> pieces;
  std::size_t from = 0;
  // The points must rise and stay within s, because p - from is unsigned and would wrap. "abc" cut
  // at {1, 2} gives "a", "b", "c"; with no points the whole string comes back as one piece.
  for (std::size_t p : at) {
    pieces.push_back(s.substr(from, p - from));
    from = p;
  }
  pieces.push_back(s.substr(from));
  return pieces;
}

// Every way of cutting s once, and one byte at a time.
std::vector<std::vector<std::string>> cuttings(const std::string& s) {
  // Starts with the uncut stream, so a string of three bytes gives four lists: whole, cut after 1,
  // cut after 2, and three single bytes. For two bytes the last two ways coincide.
  std::vector<std::vector<std::string>> all{{s}};
  for (std::size_t i = 1; i < s.size(); ++i) all.push_back(cut(s, {i}));
  std::vector<std::size_t> every;
  for (std::size_t i = 1; i < s.size(); ++i) every.push_back(i);
  all.push_back(cut(s, every));
  return all;
}

// One row of the filter table. The expected data and replies are totals over the whole stream, so
// they must come out the same however the input was cut.
struct filter_case {
  const char* what;
  std::string in;
  bool peer_binary;  // the peer sends binary from the start
  std::string data;
  std::string replies;
};

TEST(TelnetFilter, DataOutCommandsDroppedRepliesOwed) {
  // Literals are split as in "\xff" "b" because a hex escape would otherwise swallow the b as
  // another digit. Rows holding a NUL give an explicit length or go through bytes(), or the string
  // would end early.
  const filter_case cases[] = {
      {"IAC IAC is one 0xFF", "a\xff\xff" "b", false, "a\xff" "b", ""},
      {"subnegotiation with an IAC IAC inside", bytes({0xff, 0xfa, 0x1f, 0, 0x50, 0xff, 0xff, 0x19, 0xff, 0xf0}) + "c",
       false, "c", ""},
      {"NOP, GA and AYT carry nothing", "x\xff\xf1y\xff\xf9\xff\xf6", false, "xy", ""},
      {"requests we agree to", bytes({0xff, 0xfd, 1, 0xff, 0xfd, 3, 0xff, 0xfb, 3, 0xff, 0xfb, 0}), false, "",
       bytes({0xff, 0xfb, 1, 0xff, 0xfb, 3, 0xff, 0xfd, 3, 0xff, 0xfd, 0})},
      {"requests we refuse: TTYPE, NAWS, the peer echoing", bytes({0xff, 0xfd, 24, 0xff, 0xfb, 31, 0xff, 0xfb, 1}), false,
       "", bytes({0xff, 0xfc, 24, 0xff, 0xfe, 31, 0xff, 0xfe, 1})},
      {"a request repeated is answered once", bytes({0xff, 0xfd, 1, 0xff, 0xfd, 1}), false, "", bytes({0xff, 0xfb, 1})},
      {"on, then off: confirmed once", bytes({0xff, 0xfd, 1, 0xff, 0xfe, 1, 0xff, 0xfe, 1}), false, "",
       bytes({0xff, 0xfb, 1, 0xff, 0xfc, 1})},
      {"off for an option never on: no answer", bytes({0xff, 0xfe, 1, 0xff, 0xfc, 0}), false, "", ""},
      {"CR NUL is CR", std::string("a\r\0b", 4), false, "a\rb", ""},
      {"CR LF stays", "a\r\nb", false, "a\r\nb", ""},
      {"a NUL after CR NUL is data", std::string("\r\0\0", 3), false, std::string("\r\0", 2), ""},
      {"a command between CR and its NUL", std::string("\r\xff\xf1\0z", 5), false, "\rz", ""},
      {"an escaped 0xFF after CR", "\r\xff\xff", false, "\r\xff", ""},
      {"binary: CR NUL stays", std::string("a\r\0b", 4), true, std::string("a\r\0b", 4), ""},
      {"binary from the peer's WILL on", bytes({0xff, 0xfb, 0, '\r', 0}), false, bytes({'\r', 0}), bytes({0xff, 0xfd, 0})},
  };
  for (const auto& c : cases) {
    for (const auto& pieces : cuttings(c.in)) {
      // A new filter for each cutting, since a half-read command, a CR just seen or an option
      // already agreed would carry over into the next run.
      telnet_filter f;
      // Puts binary in force for the peer's direction alone, without negotiation, so no reply is
      // owed for it.
      if (c.peer_binary) f.assume(tn::kBinary, false, true);
      std::string data, replies;
      for (const auto& p : pieces) f.take(p, data, replies);
      // The piece count tells which cutting failed: 1 is the whole stream, 2 a single cut, and a
      // larger number a byte at a time.
      EXPECT_EQ(data, c.data) << c.what << ", in " << pieces.size() << " pieces";
      EXPECT_EQ(replies, c.replies) << c.what << ", in " << pieces.size() << " pieces";
    }
  }
}

TEST(TelnetFilter, CommandsOutDataInRepliesOnce) {
  telnet_filter f;
  std::string data, replies;
  // The count of 23 is needed because the subnegotiation contains a NUL, where a string built from
  // the bare literal would end.
  f.take(std::string("a\xff\xff" "b\xff\xfd\x01\xff\xfd\x18\xff\xfb\x03\xff\xfa\x1f\x00\x50\xff\xf0" "c\xff\xf1", 23), data,
         replies);
  EXPECT_EQ(data, "a\xff" "bc");
  EXPECT_EQ(replies, "\xff\xfb\x01\xff\xfc\x18\xff\xfd\x03");  // WILL ECHO, WONT TTYPE, DO SGA
  // take() appends to both strings, so replies is emptied to see only what the next call adds.
  // data is left to grow and is checked as a whole at the end.
  replies.clear();
  // Both options are on by now, so these requests change nothing. Answering them anyway could set
  // two ends confirming each other without end.
  f.take("\xff\xfd\x01\xff\xfb\x03", data, replies);  // asked again: no second answer
  EXPECT_EQ(replies, "");
  // A command split across reads.
  f.take("\xff", data, replies);
  // IAC, the verb and the option number arrive in three separate calls, so the filter has to
  // remember how far into the command it is. The z in the last call is data again.
  f.take("\xfd", data, replies);
  f.take("\x05z", data, replies);
  EXPECT_EQ(replies, "\xff\xfc\x05");
  EXPECT_EQ(data, "a\xff" "bcz");
}

TEST(TelnetFilter, OffersAreAskedOnceAndTheirAnswersNotAnswered) {
  // Returns only what this round of offers wrote, so an empty string means that nothing was sent.
  // Binary is offered twice because each direction is agreed separately: WILL for what we send, DO
  // for what the peer sends.
  auto offer = [](telnet_filter& f) {
    std::string out;
    f.offer_will(tn::kEcho, out);
    f.offer_will(tn::kSuppressGoAhead, out);
    f.offer_will(tn::kBinary, out);
    f.offer_do(tn::kBinary, out);
    return out;
  };
  const std::string kOffers = bytes({0xff, 0xfb, 1, 0xff, 0xfb, 3, 0xff, 0xfb, 0, 0xff, 0xfd, 0});
  {
    telnet_filter f;
    EXPECT_EQ(offer(f), kOffers);
    EXPECT_TRUE(f.asking());
    EXPECT_EQ(offer(f), "");  // asked already
    std::string data, replies;
    // One acceptance for each offer, in the same order: DO 1, DO 3 and DO 0 answer the three
    // WILLs, and WILL 0 answers our DO. As answers to our own requests they must draw no reply.
    f.take(bytes({0xff, 0xfd, 1, 0xff, 0xfd, 3, 0xff, 0xfd, 0, 0xff, 0xfb, 0}), data, replies);
    EXPECT_EQ(replies, "");
    EXPECT_FALSE(f.asking());
    EXPECT_TRUE(f.ours(tn::kEcho));
    EXPECT_TRUE(f.binary_in());
    EXPECT_TRUE(f.binary_out());
    EXPECT_EQ(offer(f), "");  // on already
  }
  {
    telnet_filter f;
    offer(f);
    std::string data, replies;
    f.take(bytes({0xff, 0xfe, 1, 0xff, 0xfe, 3, 0xff, 0xfe, 0, 0xff, 0xfc, 0}), data, replies);
    EXPECT_EQ(replies, "");  // a refusal is taken without a word
    EXPECT_FALSE(f.asking());
    EXPECT_FALSE(f.ours(tn::kEcho));
    EXPECT_FALSE(f.binary_in());
    EXPECT_FALSE(f.binary_out());
    // No offer is pending any more, so this DO counts as a new request and is owed a WILL, unlike
    // the same bytes when they answer an offer.
    f.take(bytes({0xff, 0xfd, 0}), data, replies);  // a change of mind later is agreed to
    EXPECT_EQ(replies, bytes({0xff, 0xfb, 0}));
    EXPECT_TRUE(f.binary_out());
  }
  {
    telnet_filter f;  // one side binary only
    offer(f);
    std::string data, replies;
    // DO 0 accepts our WILL while WONT 0 refuses our DO, so only the outgoing direction becomes
    // binary.
    f.take(bytes({0xff, 0xfd, 0, 0xff, 0xfc, 0}), data, replies);
    EXPECT_TRUE(f.binary_out());
    EXPECT_FALSE(f.binary_in());
  }
}

struct escape_case {
  const char* what;
  std::string in;
  bool binary;
  std::string out;  // after finish()
};

TEST(TelnetEscaper, IacDoubledAndCrNulWhereNotBinary) {
  const escape_case cases[] = {
      {"0xFF doubled", "a\xff" "b", true, "a\xff\xff" "b"},
      {"0xFF doubled when not binary too", "a\xff" "b", false, "a\xff\xff" "b"},
      {"binary: a lone CR stays", "a\rb", true, "a\rb"},
      {"a lone CR gets a NUL", "a\rb", false, std::string("a\r\0b", 4)},
      {"CR LF stays", "a\r\nb", false, "a\r\nb"},
      {"CR CR LF", "\r\r\n", false, std::string("\r\0\r\n", 4)},
      {"a CR at the very end", "x\r", false, std::string("x\r\0", 3)},
      {"CR then 0xFF", "\r\xff", false, std::string("\r\0\xff\xff", 4)},
      {"CR NUL from the program keeps its NUL", std::string("\r\0", 2), false, std::string("\r\0\0", 3)},
      {"LF alone stays", "\n\n", false, "\n\n"},
  };
  for (const auto& c : cases) {
    for (const auto& pieces : cuttings(c.in)) {
      telnet_escaper e;
      std::string out;
      // The mode is passed with each call, whereas a CR at the end of a piece has to be remembered
      // by the escaper until the next one.
      for (const auto& p : pieces) e.take(p, c.binary, out);
      // Supplies the NUL still owed when the stream ends in a CR: "x\r" becomes x, CR, NUL.
      // Without this call that row would come out one byte short.
      e.finish(out);
      EXPECT_EQ(out, c.out) << c.what << ", in " << pieces.size() << " pieces";
    }
  }
}

TEST(TelnetEscaper, CrGoesOutAtOnceItsNulWithTheNextByte) {
  // A relay must not hold a CR back while the line is quiet.
  telnet_escaper e;
  std::string out;
  // The CR is written before it is known whether LF follows, so the choice between CR LF and CR
  // NUL falls to the next call.
  e.take("a\r", false, out);
  EXPECT_EQ(out, "a\r");
  e.take("b", false, out);
  EXPECT_EQ(out, std::string("a\r\0b", 4));
}

// Bytes rich in what telnet treats apart, in random pieces on both sides.
TEST(TelnetRoundTrip, RandomBytesThroughEscaperThenFilter) {
  // A fixed seed makes a failing round repeatable.
  std::mt19937 rng(20240611);
  const unsigned char kSpecial[] = {0xff, '\r', '\n', 0, 0xfd, 0xfb, 0xfa, 0xf0};
  for (bool binary : {true, false}) {
    for (int round = 0; round < 200; ++round) {
      std::string original;
      // Sizes run from 0 to 599, so an empty stream can occur too.
      std::size_t size = rng() % 600;
      for (std::size_t i = 0; i < size; ++i)
        original += static_cast<char>(rng() % 3 == 0 ? kSpecial[rng() % sizeof kSpecial] : rng() % 256);

      telnet_escaper e;
      std::string line;
      for (std::size_t at = 0; at < original.size();) {
        // Pieces are 1 to 17 bytes long. substr shortens the last one, and at may then step past
        // the end, which simply stops the loop.
        std::size_t n = 1 + rng() % 17;
        e.take(std::string_view(original).substr(at, n), binary, line);
        at += n;
      }
      e.finish(line);

      telnet_filter f;
      // Both ends must agree on the mode: a filter not in binary would drop the NUL from a CR NUL
      // that the escaper had passed through unchanged.
      if (binary) f.assume(tn::kBinary, true, true);
      std::string data, replies;
      for (std::size_t at = 0; at < line.size();) {
        std::size_t n = 1 + rng() % 17;
        f.take(std::string_view(line).substr(at, n), data, replies);
        at += n;
      }
      ASSERT_EQ(data, original) << (binary ? "binary" : "not binary") << ", round " << round;
      // Random data may contain 0xFF 0xFD, which looks like a request. Doubling each 0xFF keeps it
      // data, so any reply here means that escaping failed.
      ASSERT_EQ(replies, "");
    }
  }
}

}  // namespace
