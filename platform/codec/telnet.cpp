#include "codec/telnet.h"

namespace codec {

using namespace telnet;

namespace {

enum { t_data, t_iac, t_option, t_sub, t_sub_iac };

// What we agree to when the peer asks: perform the option ourselves, let the peer do it.
struct policy {
  unsigned char option;
  bool ours;
  bool peers;
};
constexpr policy kAgreed[] = {
    {kBinary, true, true},
    {kEcho, true, false},  // both ends echoing would send every key round for ever
    {kSuppressGoAhead, true, true},
};

bool agree(unsigned char option, bool ours) {
  for (const policy& p : kAgreed)
    if (p.option == option) return ours ? p.ours : p.peers;
  return false;
}

void put(std::string& out, unsigned char verb, unsigned char option) {
  out += static_cast<char>(IAC);
  out += static_cast<char>(verb);
  out += static_cast<char>(option);
}

}  // namespace

void telnet_filter::request(unsigned char verb, unsigned char option, std::string& replies) {
  // WILL and WONT are about the peer's side; DO and DONT about ours.
  bool about_ours = verb == DO || verb == DONT;
  bool wants_on = verb == WILL || verb == DO;
  side& s = about_ours ? ours_[option] : peers_[option];
  unsigned char yes = about_ours ? WILL : DO;
  unsigned char no = about_ours ? WONT : DONT;
  if (wants_on) {
    if (s == side::on) return;
    if (s == side::asked) {
      s = side::on;  // the answer to our request
      return;
    }
    if (agree(option, about_ours)) {
      s = side::on;
      put(replies, yes, option);
    } else {
      put(replies, no, option);
    }
    return;
  }
  // Off: a refusal of our request is taken as it is; an option that was on is confirmed off.
  if (s == side::on) put(replies, no, option);
  s = side::off;
}

void telnet_filter::offer_will(unsigned char option, std::string& out) {
  if (ours_[option] != side::off) return;
  ours_[option] = side::asked;
  put(out, WILL, option);
}

void telnet_filter::offer_do(unsigned char option, std::string& out) {
  if (peers_[option] != side::off) return;
  peers_[option] = side::asked;
  put(out, DO, option);
}

void telnet_filter::assume(unsigned char option, bool ours, bool peers) {
  ours_[option] = ours ? side::on : side::off;
  peers_[option] = peers ? side::on : side::off;
}

bool telnet_filter::ours(unsigned char option) const { return ours_[option] == side::on; }
bool telnet_filter::peers(unsigned char option) const { return peers_[option] == side::on; }

bool telnet_filter::asking() const {
  for (int i = 0; i < 256; ++i)
    if (ours_[i] == side::asked || peers_[i] == side::asked) return true;
  return false;
}

void telnet_filter::data_byte(unsigned char c, std::string& data) {
  // The flag survives commands between the CR and its NUL.
  if (after_cr_) {
    after_cr_ = false;
    if (c == 0 && !binary_in()) return;
  }
  data += static_cast<char>(c);
  if (c == '\r' && !binary_in()) after_cr_ = true;
}

void telnet_filter::take(std::string_view bytes, std::string& data, std::string& replies) {
  for (unsigned char c : bytes) {
    switch (state_) {
      case t_data:
        if (c == IAC) state_ = t_iac;
        else data_byte(c, data);
        break;
      case t_iac:
        if (c == IAC) {
          data_byte(c, data);
          state_ = t_data;
        } else if (c >= WILL) {
          verb_ = c;
          state_ = t_option;
        } else if (c == SB) {
          state_ = t_sub;
        } else {
          state_ = t_data;  // NOP, GA, AYT and the like carry nothing for us
        }
        break;
      case t_option:
        request(verb_, c, replies);
        state_ = t_data;
        break;
      case t_sub:
        if (c == IAC) state_ = t_sub_iac;
        break;
      case t_sub_iac:
        state_ = c == SE ? t_data : t_sub;
        break;
    }
  }
}

void telnet_escaper::take(std::string_view bytes, bool binary, std::string& out) {
  for (unsigned char c : bytes) {
    if (after_cr_) {
      after_cr_ = false;
      if (c != '\n') out += '\0';
    }
    out += static_cast<char>(c);
    if (c == IAC) out += static_cast<char>(c);
    if (c == '\r' && !binary) after_cr_ = true;
  }
}

void telnet_escaper::finish(std::string& out) {
  if (after_cr_) out += '\0';
  after_cr_ = false;
}

}  // namespace codec
