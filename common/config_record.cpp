/*
 * Moves the configuration record between memory and disk and supplies its defaults. Reading checks
 * the file's type and size, fills a temporary record, puts its numbers in host order and only then
 * copies it to the caller. Writing swaps a copy and hands its raw bytes to the replace-file
 * helper. Both report through velk_result, whose message() turns the status into a sentence. Text
 * fields come back as stored, so ending them with end_text_fields is a separate step.
 */
#include "config_record.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos_path.h"
#include "host_write.h"

bool flag_on(const char* flag) {
  return (flag[0] == 'Y' || flag[0] == 'y') && flag[1] == '\0';
}

namespace {

// The field's shape picks the overload: per-area arrays come here, single fields go to the one
// below. The width is deduced from the declaration, so a 40-byte field is ended at index 39.
template <std::size_t Areas, std::size_t Width>
void end_texts(char (&fields)[Areas][Width]) {
  for (auto& field : fields) field[Width - 1] = '\0';
}
template <std::size_t Width>
void end_texts(char (&field)[Width]) {
  field[Width - 1] = '\0';
}

}  // namespace

void end_text_fields(config_record& rec) {
  end_texts(rec.area_name);
  end_texts(rec.area_path);
  end_texts(rec.odd_bbs);
  end_texts(rec.tape_path);
  end_texts(rec.rest_path);
  end_texts(rec.file_bbs);
  end_texts(rec.write_bbs);
  end_texts(rec.uploads);
  end_texts(rec.tape_dir);
  end_texts(rec.use_dsz);
  end_texts(rec.write_log);
  end_texts(rec.log_path);
  end_texts(rec.log_name);
  end_texts(rec.RestTime);
}

void set_area_defaults(config_record& rec, int i) {
  set_text(rec.area_name[i], "AREA NOT IN USE");
  set_text(rec.area_path[i], "C:\\ASSORTED\\FILELIST\\");
  set_text(rec.odd_bbs[i], "FILES.BBS");
  rec.volumn_number[i] = 0;
  set_text(rec.tape_path[i], "C:\\FILES\\ONTAPE\\");
  set_text(rec.rest_path[i], "C:\\FILES\\RESTORED\\");
  set_text(rec.file_bbs[i], "N");
  set_text(rec.write_bbs[i], "FILES.BBS");
  set_text(rec.uploads[i], "N");
  rec.area_sec[i] = 10;
}

void set_defaults(config_record& rec) {
  // set_text writes no further than the terminator, so this clearing is what gives the rest of
  // each field known bytes before the record is saved whole.
  std::memset(&rec, 0, sizeof rec);
  for (int i = 0; i < kAreaCount; ++i) set_area_defaults(rec, i);
  set_text(rec.tape_dir, "C:\\TAPE\\");
  set_text(rec.use_dsz, "Y");
  set_text(rec.write_log, "Y");
  set_text(rec.log_path, "C:\\VAVADAD\\");
  set_text(rec.log_name, "VELK1.LOG");
  set_text(rec.RestTime, "Y");
  rec.ROn = 600;
  rec.ROff = 2200;
}

namespace {

// The file is little-endian; on a big-endian host every number is swapped on the way.
void swap_numbers(config_record& rec) {
  // Swapping twice restores the value, so the same function serves reading and writing. On a
  // big-endian host 600 (0x0258) becomes 0x5802 and back.
  if constexpr (std::endian::native == std::endian::little) return;
  auto swap16 = [](auto& v) {
    // Going through unsigned keeps a negative number's sign bits out of the right shift.
    auto u = static_cast<uint16_t>(v);
    v = static_cast<std::remove_reference_t<decltype(v)>>(static_cast<uint16_t>((u >> 8) | (u << 8)));
  };
  for (int i = 0; i < kAreaCount; ++i) {
    swap16(rec.volumn_number[i]);
    swap16(rec.area_sec[i]);
  }
  swap16(rec.ROn);
  swap16(rec.ROff);
}

velk_result failure(velk_status status, const std::string& path, int err) {
  velk_result r;
  r.status = status;
  r.path = path;
  r.reason = std::strerror(err);
  return r;
}

}  // namespace

std::string velk_result::message() const {
  switch (status) {
    case velk_status::ok:
      return path + ": read";
    case velk_status::missing:
      return path + " was not found (" + reason + "). Run velkcfg in this folder to create it.";
    case velk_status::wrong_size:
      return path + " is damaged: it holds " + std::to_string(size) + " bytes, not " +
             std::to_string(kConfigRecordSize) +
             ". Restore it from a backup, or remove it and run velkcfg to create a new one.";
    case velk_status::io_error:
      // A failed save says for itself which file it was and what to do.
      if (!advice.empty()) return reason + "; " + advice + ".";
      return path + " could not be read (" + reason + "). Check that this user may read it.";
  }
  return path;
}

std::string velk_file_path() { return dos::host_path(kVelkFileName); }

velk_result read_velk_file(config_record& rec, const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure(errno == ENOENT ? velk_status::missing : velk_status::io_error, path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Kept before close, which may change errno.
    int err = errno;
    ::close(fd);
    return failure(velk_status::io_error, path, err);
  }
  // Opening a folder read-only can succeed, so the type is tested as well as the size. A regular
  // file of 30107 bytes gives wrong_size; a folder gives io_error whatever its size.
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != kConfigRecordSize) {
    ::close(fd);
    velk_result r;
    r.status = S_ISREG(st.st_mode) ? velk_status::wrong_size : velk_status::io_error;
    r.path = path;
    r.size = static_cast<std::uint64_t>(st.st_size);
    r.reason = "it is a folder or a device, not a file";
    return r;
  }
  // Filled apart from rec, so a read that fails halfway leaves the caller's record untouched.
  config_record tmp;
  auto p = reinterpret_cast<char*>(&tmp);
  std::size_t got = 0;
  while (got < sizeof tmp) {
    ssize_t n = ::read(fd, p + got, sizeof tmp - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Zero bytes here means the file ended before the size fstat gave, and read sets no errno
      // for that, so EIO stands in.
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      return failure(velk_status::io_error, path, err);
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  swap_numbers(tmp);
  rec = tmp;
  velk_result r;
  r.path = path;
  r.size = kConfigRecordSize;
  return r;
}

velk_result write_velk_file(const config_record& rec, const std::string& path) {
  // The swap works in place, so it is done on a copy and the caller's record stays in host order.
  config_record disk = rec;
  swap_numbers(disk);
  host::save_report saved =
      host::replace_file(path, std::string_view(reinterpret_cast<const char*>(&disk), sizeof disk));
  velk_result r;
  r.path = path;
  if (!saved.ok()) {
    r.status = velk_status::io_error;
    r.reason = saved.reason;
    r.advice = saved.advice;
    return r;
  }
  r.size = kConfigRecordSize;
  return r;
}

velk_result read_or_create_velk_file(config_record& rec, const std::string& path) {
  velk_result r = read_velk_file(rec, path);
  // Only a missing file is replaced by defaults; a damaged or unreadable one is reported and left
  // alone. If the save then fails, rec already holds the defaults although the result is an error.
  if (r.status != velk_status::missing) return r;
  set_defaults(rec);
  return write_velk_file(rec, path);
}
