// The caller's side of a dsz line, for tests and benchmarks: starting a program on given
// descriptors, and a telnet layer of the test's own (never the project's codec), so a
// fault in dsz's relay cannot hide behind the same fault here.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace dsztest {

// Starts argv with in, out and err as its standard descriptors and line (when >= 0) as
// descriptor 3; env is added to ours. Every other descriptor stays behind.
pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& cwd,
            int in, int out, int err, int line = -1);
int wait_exit(pid_t pid);  // exit code, or 128 plus the signal

// The test's own telnet layer, between the caller's program and dsz: what dsz sends has
// IAC IAC undone (and CR NUL where not binary), what the program sends has 0xFF doubled.
// Runs in a thread until both sides close. With telnet false it only copies (a yardstick
// for what the layer itself costs). With cut_after, the line breaks once that many bytes
// have gone from the program toward dsz: both sides are shut, as when a caller's modem
// drops the line; or, with at_cut set, at_cut is called there (to stop the program, as a
// caller's program stalls) and what it gives goes to dsz instead, the line kept open and
// nothing more of the program's passed on, until dsz closes it. With bytes_per_second, what
// goes toward dsz goes no faster, as over a caller's line.
class telnet_peer {
 public:
  telnet_peer(int program_side, int dsz_side, bool binary, bool telnet = true, std::size_t cut_after = 0,
              std::function<std::string()> at_cut = {}, double bytes_per_second = 0);
  ~telnet_peer();
  void finish();  // waits until both sides have closed
  std::size_t doubled_from_dsz() const { return doubled_from_dsz_; }  // IAC IAC pairs seen
  std::size_t lone_iac_from_dsz() const { return lone_iac_from_dsz_; }  // an IAC not doubled
  std::size_t carried_to_dsz() const { return carried_to_dsz_; }  // bytes the line took toward dsz

 private:
  void run();
  void stalled(std::string to_dsz);
  int program_, dsz_;
  bool binary_, telnet_;
  std::size_t cut_after_;
  std::function<std::string()> at_cut_;
  double rate_;  // bytes a second toward dsz at most, as a caller's line carries them; 0: no bound
  std::size_t doubled_from_dsz_ = 0, lone_iac_from_dsz_ = 0, carried_to_dsz_ = 0;
  std::thread thread_;
};

}  // namespace dsztest
