#include "web_origin.h"

#include <cctype>

namespace telnetd {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_loopback(const std::string& address) {
  return address.starts_with("127.") || address == "::1" || address == "localhost";
}

}  // namespace

std::string normal_origin(std::string_view text) {
  std::size_t colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme = lower(text.substr(0, colon));
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return {};
  for (char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
  std::string_view rest = text.substr(colon + 3);
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.empty()) return {};
  // The host is a name, an IPv4 address or a bracketed IPv6 address; then an optional port.
  std::size_t host_end = 0;
  if (rest[0] == '[') {
    host_end = rest.find(']');
    if (host_end == std::string_view::npos) return {};
    ++host_end;
  } else {
    host_end = rest.find(':');
    if (host_end == std::string_view::npos) host_end = rest.size();
  }
  std::string host = lower(rest.substr(0, host_end));
  if (host.empty() || host == "[]") return {};
  for (char c : host)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '[' && c != ']' && c != ':')
      return {};
  std::string_view port = rest.substr(host_end);
  if (!port.empty()) {
    if (port[0] != ':' || port.size() < 2 || port.size() > 6) return {};
    for (char c : port.substr(1))
      if (!std::isdigit(static_cast<unsigned char>(c))) return {};
    if ((scheme == "http" && port == ":80") || (scheme == "https" && port == ":443")) port = {};
  }
  return scheme + "://" + host + std::string(port);
}

std::vector<std::string> own_origins(const std::string& address, int port) {
  std::string p = ":" + std::to_string(port);
  std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
  std::vector<std::string> origins{normal_origin("http://" + host + p)};
  if (is_loopback(address)) {
    for (const char* name : {"http://localhost", "http://127.0.0.1", "http://[::1]"}) {
      std::string o = normal_origin(name + p);
      bool known = false;
      for (const auto& have : origins) known = known || have == o;
      if (!known) origins.push_back(o);
    }
  }
  return origins;
}

bool origin_allowed(std::string_view origin, const std::vector<std::string>& allowed) {
  if (origin.empty()) return true;  // no browser: no page of another site behind it
  std::string normal = normal_origin(origin);
  if (normal.empty()) return false;
  for (const auto& a : allowed)
    if (a == normal) return true;
  return false;
}

}  // namespace telnetd
