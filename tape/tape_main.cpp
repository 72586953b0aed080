// TAPE: restores one member of a tape volume for the door, and keeps the catalogue of the
// volumes for the sysop. Messages go to standard output (progress) and standard error (the
// failure, one line); the exit status tells the result.
#include "host_trace.h"
#include "program_options.h"
#include "tape_archive.h"
#include "tape_args.h"
#include "tape_error.h"
#include "tape_say.h"
#include "tape_index.h"
#include "tape_list.h"
#include "tape_requests.h"
#include "tape_output.h"
#include "tape_progress.h"
#include "tape_restore.h"
#include "tape_volume.h"
#include "volume_table.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

int run(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a closed screen log must not end a restore half-way
  std::signal(SIGXFSZ, SIG_IGN);  // a file size limit is a full disk: the write fails, the temporary goes
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  tape::remove_temporary_on_signals();
  const std::string program = argc > 0 ? argv[0] : "TAPE";
  tape::command_line args;
  try {
    args = tape::parse_args(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  } catch (const tape::error& e) {
    // Only a command line that could not be read gets the usage: a refusal of a right one
    // says what to fix in its own line.
    tape::say(stderr, "%s", e.what());
    std::fprintf(stderr, "%s\n", tape::kUsage);
    return static_cast<int>(e.code());
  }
  // The sysop's long commands show how far they are.
  tape::progress meter(stdout, args.quiet);
  if (args.what == tape::verb::index || args.what == tape::verb::verify || args.what == tape::verb::archive)
    tape::set_active_progress(&meter);
  try {
    switch (args.what) {
      case tape::verb::help:
        std::fputs(tape::help_text(args.help_on).c_str(), stdout);
        return 0;
      case tape::verb::version:
        std::fputs(version_line("TAPE").c_str(), stdout);
        return 0;
      case tape::verb::restore: {
        tape::restored r = tape::restore(args, program);
        if (r.already_there)
          tape::say(stdout, "%s already holds the file as catalogued: not read again", args.dest.c_str());
        tape::say(stdout, "%s restored (%lld bytes)", args.dest.c_str(), static_cast<long long>(r.bytes));
        return 0;
      }
      case tape::verb::index:
        tape::check_catalogue_writable(tape::load_volume_table(program));
        tape::index_volumes(args, program);
        return 0;
      case tape::verb::verify: tape::verify_volumes(args, program); return 0;
      case tape::verb::list: tape::list_volume(args, program); return 0;
      case tape::verb::where: tape::where_is(args, program); return 0;
      case tape::verb::archive: tape::archive_files(args, program); return 0;
      case tape::verb::requests: tape::run_requests(args, program); return 0;
    }
    return 0;
  } catch (const tape::error& e) {
    tape::say(stderr, "%s", e.what());
    return static_cast<int>(e.code());
  } catch (const std::exception& e) {
    tape::say(stderr, "%s", e.what());
    return static_cast<int>(tape::status::unexpected);
  }
}

}  // namespace

int main(int argc, char** argv) {
  host::trace_as("TAPE");
  if (host::tracing()) {
    std::string words;
    for (int i = 1; i < argc; ++i) words += std::string(i > 1 ? " " : "") + argv[i];
    host::trace_line("started: %s", words.c_str());
  }
  int status = run(argc, argv);
  VELK_TRACE("ends with exit status %d", status);
  return status;
}
