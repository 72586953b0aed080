// TAPE: restores one member of a tape volume for the door. Messages go to standard output
// (progress) and standard error (the failure, one line); the exit status tells the result.
#include "tape_args.h"
#include "tape_device.h"
#include "tape_error.h"
#include "tape_member.h"
#include "volume_open.h"
#include "volume_table.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::int64_t restore(const tape::restore_args& args, const char* program) {
  tape::wanted_member(args.source, "");  // a SOURCE with ".." is refused before anything is read
  auto table = tape::load_volume_table(program);
  const tape::volume& v = table.find(args.volume);
  std::string where = table.path + ":" + std::to_string(v.line);
  std::string wanted = tape::wanted_member(args.source, v.root);
  auto to = tape::check_destination(args.dest, args.overwrite);

  tape::medium from;
  from.name = "volume " + std::to_string(v.number) + " (" + (v.archive.empty() ? v.device : v.archive) + ")";
  std::printf("TAPE: restoring %s from %s\n", wanted.c_str(), from.name.c_str());
  if (!v.archive.empty()) {
    tape::descriptor fd = tape::open_archive(v.archive, where);
    from.fd = fd.get();
    from.seekable = true;
    return tape::restore_member(from, wanted, to);
  }
  tape::device_lock lock(v.device, stdout);
  tape::prepare_drive(v, where, stdout);
  tape::descriptor fd = tape::open_device(v.device, where);
  from.fd = fd.get();
  from.block_size = v.block_size;
  return tape::restore_member(from, wanted, to);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a closed screen log must not end a restore half-way
  std::signal(SIGXFSZ, SIG_IGN);  // a file size limit is a full disk: the write fails, the temporary goes
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  tape::remove_temporary_on_signals();
  try {
    auto args = tape::parse_args(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    std::int64_t bytes = restore(args, argc > 0 ? argv[0] : "TAPE");
    std::printf("TAPE: %s restored (%lld bytes)\n", args.dest.c_str(), static_cast<long long>(bytes));
    return 0;
  } catch (const tape::error& e) {
    std::fprintf(stderr, "TAPE: %s\n", e.what());
    if (e.code() == tape::status::usage) std::fprintf(stderr, "%s\n", tape::kUsage);
    return static_cast<int>(e.code());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "TAPE: %s\n", e.what());
    return 1;
  }
}
