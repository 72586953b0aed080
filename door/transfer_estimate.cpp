// The transfer-time estimate: file sizes in thousands of bytes, minutes at the caller's
// speed summed over a queue, the estimate line, and the two refusal screens.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "door.h"
#include "dos_dir.h"
#include "doorkit/opendoor.h"

namespace {

// Minutes for a thousand bytes at one bit/s: ten bits a byte make 166.7, and some slack.
constexpr int64_t kFactor = 172;

template <typename Queue>
int16_t check_time(Queue queue) {
  // The speed is 32 bits wide (115200 and more do not fit 16). Without a speed nothing can
  // be sent: count it as the slowest line rather than divide by zero.
  int64_t speed = od_control.baud == 0 ? 1 : od_control.baud;
  int64_t total = 0;
  for (int slot = 0; slot < queue.size(); ++slot) {
    std::string path = std::string(queue[slot].rest_path) + queue[slot].name;
    int64_t kb = GetFileSize(path.c_str());
    if (kb < 1) kb = 1;
    // Each file's minutes are rounded down before they are summed; 64 bits, so a file of
    // many gigabytes cannot wrap into a short estimate.
    total += kFactor * kb / speed;
  }
  int16_t over = od_control.user_timelimit < total ? 1 : 0;
  DownLoadTime = static_cast<int>(std::min<int64_t>(total + 1, std::numeric_limits<int>::max()));
  return over;
}

void wait_key(const char* prompt) {
  od_printf("%s", prompt);
  od_get_key(true);
}

}  // namespace

int32_t GetFileSize(const char* path) {
  std::optional<std::uint64_t> size = dos::find_file(path);
  if (!size) return 1;
  return static_cast<int32_t>(std::min<std::uint64_t>(*size / 1000, std::numeric_limits<int32_t>::max()));
}

uint32_t GetFileSize2(const char* path) {
  std::optional<std::uint64_t> size = dos::find_file(path);
  if (!size) return 0;
  // Kept from wrapping to 0 at 4 GiB, which would read as "no file".
  return static_cast<uint32_t>(std::min<std::uint64_t>(*size, std::numeric_limits<uint32_t>::max()));
}

int16_t CheckDTime() { return check_time(download_queue()); }
int16_t CheckRTime() { return check_time(restore_queue()); }

void TimeEst() { od_printf("@\x0E\n\rEstimated Transfer Time@\x0F %03d@\x0E Mins  ", DownLoadTime); }

void DenyDown() {
  od_clear_keybuffer();
  od_printf("@\x0C\n\r\n\r Sorry, Down Load Would Exceed Your Time Limit!");
  od_printf("@\x0A\n\r\n\r Edit The Down Load Que If More Than 1 File Qued");
  wait_key("@\x0F\n\r\n\r Any Key To Continue [@\x0A\xFE@\x0F]");
}

void LocalLogOn() {
  od_printf("@\x0E\n\r\n\r Zero Baud Would Be A Little Slow Don't You Think?");
  od_printf("@\x0E\n\r File Transfers Are Not Available With Local Log On!");
  wait_key("@\x0F\n\r Any Key To Continue [@\x0C\xFE@\x0F]");
}
