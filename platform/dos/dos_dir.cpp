#include "dos_dir.h"

#include <algorithm>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <time.h>

#include "dos_path.h"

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
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return;
  prefix_ = folder;
  if (prefix_.back() != '/') prefix_ += '/';
  struct stat st {};
  if (::fstat(::dirfd(d), &st) == 0 && ::clock_gettime(CLOCK_REALTIME, &scan_start_) == 0) {
    scanned_ = true;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    mtime_ = st.st_mtim;
    ctime_ = st.st_ctim;
  }
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    // Folders and devices are never files; links and unknown types are settled at look-up.
    if (e->d_type != DT_REG && e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;
    std::string_view name(e->d_name);
    entries_.push_back({static_cast<std::uint32_t>(names_.size()), upper_hash(name),
                        static_cast<std::uint8_t>(name.size()), e->d_type == DT_REG});
    names_.append(name);
  }
  ::closedir(d);
  if (entries_.empty()) return;
  // Open addressing with at least twice the slots of the entries keeps the probes short.
  std::size_t size = 16;
  while (size < 2 * entries_.size()) size *= 2;
  slots_.assign(size, 0);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const entry& e = entries_[i];
    for (std::size_t s = e.hash & (size - 1);; s = (s + 1) & (size - 1)) {
      if (slots_[s] == 0) {
        slots_[s] = static_cast<std::uint32_t>(i + 1);
        ++files_;
        break;
      }
      const entry& held = entries_[slots_[s] - 1];
      if (held.hash == e.hash && same_upper(name_of(held), name_of(e))) {
        // Sorted order decides between names that differ only in case, as host_path does.
        if (name_of(e) < name_of(held)) slots_[s] = static_cast<std::uint32_t>(i + 1);
        break;
      }
    }
  }
}

const dir_index::entry* dir_index::lookup(std::string_view name) const {
  if (slots_.empty()) return nullptr;
  std::uint32_t hash = upper_hash(name);
  std::size_t mask = slots_.size() - 1;
  for (std::size_t s = hash & mask; slots_[s] != 0; s = (s + 1) & mask) {
    const entry& e = entries_[slots_[s] - 1];
    if (e.hash == hash && same_upper(name_of(e), name)) return &e;
  }
  return nullptr;
}

bool dir_index::contains(std::string_view name) const {
  const entry* e = lookup(name);
  if (e == nullptr) return false;
  return e->regular || regular_size(prefix_ + std::string(name_of(*e))).has_value();
}

std::optional<std::uint64_t> dir_index::find(std::string_view name) const {
  const entry* e = lookup(name);
  if (e == nullptr) return std::nullopt;
  return regular_size(prefix_ + std::string(name_of(*e)));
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
