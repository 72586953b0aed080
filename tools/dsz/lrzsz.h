// lrzsz as dsz runs it: the program and arguments for a request, and what its report on
// stderr (at -v: one line as each file starts, one for a file the other side skips, one
// per retry) says about each file. lrzsz's exit status alone cannot tell: a file the
// receiver skips still ends with 0.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dsz_grammar.h"

namespace dsz {

// lrzsz refuses a --stop-at below this many seconds.
inline constexpr long long kShortestStop = 10;

// rz's write buffer (--bufsize). A signal ends rz through a handler that flushes it at the
// exit; one that comes as rz writes the buffer out has those bytes written a second time,
// at the file's end. So the last this-many bytes of a file rz was ended in are not trusted.
inline constexpr long long kRzBuffer = 32768;

struct lrzsz_call {
  std::string program;            // sz, sb, sx, rz, rb or rx, looked up on PATH
  std::vector<std::string> args;  // after the program's name
};

// files: the host paths to send, or for rx the one name to receive into (in the working
// folder). seconds_left < 0: no time limit. resume (rz only): a file dsz has put in the
// receive folder under the offered name is written on from its end, not skipped. A sender
// never offers to resume: lrzsz's rz would splice onto any file of that name by length.
lrzsz_call lrzsz_command(const request& r, const std::vector<std::string>& files, long long seconds_left,
                         bool resume = false);

// The environment lrzsz runs with: its messages in English, so the report can be read.
std::vector<std::string> lrzsz_environment();

// One file as lrzsz told of it.
struct reported_file {
  std::string name;   // as lrzsz wrote it ("Sending: NAME", "Receiving: NAME")
  double start = 0;   // seconds on the caller's clock when it began
  double end = 0;     // when the next began or lrzsz ended
  bool skipped = false;
  unsigned retries = 0;
  bool finished = false;  // a later file began, or lrzsz ended with status 0
};

class lrzsz_report {
 public:
  // Takes stderr bytes as they come; lines end at CR or LF.
  void feed(std::string_view bytes, double now);
  // lrzsz has ended with this exit status.
  void finish(int exit_status, double now);
  const std::vector<reported_file>& files() const { return files_; }

 private:
  void line(std::string_view text, double now);
  std::string partial_;
  std::vector<reported_file> files_;
};

// Which of the files sent (host paths, in command-line order) went through, by the report
// and the exit status. sz and sb name each file by its last component as they start it.
std::vector<const reported_file*> match_sent(const lrzsz_report& report, const std::vector<std::string>& hosts);

}  // namespace dsz
