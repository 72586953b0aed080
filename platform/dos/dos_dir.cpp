#include "dos_dir.h"

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <time.h>

#include "dos_path.h"
#include "host_folder.h"

namespace dos {

namespace {

unsigned char upper(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }

bool same_upper(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper(static_cast<unsigned char>(a[i])) != upper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// FNV-1a over the name in upper case.
std::uint32_t upper_hash(std::string_view name) {
  std::uint32_t h = 2166136261u;
  for (char c : name) h = (h ^ upper(static_cast<unsigned char>(c))) * 16777619u;
  return h;
}

// A folder's size taken as what its names need at most (beyond this the block grows as it fills).
constexpr std::size_t kMostReserved = 64u << 20;

// The coarsest timestamp a Linux file system keeps (FAT's two seconds), in nanoseconds.
constexpr std::int64_t kTimeGrain = 2'000'000'000;

std::int64_t nanoseconds(timespec t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }
bool same_time(timespec a, timespec b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

std::optional<std::uint64_t> regular_size(const std::string& host) {
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

std::optional<std::uint64_t> find_file(std::string_view path) {
  std::string host = host_path(path);
  std::size_t slash = host.rfind('/');
  std::string_view name = slash == std::string::npos ? std::string_view(host) : std::string_view(host).substr(slash + 1);
  if (name.empty() || name[0] == '.') return std::nullopt;
  return regular_size(host);
}

dir_index::dir_index(std::string_view dos_folder) {
  // host_path never gives an empty path ("." for none).
  std::string folder = host_path(dos_folder);
  host::folder_reader d(folder);
  if (!d.is_open()) return;
  prefix_ = folder;
  if (prefix_.back() != '/') prefix_ += '/';
  struct stat st {};
  if (::fstat(d.fd(), &st) == 0 && ::clock_gettime(CLOCK_REALTIME, &scan_start_) == 0) {
    scanned_ = true;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    mtime_ = st.st_mtim;
    ctime_ = st.st_ctim;
    // On the usual file systems a folder's size is at least what its names take as records,
    // so the block is reserved once; what is never written costs no memory.
    names_.reserve(std::min<std::size_t>(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)), kMostReserved));
  }
  std::size_t count = 0;
  while (const dirent* e = d.next()) {
    if (e->d_name[0] == '.') continue;
    // Folders and devices are never files; links and unknown types are settled at look-up.
    if (e->d_type != DT_REG && e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;
    std::string_view name(e->d_name);
    if (name.size() > 255) continue;  // longer than any Linux file system allows
    names_ += static_cast<char>(name.size());
    names_ += e->d_type == DT_REG ? '\1' : '\0';
    names_.append(name);
    ++count;
  }
  if (count == 0) return;
  // At least twice the slots of the names keeps the probes short.
  std::size_t size = 16;
  while (size < 2 * count) size *= 2;
  slots_.assign(size, slot{0, 0});
  for (std::size_t at = 0; at < names_.size(); at += 2 + static_cast<unsigned char>(names_[at])) {
    std::string_view name = record_at(at).name;
    std::uint32_t hash = upper_hash(name);
    for (std::size_t s = hash & (size - 1);; s = (s + 1) & (size - 1)) {
      slot& here = slots_[s];
      if (here.at == 0) {
        here = {hash, static_cast<std::uint32_t>(at + 1)};
        ++files_;
        break;
      }
      std::string_view held = record_at(here.at - 1).name;
      if (here.hash == hash && same_upper(held, name)) {
        // Sorted order decides between names that differ only in case, as host_path does.
        if (name < held) here.at = static_cast<std::uint32_t>(at + 1);
        break;
      }
    }
  }
}

std::optional<dir_index::record> dir_index::lookup(std::string_view name) const {
  if (slots_.empty()) return std::nullopt;
  std::uint32_t hash = upper_hash(name);
  std::size_t mask = slots_.size() - 1;
  for (std::size_t s = hash & mask; slots_[s].at != 0; s = (s + 1) & mask) {
    if (slots_[s].hash != hash) continue;
    record r = record_at(slots_[s].at - 1);
    if (same_upper(r.name, name)) return r;
  }
  return std::nullopt;
}

bool dir_index::contains(std::string_view name) const {
  std::optional<record> r = lookup(name);
  if (!r) return false;
  return r->regular || regular_size(prefix_ + std::string(r->name)).has_value();
}

std::optional<std::uint64_t> dir_index::find(std::string_view name) const {
  std::optional<record> r = lookup(name);
  if (!r) return std::nullopt;
  return regular_size(prefix_ + std::string(r->name));
}

bool dir_index::unchanged() const {
  if (!scanned_) return false;
  struct stat st {};
  if (::stat(prefix_.c_str(), &st) != 0) return false;
  if (st.st_dev != dev_ || st.st_ino != ino_ || !same_time(st.st_mtim, mtime_) || !same_time(st.st_ctim, ctime_))
    return false;
  std::int64_t newest = std::max(nanoseconds(mtime_), nanoseconds(ctime_));
  return nanoseconds(scan_start_) - newest > kTimeGrain;
}

}  // namespace dos
