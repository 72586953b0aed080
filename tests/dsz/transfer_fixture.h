// dsz on one end of a socket pair (as the door kit hands it the line: VELK_CALLER_FD=3)
// and a real lrzsz program on the other, as the caller's terminal would run it. Drive C:
// is a fresh folder; dsz's screen output and its DSZLOG are kept for the test to read.
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "caller_harness.h"
#include "dsz_log.h"
#include "dsz_peer.h"

namespace dsztest {

struct line_setup {
  bool telnet = false;
  bool binary = false;      // VELK_CALLER_TELNET_BINARY=1
  bool peer_waits = false;  // the peer has nothing to finish after dsz: it is ended then
  bool stdio = false;       // the line is dsz's standard input, output and error, as a BBS may hand it
  bool counted = false;     // through the test's own copying layer, which counts what the peer sent
  std::size_t cut_after = 0;  // the line breaks after the peer has sent this many bytes (0: never)
  bool stall = false;         // ... or there the peer is stopped (SIGSTOP) and these bytes go instead:
  std::string stall_words{};
};

class DszTransfer : public ::testing::Test {
 protected:
  void SetUp() override;

  struct outcome {
    int dsz = -1;
    int peer = -1;
    std::string screen;                 // dsz's stderr
    std::vector<dszlog::entry> log;     // its DSZLOG lines
    std::string log_text;
    std::size_t doubled_iac = 0;  // on a telnet line: IAC IAC pairs dsz sent
    std::size_t lone_iac = 0;     // IACs dsz sent that began no pair
    std::size_t carried = 0;      // counted: bytes the peer sent that reached dsz
  };
  // Runs dsz with words (after "dsz") against peer (argv) in the folder peer_dir of the
  // tree; env is added to dsz's environment.
  outcome run(const std::string& words, const std::vector<std::string>& peer, const std::string& peer_dir,
              const std::vector<std::string>& env = {}, line_setup how = {});

  std::string bytes(std::size_t size, unsigned seed);  // a reproducible mix of every byte value
  std::vector<std::string> dsz_env() const;            // drive C:, DSZLOG, PATH
  // A program of that name on dsz's PATH, ahead of the system's: a shell script body.
  std::string stand_in(const std::string& name, const std::string& body);

  harness::temp_tree tree;
  std::string log_path;
  std::string path_dir;  // PATH for dsz: stand-ins first, then the system's
};

}  // namespace dsztest
