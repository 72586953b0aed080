// The web route against the telnet route, on the demo board with one velk-telnetd taking
// both: the title screen drawn from the WebSocket's open (the page's own clock) against a
// telnet caller's connect to the title on the harness's screen, and from the page's
// navigation; a 16 MiB ZMODEM download
// to the browser's zmodem.js against the same file to rz over telnet (from the protocol key
// to the file whole), the same file up from the page against sz over telnet (from the
// protocol key to the sender's end); and a closed tab's door ended, from the close to the
// listener's word.
// A B A B, medians printed with the ratios. Goals: the title within 2x of telnet's; the
// download is reported in MiB/s (zmodem.js in the page is the limit).
//
//   web_bench [ROUNDS]   (default 8 for the title, 3 for the download)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "browser.h"
#include "demo_fixture.h"
#include "test_archive.h"

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr std::size_t kBig = 16u << 20;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double since(clock_type::time_point t) { return std::chrono::duration<double>(clock_type::now() - t).count(); }

int hang_ups(demo_test::listening& l) {
  std::regex ended("the caller (hung up|quit)");
  const std::string& s = l.said();
  return static_cast<int>(std::distance(std::sregex_iterator(s.begin(), s.end(), ended), std::sregex_iterator()));
}

// A key for a door behind the listener, once it waits for one (it clears keys typed ahead).
bool when_waiting(pid_t door) {
  return harness::wait_until([&] { return harness::sleeps_reading(door, web_test::kDoorLine); }, 20000, 1);
}

// The door of the call just made: the listener's next "door pid".
pid_t next_door(demo_test::listening& l, std::size_t before) {
  l.process->wait_until([&] { return l.doors().size() > before; }, 20000);
  std::vector<pid_t> doors = l.doors();
  return doors.size() > before ? doors[before] : -1;
}

// Thrown so that the listener, its doors and the browser end with their owners.
struct bench_failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& why) { throw bench_failure(why); }

using steps = std::vector<std::pair<std::string, std::string>>;

// A telnet caller at the title, taken through the steps: the door it reached.
pid_t telnet_steps(harness::caller& c, demo_test::listening& l, std::size_t before, const steps& keys_then_screen) {
  if (!c.wait_for("Any Key To Continue", 20000)) fail("no title over telnet");
  // A terminal program's answers to the door's offers: binary both ways, so no CR NUL.
  c.send_raw(std::string("\xff\xfd\x01\xff\xfd\x03\xff\xfd\x00\xff\xfb\x00", 12));
  pid_t door = next_door(l, before);
  for (const auto& [keys, screen] : keys_then_screen) {
    if (!when_waiting(door)) fail("telnet: the door waits for no key");
    c.type(keys);
    if (!c.wait_for(screen, 20000)) fail("telnet: \"" + screen + "\" did not come: " + c.screen());
  }
  if (!when_waiting(door)) fail("telnet: the door waits for no key");
  return door;
}

// A page opened and taken through the steps.
void page_steps(web_test::page_call& call, demo_test::listening& l, const steps& keys_then_screen) {
  std::size_t before = l.doors().size();
  if (!call.open(l.port) || !call.wait_for("Any Key To Continue", 20000)) fail("no title on the page");
  call.door_is(next_door(l, before));
  if (!call.steps(keys_then_screen, 20000)) fail("web: " + call.said());
}

// The keys from the title to the protocol menu with HUGE.BIN in the download queue, and the
// screen each brings.
const steps kToProtocol = {
    {" ", "CHOOSE AREA:"},
    {"1\r", "CURRENT FILE AREA:"},
    {"B", "Continue Listing [Y/n] Or [T]ag Files"},
    {"t", "Type Letter Of File To TAG :"},
    {"a", "Was Added To Down Load Que"},
    {" ", "Type Letter Of File To TAG :"},
    {"\r", "Continue Listing ["},
    {"n", "[ENTER] To Continue Or [T]ag Files"},
    {"\r", "CURRENT FILE AREA:"},
    {"D", "Select Download Protocol"},
};

}  // namespace

int run(int rounds, bool rounds_given);

int main(int argc, char** argv) {
  try {
    return run(argc > 1 ? std::atoi(argv[1]) : 8, argc > 1);
  } catch (const bench_failure& e) {
    std::fprintf(stderr, "web_bench: %s\n", e.what());
    return 1;
  }
}

int run(int rounds, bool rounds_given) {
  if (web_test::chromium_path().empty()) fail("no Chromium (install chromium, or name it in VELK_CHROMIUM)");
  demo_test::demo_tree t;
  // HUGE.BIN on disk in the first area, first on its listing.
  const std::string data = test_archive::binary_data(kBig, 12345);
  t.bbs.write(t.host_relative(std::string(t.rec.rest_path[0]) + "HUGE.BIN"), data);
  std::string listing = t.host_relative(std::string(t.rec.area_path[0]) + t.rec.odd_bbs[0]);
  std::vector<std::string> lines = demo_test::dos_lines(t.bbs.read(listing));
  auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return !l.empty() && static_cast<unsigned char>(l[0]) > 0x20 && static_cast<unsigned char>(l[0]) < 0x7F;
  });
  lines.insert(first, "HUGE.BIN     16777216  01-04-26  SIXTEEN MIB - noise for the bench");
  std::string text;
  for (const auto& l : lines) text += l + "\r\n";
  t.bbs.write(listing, text);

  demo_test::listening l(t, {"--web", "0", "0", VELKT200_PATH});
  std::smatch m;
  std::regex telnet("listening on 127\\.0\\.0\\.1:([0-9]+) for VELK");
  if (l.port <= 0 || !std::regex_search(l.said(), m, telnet)) fail("the listener did not start: " + l.said());
  int telnet_port = std::stoi(m[1]);
  std::string downloads = t.bbs.make_dir("downloads"), home = t.bbs.make_dir("home");
  web_test::browser b(downloads);
  if (!b.error().empty()) fail(b.error());
  std::string url = "http://127.0.0.1:" + std::to_string(l.port) + "/";

  // --- the title -------------------------------------------------------------------------
  std::vector<double> telnet_title, web_title, page_title, close_to_end;
  int ended = 0;
  for (int i = 0; i < rounds; ++i) {
    {
      auto begun = clock_type::now();
      harness::caller c(harness::dial{telnet_port});
      if (!c.wait_for("Any Key To Continue", 20000)) fail("no title over telnet: " + c.screen());
      telnet_title.push_back(since(begun));
      c.hang_up();
    }
    if (!l.process->wait_until([&] { return hang_ups(l) > ended; }, 20000)) fail("the telnet door did not end");
    ++ended;
    web_test::page_call call(b, "t" + std::to_string(i));
    if (!call.open(l.port)) fail(call.said());
    web_test::json a = call.ask({{"op", "title_ms"}}, 20000);
    if (!a.value("ok", false)) fail("no title on the page: " + a.dump());
    web_title.push_back(a.value("ms", 0.0) / 1000);
    page_title.push_back(a.value("from_navigation_ms", 0.0) / 1000);
    auto closed = clock_type::now();
    call.ask({{"op", "close"}});
    if (!l.process->wait_until([&] { return hang_ups(l) > ended; }, 20000)) fail("the web door did not end");
    close_to_end.push_back(since(closed));
    ++ended;
  }
  std::printf("title screen: telnet %.1f ms, web %.1f ms (from the WebSocket's open): %.2fx (goal <= 2x); "
              "median of %d each, alternating\n",
              median(telnet_title) * 1000, median(web_title) * 1000, median(web_title) / median(telnet_title), rounds);
  std::printf("title screen from the page's navigation (the page loaded, the call made): median %.1f ms, most %.1f ms "
              "(goal <= 1 s)\n",
              median(page_title) * 1000, *std::max_element(page_title.begin(), page_title.end()) * 1000);
  std::printf("closed tab to the door's end: median %.1f ms, most %.1f ms (goal <= 2 s)\n", median(close_to_end) * 1000,
              *std::max_element(close_to_end.begin(), close_to_end.end()) * 1000);

  // --- 16 MiB down ------------------------------------------------------------------------
  std::vector<double> rz_seconds, web_seconds;
  int download_rounds = rounds_given ? std::max(1, rounds / 3) : 3;
  for (int i = 0; i < download_rounds; ++i) {
    {
      std::size_t before = l.doors().size();
      harness::caller c(harness::dial{telnet_port});
      telnet_steps(c, l, before, kToProtocol);
      fs::remove(fs::path(home) / "HUGE.BIN");
      c.type("z");
      auto begun = clock_type::now();
      pid_t rz = c.hand_over(harness::handed_program{{"rz", "-q"}, home, {}, true, false});
      std::optional<int> status = c.take_back(rz, 300000);
      double seconds = since(begun);
      std::error_code ec;
      if (status != 0 || fs::file_size(fs::path(home) / "HUGE.BIN", ec) != kBig)
        fail("rz did not receive HUGE.BIN whole (status " + std::to_string(status.value_or(-1)) + "): " +
             c.handed_stderr() + c.screen());
      rz_seconds.push_back(seconds);
      c.hang_up();
    }
    if (!l.process->wait_until([&] { return hang_ups(l) > ended; }, 20000)) fail("the telnet door did not end");
    ++ended;
    {
      web_test::page_call call(b, "d" + std::to_string(i));
      page_steps(call, l, kToProtocol);
      web_test::json typed = call.ask({{"op", "type"}, {"keys", "z"}});
      web_test::json got = b.ask({{"op", "download"}, {"ms", 300000}}, 300000);
      if (!got.value("ok", false)) fail("web: no download: " + got.dump());
      if (fs::file_size(got.value("path", std::string())) != kBig) fail("web: HUGE.BIN came short");
      web_seconds.push_back((got.value("at", 0.0) - typed.value("at", 0.0)) / 1000);
      fs::remove(got.value("path", std::string()));
      call.ask({{"op", "close"}});
    }
    if (!l.process->wait_until([&] { return hang_ups(l) > ended; }, 20000)) fail("the web door did not end");
    ++ended;
  }
  // --- 16 MiB up -------------------------------------------------------------------------
  std::string sent = t.bbs.write("home/up.bin", data);
  std::vector<double> sz_seconds, web_up_seconds;
  auto to_upload = [](const std::string& name) {
    return steps{{" ", "CHOOSE AREA:"},
                                                            {"2\r", "CURRENT FILE AREA:"},  // it takes uploads
                                                            {"U", "Enter Full Name Of File To UpLoad"},
                                                            {name + "\r", "bort"},
                                                            {"y", "Select Up Load Protocol"}};
  };
  for (int i = 0; i < download_rounds; ++i) {
    {
      std::size_t before = l.doors().size();
      harness::caller c(harness::dial{telnet_port});
      telnet_steps(c, l, before, to_upload("upt" + std::to_string(i) + ".bin"));
      c.type("z");
      auto begun = clock_type::now();
      pid_t sz = c.hand_over(harness::handed_program{{"sz", "-q", "--binary", sent}, home, {}, true, false});
      std::optional<int> status = c.take_back(sz, 300000);
      if (status != 0) fail("sz did not send up.bin: " + c.handed_stderr());
      sz_seconds.push_back(since(begun));
      c.hang_up();
    }
    if (!l.process->wait_until([&] { return hang_ups(l) > ended; }, 20000)) fail("the telnet door did not end");
    ++ended;
    {
      web_test::page_call call(b, "u" + std::to_string(i));
      page_steps(call, l, to_upload("upw" + std::to_string(i) + ".bin"));
      web_test::json typed = call.ask({{"op", "type"}, {"keys", "z"}});
      web_test::json up = call.ask({{"op", "upload"}, {"file", sent}, {"ms", 300000}}, 300000);
      if (!up.value("ok", false)) fail("web: the upload failed: " + up.dump());
      web_up_seconds.push_back((up.value("at", 0.0) - typed.value("at", 0.0)) / 1000);
      call.ask({{"op", "close"}});
    }
    if (!l.process->wait_until([&] { return hang_ups(l) > ended; }, 20000)) fail("the web door did not end");
    ++ended;
  }
  std::string folder = t.host_relative(t.rec.rest_path[1]);
  for (int i = 0; i < download_rounds; ++i)
    for (const char* way : {"T", "W"})
      if (t.bbs.read(folder + "UP" + way + std::to_string(i) + ".BIN") != data) fail(std::string("an upload came short: ") + way);

  double mib = static_cast<double>(kBig) / (1 << 20);
  std::printf("16 MiB download: rz over telnet %.1f MiB/s, zmodem.js in the page %.1f MiB/s: %.2f of rz; "
              "median of %d each, alternating\n",
              mib / median(rz_seconds), mib / median(web_seconds), median(rz_seconds) / median(web_seconds),
              download_rounds);
  std::printf("16 MiB upload: sz over telnet %.1f MiB/s, zmodem.js in the page %.1f MiB/s: %.2f of sz; "
              "median of %d each, alternating\n",
              mib / median(sz_seconds), mib / median(web_up_seconds), median(sz_seconds) / median(web_up_seconds),
              download_rounds);
  return 0;
}
