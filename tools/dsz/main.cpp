// dsz: DSZ's command lines on Linux. Maps the DOS paths, runs lrzsz on the caller's line,
// judges every file, appends DSZLOG lines, and tells by its exit status how it went. Its
// own messages and lrzsz's go to stderr, the local screen; never onto the caller's line.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "doorkit/hand_over.h"
#include "dos_command.h"
#include "host_fd.h"
#include "dos_path.h"
#include "host_printable.h"
#include "host_trace.h"
#include "dos_text.h"
#include "host_write.h"
#include "dsz_exit.h"
#include "dsz_files.h"
#include "dsz_grammar.h"
#include "dsz_log.h"
#include "lrzsz.h"
#include "receive_folder.h"
#include "host_settings.h"
#include "transfer.h"
#include "caller_key.h"
#include "upload_keep.h"
#include "program_options.h"

using namespace dsz;

namespace {

mode_t g_umask = 022;

// A line for the sysop. Its control bytes are written out (\x1B, \0): it may quote a name
// the caller's side offered, which must not act on the terminal where the sysop reads it.
void say(const std::string& text) {
  VELK_TRACE("%s", text.c_str());
  host::write_all(2, "dsz: " + host::printable(text) + "\n");
}

// One file's result: its log entry and, when it did not go through, why.
struct file_result {
  dszlog::entry entry;
  std::string why;
};

struct run_context {
  request req;
  long long seconds_left = -1;  // -1: no limit known
};

// A receive's sender that sends nothing for this long after lrzsz spoke to it has given up
// (VELK_UPLOAD_IDLE_SECONDS; 0: it is waited for as long as the caller's time lasts).
constexpr double kSenderSilence = 60;

// lrzsz is told the seconds left and stops by itself when they have run; dsz's own deadline
// comes later, past the door kit's end of dsz (doorkit/hand_over.h). -1: none.
double deadline_seconds(const run_context& c) {
  if (c.seconds_left < 0) return -1;
  return static_cast<double>(c.seconds_left) + std::chrono::duration<double>(doorkit::kTransferOverrun).count();
}

dszlog::entry make_entry(const request& r, char letter, uint64_t bytes, double seconds, unsigned retries,
                         const std::string& name) {
  dszlog::entry e;
  e.letter = letter;
  e.bytes = bytes;
  double cps = seconds > 0.001 ? static_cast<double>(bytes) / seconds : static_cast<double>(bytes) * 1000;
  e.cps = cps > 4e9 ? 4000000000u : static_cast<uint32_t>(cps);
  // Without "speed S" the line's speed is the rate achieved, as a serial line's bits.
  uint64_t bps = r.speed != 0 ? r.speed : static_cast<uint64_t>(e.cps) * 10;
  e.bps = bps > 4000000000u ? 4000000000u : static_cast<uint32_t>(bps);
  e.errors = retries;
  e.block = r.proto == protocol::xmodem && !r.one_k ? 128 : r.packet_length > 0 ? r.packet_length : 1024;
  e.name = name;
  return e;
}

file_result failed(const request& r, const std::string& name, std::string why, uint64_t bytes = 0) {
  return {make_entry(r, dszlog::kFailed, bytes, 0, 0, name), std::move(why)};
}

// The letter and reason of a file that lrzsz did not finish.
void mark_unfinished(file_result& f, const run_outcome& o) {
  if (o.hung_up || o.line_lost) {
    f.entry.letter = dszlog::kLineLost;
    f.why = "the caller's line was lost";
  } else if (o.out_of_time) {
    f.why = "the caller's time ran out";
  } else if (o.caller_cancelled) {
    f.why = "the caller cancelled it";
  } else if (o.sender_silent) {
    f.why = "the caller's side fell silent (VELK_UPLOAD_IDLE_SECONDS)";
  } else if (f.why.empty()) {
    f.why = "the transfer did not finish";
  }
}

void write_log(const std::vector<file_result>& results) {
  const char* path = std::getenv("DSZLOG");
  if (path == nullptr || *path == '\0') return;
  std::string text;
  for (const auto& f : results) text += dszlog::format_line(f.entry) + "\n";
  if (!dos::append_text(path, text)) say(std::string("cannot append to the log ") + path + " (DSZLOG): " + std::strerror(errno));
}

int judge(const request& r, const std::vector<file_result>& results, const run_outcome& o) {
  std::size_t went = 0;
  for (const auto& f : results) went += dszlog::went_through(f.entry.letter) ? 1 : 0;
  for (const auto& f : results) {
    if (dszlog::went_through(f.entry.letter))
      say((r.dir == direction::received ? "received " : "sent ") + f.entry.name + " (" +
          std::to_string(f.entry.bytes) + " bytes, " + std::to_string(f.entry.cps) + " cps)");
    else
      say(f.entry.name + " did not go through: " + f.why);
  }
  if (went == results.size() && !results.empty()) return kExitOk;
  if (o.hung_up || o.line_lost) return kExitLineLost;
  if (o.out_of_time) return kExitTimeUp;
  return went > 0 ? kExitPartly : kExitFailed;
}

// Ends a run that cannot start: every file logged as failed, with the reason.
int refuse(const request& r, const std::vector<std::string>& names, const std::string& why, int status) {
  std::vector<file_result> results;
  for (const auto& n : names) results.push_back(failed(r, n, why));
  write_log(results);
  say(why);
  return status;
}

std::string find_lrzsz(const std::string& program) { return dos::resolve_program(program, {}); }

int send(const run_context& c, const caller_line& line) {
  const request& r = c.req;
  std::vector<std::string> hosts;
  std::string problems;
  for (const auto& p : r.paths) {
    hosts.push_back(dos::host_path(p));
    if (std::string why = send_problem(hosts.back()); !why.empty()) problems += (problems.empty() ? "" : "; ") + p + ": " + why;
  }
  if (!problems.empty()) return refuse(r, r.paths, "nothing was sent: " + problems, kExitMissingFile);
  std::vector<uint64_t> sizes;
  for (const auto& h : hosts) {
    struct stat st {};
    sizes.push_back(::stat(h.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0);
  }

  lrzsz_call call = lrzsz_command(r, hosts, c.seconds_left);
  std::string program = find_lrzsz(call.program);
  if (program.empty())
    return refuse(r, r.paths, "lrzsz's \"" + call.program + "\" is not on PATH: install the package lrzsz", kExitNoLrzsz);
  lrzsz_report report;
  run_outcome o = run_lrzsz(call, "", line, deadline_seconds(c), report);
  if (!o.started) return refuse(r, r.paths, o.error, kExitSetup);

  std::vector<file_result> results;
  char ok = dszlog::success_letter(r.proto, dszlog::direction::sent);
  if (r.proto == protocol::xmodem) {
    // One file, and sx names it in no report line of its own: its status tells.
    unsigned retries = report.files().empty() ? 0 : report.files().back().retries;
    if (o.exit_status == 0 && !o.hung_up) results.push_back({make_entry(r, ok, sizes[0], o.seconds, retries, r.paths[0]), ""});
    else {
      results.push_back(failed(r, r.paths[0], ""));
      mark_unfinished(results.back(), o);
    }
  } else {
    std::vector<const reported_file*> seen = match_sent(report, hosts);
    for (std::size_t i = 0; i < hosts.size(); ++i) {
      const reported_file* f = seen[i];
      if (f != nullptr && f->finished && !f->skipped) {  // a later file began: this one was taken whole
        results.push_back({make_entry(r, ok, sizes[i], f->end - f->start, f->retries, r.paths[i]), ""});
        continue;
      }
      results.push_back(failed(r, r.paths[i], f != nullptr && f->skipped ? "the receiver skipped it" : ""));
      if (f == nullptr || !f->skipped) mark_unfinished(results.back(), o);
    }
  }
  write_log(results);
  return judge(r, results, o);
}

// Where a receive puts what arrives: into a folder under the names offered, or into the one
// file asked for.
struct receive_target {
  std::string written;         // the path as the command line gave it
  std::string host;            // the same on the host
  bool by_names = false;       // a folder: each file keeps its offered name
  std::string folder_written;  // the folder as written, for the files' names
};

// One offered file's verdict: skipped, refused, unfinished, empty, no DOS name, or moved
// from the receive folder into place.
file_result receive_verdict(const request& r, const receive_target& to, const reported_file& f, const receive_folder& folder,
                            const run_outcome& o) {
  std::string dos_name = plain_dos_name(f.name);
  std::string name = to.by_names ? join_path(to.folder_written, dos_name.empty() ? f.name : dos_name) : to.written;
  long long size = folder.file_size(f.name);
  if (f.skipped) return failed(r, name, "it was skipped");
  if (!f.finished) {  // lrzsz in restricted mode may have removed what it had
    file_result unfinished = failed(r, name, "", size < 0 ? 0 : static_cast<uint64_t>(size));
    mark_unfinished(unfinished, o);
    return unfinished;
  }
  if (size < 0) return failed(r, name, "it was refused or did not arrive");
  if (size == 0) return failed(r, name, "it arrived empty");
  if (dos_name.empty()) return failed(r, name, "its name is no DOS file name");
  std::string target = to.by_names ? dos::host_path(name) : to.host;
  std::string inside = folder.path() + "/" + f.name;
  ::chmod(inside.c_str(), 0666 & ~g_umask);  // lrzsz leaves some files for its user alone
  std::string why;
  if (!move_no_replace(inside, target, why)) return failed(r, name, "it was not kept: " + why, static_cast<uint64_t>(size));
  char ok = dszlog::success_letter(r.proto, dszlog::direction::received);
  return {make_entry(r, ok, static_cast<uint64_t>(size), f.end - f.start, f.retries, name), ""};
}

// A ZMODEM receive of one named file, cut short, keeps what arrived for the same caller to
// resume (upload_keep.h). The watch sees the sender's first offer before rz does: dsz puts
// the file in the receive folder under the offered name first, the kept part when the offer
// is the cut one's, else an empty file, with a second name of its own, so that whatever rz
// does with its name (in restricted mode it removes an unfinished file) the bytes stay; rz,
// told to resume, writes on from the file's end.
class resume_setup {
 public:
  resume_setup(upload_keep& keep, const receive_folder& folder) : keep_(keep), folder_(folder) {}

  void on_offer(const zmodem_offer& o) {
    if (offer_ || !keep_.on()) return;
    offer_ = o;
    // Only a plain name in the folder, of a file taken as it is (rz's own rules refuse others).
    bool plain = !o.name.empty() && o.name[0] != '.' && o.name.find('/') == std::string::npos;
    if (!plain || o.conversion == 2) return;
    std::string target = folder_.path() + "/" + o.name, why;
    if (keep_.resumes(o)) {
      uint64_t kept = 0;
      struct stat st {};
      if (keep_.place(target, why) && ::stat(target.c_str(), &st) == 0) kept = static_cast<uint64_t>(st.st_size);
      if (why.empty()) say("resuming " + o.name + " from the " + std::to_string(kept) + " bytes kept of its cut transfer");
      else say("the kept part of " + o.name + " could not be used (" + why + "): it comes afresh");
    } else if (keep_.kept()) {
      say("the kept part is of another file than " + o.name + " (length or date differ): it is dropped and the file comes afresh");
      keep_.drop();
    }
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    ::close(fd);
    if (::link(target.c_str(), hold().c_str()) == 0) held_ = true;
  }

  // After rz: an unfinished first file is kept; a finished one leaves nothing behind.
  void after(const file_result& first, bool finished) {
    if (!keep_.on() || !offer_) return;
    if (dszlog::went_through(first.entry.letter) || finished) {
      keep_.drop();
      return;
    }
    struct stat st {};
    if (!held_ || ::stat(hold().c_str(), &st) != 0 || st.st_size <= 0) return;
    // rz's last buffer may stand there twice (lrzsz.h): what is kept ends before it.
    if (st.st_size <= kRzBuffer || ::truncate(hold().c_str(), st.st_size - kRzBuffer) != 0) {
      say("the " + std::to_string(st.st_size) + " bytes of " + first.entry.name + " that arrived were not kept: too few");
      return;
    }
    st.st_size -= kRzBuffer;
    std::string why;
    if (keep_.keep(hold(), *offer_, why))
      say("kept the " + std::to_string(st.st_size) + " bytes of " + first.entry.name +
          " that arrived, for the same caller to resume (VELK_UPLOAD_KEEP_HOURS)");
    else
      say("the " + std::to_string(st.st_size) + " bytes of " + first.entry.name + " that arrived were not kept: " + why);
  }

 private:
  std::string hold() const { return folder_.path() + "/.kept"; }  // no sender's name begins with a dot
  upload_keep& keep_;
  const receive_folder& folder_;
  std::optional<zmodem_offer> offer_;
  bool held_ = false;
};

// A number setting of dsz's, or its default, said so, when it holds no such number.
double number_setting(const char* name, double fallback, const char* unit) {
  if (std::optional<double> n = host::number_setting(name, fallback)) return *n;
  say(std::string(name) + "=\"" + std::getenv(name) + "\" is no number of " + unit + ": " +
      std::to_string(static_cast<int>(fallback)) + " it is");
  return fallback;
}

// The sender's silence that ends a receive, in seconds; < 0: none.
double sender_silence() {
  double seconds = number_setting("VELK_UPLOAD_IDLE_SECONDS", kSenderSilence, "seconds");
  return seconds > 0 ? seconds : -1;
}

int receive(const run_context& c, const caller_line& line) {
  const request& r = c.req;
  receive_target to;
  to.written = r.paths.empty() ? std::string(".\\") : r.paths[0];
  to.host = dos::host_path(to.written);
  to.by_names = names_folder(to.written, to.host);
  to.folder_written = to.by_names ? to.written : folder_of(to.written);
  std::string dest = to.by_names ? to.host : std::filesystem::path(to.host).parent_path().string();
  if (dest.empty()) dest = ".";
  std::vector<std::string> names{to.by_names ? join_path(to.folder_written, "*") : to.written};

  struct stat st {};
  if (to.by_names && (::stat(dest.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
    return refuse(r, names, "nothing was received: there is no folder " + to.written, kExitSetup);
  if (!to.by_names && ::lstat(to.host.c_str(), &st) == 0)
    return refuse(r, names, "nothing was received: " + to.written + " is there already and is never replaced", kExitExists);

  const bool zmodem = r.proto == protocol::zmodem;
  const char* keep_folder = std::getenv(kUploadKeepVariable);
  const char* keep_for = std::getenv(kUploadKeepForVariable);
  upload_keep keep(zmodem && !to.by_names && keep_folder != nullptr ? keep_folder : "", keep_for != nullptr ? keep_for : "",
                   number_setting("VELK_UPLOAD_KEEP_HOURS", kKeepHours, "hours"));
  if (!keep.problem().empty()) say(keep.problem());

  const std::string kXmodemName = "received";
  lrzsz_call call = lrzsz_command(r, r.proto == protocol::xmodem ? std::vector<std::string>{kXmodemName} : std::vector<std::string>{},
                                  c.seconds_left, keep.on());
  std::string program = find_lrzsz(call.program);
  if (program.empty())
    return refuse(r, names, "lrzsz's \"" + call.program + "\" is not on PATH: install the package lrzsz", kExitNoLrzsz);
  receive_folder folder(dest);
  if (folder.path().empty())
    return refuse(r, names, "nothing was received: no room for a receive folder in " + dest + ": " + folder.error(), kExitSetup);

  resume_setup resuming(keep, folder);
  zmodem_watch watch;
  watch.on_offer = [&resuming](const zmodem_offer& o) { resuming.on_offer(o); };
  input_watch watched{zmodem ? &watch : nullptr, sender_silence()};
  lrzsz_report report;
  run_outcome o = run_lrzsz(call, folder.path(), line, deadline_seconds(c), report, watched);
  if (!o.started) return refuse(r, names, o.error, kExitSetup);

  // What arrived, in the order the sender offered it.
  std::vector<reported_file> offered = report.files();
  if (r.proto == protocol::xmodem) {
    reported_file f;
    f.name = kXmodemName;
    f.end = o.seconds;
    f.finished = o.exit_status == 0;
    if (!report.files().empty()) f.retries = report.files().back().retries;
    offered = {f};
  }

  std::vector<file_result> results;
  for (std::size_t i = 0; i < offered.size(); ++i) {
    if (!to.by_names && i > 0) {
      say(offered[i].name + " was not kept: only one file was asked for (" + to.written + ")");
      continue;
    }
    results.push_back(receive_verdict(r, to, offered[i], folder, o));
  }
  if (results.empty()) {
    results.push_back(failed(r, names[0], "no file arrived"));
    if (o.exit_status != 0) mark_unfinished(results.back(), o);
  }
  resuming.after(results[0], !offered.empty() && offered[0].finished);
  folder.remove();
  write_log(results);
  return judge(r, results, o);
}

constexpr const char* kSeeAlso = "  (dsz --help, velk-dsz(1))";
constexpr const char* kHelp =
    "dsz carries out the DSZ command lines of the VELK TAPE door with lrzsz's sz, sb, sx, rz,\n"
    "rb and rx, on the caller's line the door hands down (VELK_CALLER_FD), and appends a line\n"
    "per file to DSZLOG.\n"
    "\n"
    "  sz|sb PATH...  send by ZMODEM or YMODEM      sx PATH  send by XMODEM\n"
    "  rz|rb [PATH]   receive by ZMODEM or YMODEM   rx PATH  receive by XMODEM\n"
    "\n"
    "DSZ's options before the command are accepted, and those that mean nothing here are\n"
    "named on stderr. A received file never replaces one that is there. A ZMODEM upload\n"
    "cut short is kept for its caller to resume (VELK_UPLOAD_KEEP); five Ctrl-X from the\n"
    "caller end an upload at once, a sender silent for a minute ends it too.\n"
    "\n"
    "  --help     show this text and leave\n"
    "  --version  show the version and leave\n"
    "\n"
    "Exit status 0 when every file went through; see velk-dsz(1) for the others.\n";

// No DSZ word begins with "--", so such a word is an option of ours wherever it stands. The
// status to leave with, or -1 for a transfer.
int answer_options(const std::vector<std::string_view>& words) {
  option_answer a = answer_help_or_version(words, "dsz", std::string("usage: ") + kUsage + "\n" + kHelp);
  if (a.answered) return kExitOk;
  if (a.unknown.empty()) return -1;
  say("unknown option \"" + host::printable(a.unknown) + "\"; dsz knows only --help and --version besides DSZ's words");
  say(std::string("usage: ") + kUsage + kSeeAlso);
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> words(argv + 1, argv + argc);
  if (int status = answer_options(words); status >= 0) return status;
  host::trace_as("dsz");
  if (host::tracing()) {
    std::string line;
    for (std::string_view w : words) line += std::string(line.empty() ? "" : " ") + std::string(w);
    host::trace_line("started: %s", line.c_str());
  }
  parsed p = parse_command_line(words);
  if (!p.ok) {
    say(p.error);
    say(std::string("usage: ") + kUsage + kSeeAlso);
    return kExitUsage;
  }
  for (const auto& text : p.req.ignored) say("ignored here: " + text);

  catch_signals();
  g_umask = ::umask(0);
  ::umask(g_umask);
  run_context c{p.req, doorkit::seconds_left_from_environment()};
  std::vector<std::string> names = p.req.paths;
  if (names.empty()) names.push_back(".\\*");
  std::string why;
  caller_line line = line_from_environment(why);
  if (!why.empty()) return refuse(p.req, names, "the caller's line cannot be used: " + why, kExitSetup);
  if (host::same_file(2, line.in) || host::same_file(2, line.out)) {
    // Messages on the caller's line would break the transfer: they go nowhere instead.
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) ::dup2(null_fd, 2), ::close(null_fd);
  }
  if (c.seconds_left >= 0 && c.seconds_left < kShortestStop)
    return refuse(p.req, names, "too little of the caller's time is left for a transfer", kExitTimeUp);
  return p.req.dir == direction::sent ? send(c, line) : receive(c, line);
}
