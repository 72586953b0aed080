// Which pages may open a call: the Origin a browser sends with a WebSocket's handshake,
// against the origins the web front serves its page from. A page of another site, or one
// reached through a name that was made to point at this machine, sends an Origin of its
// own and is refused; a program that is no browser sends none.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace telnetd {

// "scheme://host[:port]" in lower case without a default port (80 for http, 443 for https)
// or a trailing "/"; empty when text is no such origin (a path, user info, no host, "null").
std::string normal_origin(std::string_view text);

// The origins of the page on address:port: http://address:port, and http://localhost:port
// too on a loopback address.
std::vector<std::string> own_origins(const std::string& address, int port);

// Whether a handshake's Origin header (absent: empty) may open a call.
bool origin_allowed(std::string_view origin, const std::vector<std::string>& allowed);

}  // namespace telnetd
