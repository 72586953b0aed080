// A 64 MiB ZMODEM download: bare sz to rz over a socket pair, then the same through dsz,
// then through dsz's telnet relay (received through the bench's own telnet layer, which
// undoes IAC IAC). Prints throughputs and ratios to the bare figure; the goal is 0.95 or
// more for both. The best of five rounds counts, so a busy moment of the machine does not.
//
// Then uploads of 32 MiB: bare sz to rz against sz to dsz's rz, which reads the sender's
// bytes on their way (its watch); and the resume of an upload cut at half against the whole
// upload, in turn (the goal: at most 0.55 of its time). Last, the check of an uploaded
// 100 MiB zip, deflated text and stored noise, against bsdtar -tf and unzip -t of the same
// file, in turn: its cost per MiB, the goal at most 1.2 of the faster.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

#include "bench_run.h"
#include "dos_command.h"
#include "dsz_peer.h"
#include "upload_check.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSize = 64u << 20;
constexpr int kRounds = 5;

struct way {
  const char* name;
  bool through_dsz;
  bool telnet;       // dsz relays telnet; the receiver sits behind the bench's telnet layer
  bool layer_only;   // bare sz to rz through the bench's layer copying only: what it costs
};

bool same_file(const fs::path& a, const fs::path& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> p(1 << 20), q(1 << 20);
  while (x && y) {
    x.read(p.data(), p.size());
    y.read(q.data(), q.size());
    if (x.gcount() != y.gcount() || std::memcmp(p.data(), q.data(), static_cast<std::size_t>(x.gcount())) != 0) return false;
  }
  return x.eof() && y.eof();
}

// Seconds for one download, or a negative number when it failed.
double download(const way& w, const fs::path& root) {
  fs::path got = root / "caller" / "BIG.BIN";
  fs::remove(got);
  int line[2], relay[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line) != 0) return -1;
  bool layered = w.telnet || w.layer_only;
  if (layered && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, relay) != 0) return -1;
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  std::string sz = dos::resolve_program("sz", {}), rz = dos::resolve_program("rz", {});

  auto begun = std::chrono::steady_clock::now();
  pid_t sender;
  if (w.through_dsz) {
    std::vector<std::string> env{"VELK_DRIVE_C=" + root.string(), "VELK_CALLER_FD=3", "VELK_CALLER_OUT_FD=3",
                                 std::string("VELK_CALLER_TELNET=") + (w.telnet ? "1" : "0"), "VELK_CALLER_TELNET_BINARY=1"};
    sender = dsztest::start({DSZ_PATH, "port", "1", "sz", "C:\\BIG.BIN"}, env, root.string(), null_fd, null_fd, null_fd, line[0]);
  } else {
    sender = dsztest::start({sz, "-q", "--binary", (root / "BIG.BIN").string()}, {}, root.string(), line[0], line[0], null_fd);
  }
  int receiver_end = layered ? relay[1] : line[1];
  pid_t receiver = dsztest::start({rz, "-q", "--binary"}, {}, (root / "caller").string(), receiver_end, receiver_end, null_fd);
  ::close(line[0]);
  ::close(null_fd);
  std::unique_ptr<dsztest::telnet_peer> layer;
  if (layered) {
    ::close(relay[1]);
    layer = std::make_unique<dsztest::telnet_peer>(relay[0], line[1], true, w.telnet);
  } else {
    ::close(line[1]);
  }
  int a = dsztest::wait_exit(sender), b = dsztest::wait_exit(receiver);
  layer.reset();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  if (a != 0 || b != 0 || !same_file(root / "BIG.BIN", got)) {
    std::printf("  %s: failed (sender %d, receiver %d)\n", w.name, a, b);
    return -1;
  }
  return seconds;
}

// --- uploads ------------------------------------------------------------------------------

constexpr std::size_t kUploadSize = 32u << 20;

// Seconds of one upload of root/up.bin into root/UP/NEW.ZIP, or negative when it failed.
// through_dsz: dsz's rz with a keep; cut_after: the line breaks there (the time is not
// wanted then); resume: the sender asks to; rate: the line's bytes a second (0: as fast as
// the socket pair).
double upload(const fs::path& root, bool through_dsz, std::size_t cut_after = 0, bool resume = false, double rate = 0) {
  fs::remove_all(root / "UP");
  fs::create_directories(root / "UP");
  int line[2], relay[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line) != 0) return -1;
  const bool layered = cut_after > 0 || rate > 0;
  if (layered && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, relay) != 0) return -1;
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  std::string sz = dos::resolve_program("sz", {}), rz = dos::resolve_program("rz", {});
  auto begun = std::chrono::steady_clock::now();
  pid_t receiver;
  if (through_dsz) {
    std::vector<std::string> env{"VELK_DRIVE_C=" + root.string(), "VELK_CALLER_FD=3", "VELK_CALLER_OUT_FD=3",
                                 "VELK_UPLOAD_KEEP=" + (root / "KEPT" / "00000000000000aa").string()};
    receiver = dsztest::start({DSZ_PATH, "port", "1", "rz", "C:\\UP\\NEW.ZIP"}, env, root.string(), null_fd, null_fd, null_fd, line[0]);
  } else {
    receiver = dsztest::start({rz, "-q", "--binary"}, {}, (root / "UP").string(), line[0], line[0], null_fd);
  }
  std::vector<std::string> sender_words{sz, "-q", "--binary"};
  if (resume) sender_words.push_back("--resume");
  sender_words.push_back("up.bin");
  int sender_end = layered ? relay[1] : line[1];
  pid_t sender = dsztest::start(sender_words, {}, root.string(), sender_end, sender_end, null_fd);
  ::close(line[0]);
  ::close(null_fd);
  std::unique_ptr<dsztest::telnet_peer> layer;
  if (layered) {
    ::close(relay[1]);
    layer = std::make_unique<dsztest::telnet_peer>(relay[0], line[1], true, false, cut_after, nullptr, rate);
  } else {
    ::close(line[1]);
  }
  int a = dsztest::wait_exit(receiver), b = dsztest::wait_exit(sender);
  layer.reset();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  if (cut_after > 0) return seconds;
  fs::path got = root / "UP" / (through_dsz ? "NEW.ZIP" : "up.bin");
  if (a != 0 || b != 0 || !same_file(root / "up.bin", got)) {
    std::printf("  upload%s: failed (receiver %d, sender %d)\n", through_dsz ? " through dsz" : "", a, b);
    return -1;
  }
  return seconds;
}

void uploads(const fs::path& root) {
  {
    std::mt19937_64 random(20270104);
    std::vector<uint64_t> block(kUploadSize / 8);
    for (auto& v : block) v = random();
    std::ofstream(root / "up.bin", std::ios::binary).write(reinterpret_cast<const char*>(block.data()), kUploadSize);
  }
  double bare = 0, watched = 0, whole = 0, resumed = 0;
  auto best = [](double& b, double s) {
    if (s > 0 && (b == 0 || s < b)) b = s;
  };
  for (int round = 0; round < kRounds; ++round) {
    best(bare, upload(root, false));
    best(watched, upload(root, true));
    fs::remove_all(root / "KEPT");
    best(whole, upload(root, true));
    upload(root, true, kUploadSize / 2);  // the line breaks at half; the part is kept
    best(resumed, upload(root, true, 0, true));
  }
  std::printf("32 MiB ZMODEM upload over a socket pair, best of %d:\n", kRounds);
  std::printf("  %-56s %7.1f MiB/s\n", "bare sz to rz", kUploadSize / bare / (1 << 20));
  std::printf("  %-56s %7.1f MiB/s   ratio %.3f\n", "sz to dsz's rz (the sender read on its way)", kUploadSize / watched / (1 << 20),
              bare / watched);
  std::printf("  %-56s %7.3f s\n", "whole upload through dsz", whole);
  std::printf("  %-56s %7.3f s   of the whole %.3f\n", "its second half, resumed after a cut at half", resumed, resumed / whole);

  // The same over a caller's line of 8 MiB/s (64 Mbit/s), where a run's fixed costs (two
  // programs started, the part moved) no longer weigh as they do at memory speed.
  constexpr double kLine = 8 << 20;
  constexpr int kLineRounds = 3;
  double line_whole = 0, line_resumed = 0;
  for (int round = 0; round < kLineRounds; ++round) {
    fs::remove_all(root / "KEPT");
    best(line_whole, upload(root, true, 0, false, kLine));
    upload(root, true, kUploadSize / 2, false, kLine);
    best(line_resumed, upload(root, true, 0, true, kLine));
  }
  std::printf("the same over a line of 8 MiB/s, best of %d:\n", kLineRounds);
  std::printf("  %-56s %7.3f s\n", "whole upload through dsz", line_whole);
  std::printf("  %-56s %7.3f s   of the whole %.3f (goal at most 0.55: %s)\n", "its second half, resumed after a cut at half",
              line_resumed, line_resumed / line_whole, line_resumed / line_whole <= 0.55 ? "met" : "NOT met");
}

// --- the check of an uploaded archive -------------------------------------------------------

constexpr std::size_t kZipSize = 100u << 20;

// A zip of members of 1 to 9 MiB to 100 MiB of content: deflated text, or stored noise.
bool write_zip(const fs::path& path, bool text) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  if (!text) archive_write_set_options(a, "zip:compression=store");
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) return false;
  std::mt19937_64 random(text ? 7 : 8);
  std::size_t written = 0;
  for (int i = 0; written < kZipSize; ++i) {
    std::size_t size = std::min<std::size_t>(((i % 9) + 1) << 20, kZipSize - written);
    std::string data;
    if (text) bench_run::fill_text(data, size, static_cast<unsigned>(i) + 1);
    else {
      data.resize(size);
      for (std::size_t k = 0; k + 8 <= size; k += 8) {
        uint64_t v = random();
        std::memcpy(&data[k], &v, 8);
      }
    }
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, ("PART" + std::to_string(i) + ".DAT").c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(size));
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
    written += size;
  }
  bool ok = archive_write_close(a) == ARCHIVE_OK;
  archive_write_free(a);
  return ok;
}

double checked(const fs::path& zip) {
  auto begun = std::chrono::steady_clock::now();
  upload_check c = check_upload(zip.string(), true);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  return c.archive && c.damage.empty() ? seconds : -1;
}

void archive_check(const fs::path& root) {
  bool unzip = !dos::resolve_program("unzip", {}).empty(), bsdtar = !dos::resolve_program("bsdtar", {}).empty();
  for (bool text : {true, false}) {
    fs::path zip = root / (text ? "text.zip" : "noise.zip");
    if (!write_zip(zip, text)) {
      std::printf("  the zip could not be written\n");
      return;
    }
    double mib = static_cast<double>(fs::file_size(zip)) / (1 << 20);
    double ours = 0, by_bsdtar = 0, by_unzip = 0, by_extract = 0;
    auto best = [](double& b, double s) {
      if (s > 0 && (b == 0 || s < b)) b = s;
    };
    for (int round = 0; round < kRounds; ++round) {  // in turn: A B C A B C
      best(ours, checked(zip));
      if (bsdtar) best(by_bsdtar, bench_run::timed({{"bsdtar", "-tf", zip.string()}, {}}));
      if (unzip) best(by_unzip, bench_run::timed({{"unzip", "-t", "-qq", zip.string()}, {}}));
      if (bsdtar) best(by_extract, bench_run::timed({{"bsdtar", "-xOf", zip.string()}, {}}));
    }
    std::printf("the check of a 100 MiB zip of %s (%.0f MiB on disk), best of %d, ms per MiB:\n",
                text ? "deflated text" : "stored noise", mib, kRounds);
    std::printf("  %-40s %7.3f\n", "the upload check (libarchive, CRCs)", ours * 1000 / mib);
    if (by_bsdtar > 0) std::printf("  %-40s %7.3f   ratio %.2f\n", "bsdtar -tf", by_bsdtar * 1000 / mib, ours / by_bsdtar);
    if (by_unzip > 0) std::printf("  %-40s %7.3f   ratio %.2f\n", "unzip -t", by_unzip * 1000 / mib, ours / by_unzip);
    if (by_extract > 0)
      std::printf("  %-40s %7.3f   ratio %.2f\n", "bsdtar -xOf (reads the data as the check)", by_extract * 1000 / mib,
                  ours / by_extract);
    double faster = by_bsdtar > 0 && (by_unzip <= 0 || by_bsdtar < by_unzip) ? by_bsdtar : by_unzip;
    if (faster > 0)
      std::printf("  goal (at most 1.2 of the faster of bsdtar -tf and unzip -t): %s; of unzip -t, which checks the CRCs "
                  "too: %s\n", ours / faster <= 1.2 ? "met" : "NOT met (bsdtar -tf reads no data)",
                  by_unzip > 0 && ours / by_unzip <= 1.2 ? "met" : "NOT met");
    fs::remove(zip);
  }
}

}  // namespace

int main() {
  if (dos::resolve_program("sz", {}).empty() || dos::resolve_program("rz", {}).empty()) {
    std::printf("lrzsz is not installed (scripts/bootstrap installs it)\n");
    return 1;
  }
  std::string pattern = (fs::temp_directory_path() / "velk-dsz-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  fs::path root = pattern;
  fs::create_directory(root / "caller");
  {
    std::mt19937_64 random(20261220);
    std::vector<uint64_t> block(kSize / 8);
    for (auto& v : block) v = random();
    std::ofstream(root / "BIG.BIN", std::ios::binary).write(reinterpret_cast<const char*>(block.data()), kSize);
  }

  const way ways[] = {
      {"bare sz to rz", false, false, false},
      {"dsz sz to rz", true, false, false},
      {"dsz sz, telnet relay, to rz", true, true, false},
      {"bare sz to rz through the bench's layer (copying only)", false, false, true},
  };
  double best[4] = {0, 0, 0, 0};
  for (int round = 0; round < kRounds; ++round)
    for (int i = 0; i < 4; ++i) {
      double s = download(ways[i], root);
      if (s > 0 && (best[i] == 0 || s < best[i])) best[i] = s;
    }

  std::printf("64 MiB ZMODEM download over a socket pair, best of %d:\n", kRounds);
  for (int i = 0; i < 4; ++i) {
    if (best[i] == 0) continue;
    double mbs = kSize / best[i] / (1 << 20);
    std::printf("  %-56s %7.1f MiB/s", ways[i].name, mbs);
    if (i > 0 && best[0] > 0) std::printf("   ratio %.3f", best[0] / best[i]);
    std::printf("\n");
  }
  if (best[3] > 0 && best[2] > 0)
    std::printf("  telnet relay against the same layer copying only: ratio %.3f\n", best[3] / best[2]);
  bool ok = best[0] > 0 && best[1] > 0 && best[2] > 0 && best[0] / best[1] >= 0.95 && best[0] / best[2] >= 0.95;
  std::printf("goal (both at least 0.95 of bare): %s\n", ok ? "met" : "NOT met");
  uploads(root);
  archive_check(root);
  fs::remove_all(root);
  return 0;
}
