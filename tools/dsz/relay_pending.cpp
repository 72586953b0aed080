// Until the telnet codec is in the build, a telnet line is refused: it stands as closed.
#include <unistd.h>

#include "relay.h"

namespace dsz {

struct telnet_relay::codec_pair {};

telnet_relay::telnet_relay(int line_in, int line_out, int child, bool)
    : line_in_(line_in), line_out_(line_out), child_(child), line_closed_(true) {
  static const char kSaid[] = "dsz: this dsz cannot relay a telnet line\n";
  (void)!::write(2, kSaid, sizeof kSaid - 1);
}
telnet_relay::~telnet_relay() = default;
void telnet_relay::want(std::vector<pollfd>&) {}
void telnet_relay::on_ready(const std::vector<pollfd>&) {}
void telnet_relay::drain_to_line(int) {}

}  // namespace dsz
