// Telnet on a byte stream, without I/O: the input filter that takes commands out of what
// the peer sends and keeps the options of both sides, and the output escaper.
//
// A program that talks on a telnet line, or relays another program onto one, uses a pair:
//   line -> program: filter.take(bytes, data, replies); data to the program, replies
//                    (owed answers to the peer's requests) back onto the line;
//   program -> line: escaper.take(bytes, filter.binary_out(), out); out onto the line.
// Both keep their state across calls, so any chunking of either stream gives the same
// bytes; a relay that ends calls escaper.finish() for the last piece.
//
// Options are negotiated the RFC 1143 way: a side's option is off, on, or asked for (we
// sent a request and wait). A request is answered only when it changes the state, and
// an answer to our own request is not answered again, so two ends never loop. We agree
// to perform BINARY, ECHO and SUPPRESS-GO-AHEAD, and let the peer perform BINARY and
// SUPPRESS-GO-AHEAD; everything else is refused.
//
// Without BINARY in a direction the line is a network virtual terminal: a CR is followed
// by LF or NUL, and CR NUL stands for a lone CR. The filter turns CR NUL back into CR where
// the peer does not send binary; the escaper adds the NUL where we do not.
#pragma once

#include <string>
#include <string_view>

namespace codec {

namespace telnet {

// Command bytes.
inline constexpr unsigned char SE = 240, SB = 250, WILL = 251, WONT = 252, DO = 253, DONT = 254, IAC = 255;
// Options.
inline constexpr unsigned char kBinary = 0, kEcho = 1, kSuppressGoAhead = 3;

}  // namespace telnet

class telnet_filter {
 public:
  // Appends the data bytes of what arrived to data (IAC IAC as one 0xFF; other commands
  // and subnegotiations dropped), and the answers owed to the peer to replies.
  void take(std::string_view bytes, std::string& data, std::string& replies);

  // Our requests: that we perform the option (WILL), or that the peer does (DO). Appends
  // the request to out, unless the option is on or asked for already. The peer's refusal
  // is taken without a word.
  void offer_will(unsigned char option, std::string& out);
  void offer_do(unsigned char option, std::string& out);

  // Takes options as agreed earlier on this line, by the program that handed it on.
  void assume(unsigned char option, bool ours, bool peers);

  bool ours(unsigned char option) const;   // we perform it (we said WILL, the peer DO)
  bool peers(unsigned char option) const;  // the peer performs it
  bool binary_in() const { return peers(telnet::kBinary); }   // the peer sends 8-bit data
  bool binary_out() const { return ours(telnet::kBinary); }   // we send 8-bit data
  bool asking() const;  // a request of ours still waits for its answer

 private:
  enum class side : unsigned char { off, on, asked };
  void request(unsigned char verb, unsigned char option, std::string& replies);
  void data_byte(unsigned char c, std::string& data);

  int state_ = 0;
  unsigned char verb_ = 0;
  bool after_cr_ = false;   // the last data byte was a CR of a non-binary direction
  side ours_[256] = {};
  side peers_[256] = {};
};

class telnet_escaper {
 public:
  // Appends bytes as they go onto the line: 0xFF doubled; where this direction is not
  // binary, a NUL after every CR that no LF follows. A CR that ends one piece gets its NUL
  // (when it is due) at the start of the next.
  void take(std::string_view bytes, bool binary, std::string& out);
  // Ends the stream: a CR left at its very end gets the NUL it is due.
  void finish(std::string& out);

 private:
  bool after_cr_ = false;
};

}  // namespace codec
