/*
 * Holds the part of an upload that was cut short, as two files in one folder: "part" with the
 * bytes and "offer" with a text record of what was offered. The constructor clears aged keeps,
 * claims the folder and loads the record, giving way when it belongs to another owner. From then
 * on kept_ mirrors the record: resumes() compares a new offer with it, place() moves the part out,
 * and keep() stores a new one. Files in the folder are removed or replaced only while the claim is
 * held.
 */
#include "upload_keep.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "caller_key.h"
#include "host_file.h"
#include "host_printable.h"
#include "host_write.h"

namespace dsz {

namespace {

constexpr const char* kMagic = "VELK-UPLOAD-KEPT 2";

std::string record_text(const zmodem_offer& o, const std::string& owner) {
  std::string t = std::string(kMagic) + "\n";
  t += "for=" + owner + "\n";  // a caller_tag: one line
  std::string name;
  // An offered name "a\nsize=9" is stored as "a_size=9", so it cannot add a field. Without the
  // unsigned cast, bytes from 0x80 up would count as below 0x20 where char is signed.
  for (char c : o.name) name += (static_cast<unsigned char>(c) < 0x20) ? '_' : c;  // one line
  t += "name=" + name + "\n";
  if (o.size) t += "size=" + std::to_string(*o.size) + "\n";
  if (o.mtime) t += "mtime=" + std::to_string(*o.mtime) + "\n";
  t += "conversion=" + std::to_string(o.conversion) + "\n";
  return t;
}

template <typename T>
std::optional<T> number(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "12x" stops at the x and gives nullopt, as does an empty
  // value.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// owner is filled in even when the size is missing and nullopt comes back, so the constructor can
// still tell whose record it is.
std::optional<zmodem_offer> parse_record(std::string_view text, std::string& owner) {
  if (text.substr(0, std::strlen(kMagic) + 1) != std::string(kMagic) + "\n") return std::nullopt;
  zmodem_offer o;
  text.remove_prefix(std::strlen(kMagic) + 1);
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // Split at the first '=' only: "name=a=b" gives the name "a=b".
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "for") owner = std::string(value);
    else if (key == "name") o.name = std::string(value);
    else if (key == "size") o.size = number<uint64_t>(value);
    else if (key == "mtime") o.mtime = number<int64_t>(value);
    else if (key == "conversion") o.conversion = number<unsigned>(value).value_or(0);
  }
  if (!o.size) return std::nullopt;  // a part of no known length cannot be resumed
  return o;
}

// Expects no trailing slash: "/k/x" gives "/k", but "/k/x/" would give "/k/x". The constructor
// strips them first.
std::string parent_of(const std::string& folder) {
  std::string parent = std::filesystem::path(folder).parent_path().string();
  return parent.empty() ? "." : parent;
}

long long regular_size(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

}  // namespace

bool move_file(const std::string& from, const std::string& to, std::string& why) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  // Only a move between file systems falls through to the copy; any other error leaves both paths
  // alone.
  if (errno != EXDEV) {
    why = std::strerror(errno);
    return false;
  }
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    // The message is taken before the next remove, which overwrites ec.
    why = ec.message();
    std::filesystem::remove(to, ec);
    return false;
  }
  std::filesystem::remove(from, ec);
  return true;
}

upload_keep::upload_keep(std::string folder, std::string owner, double hours)
    : folder_(std::move(folder)), owner_(std::move(owner)) {
  // Written as a negation so that a NaN is refused too.
  if (folder_.empty() || !(hours > 0)) return;
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
  on_ = true;
  // Nothing is made until something is kept: a call whose uploads go whole leaves no trace.
  host::sweep_aged(parent_of(folder_), is_caller_key, host::temporary_kind::folder, hours * 3600);
  // With no folder yet this returns with on_ still true and no problem noted, so keep() can make
  // the folder later.
  if (!claim()) return;
  host::whole_file record = host::read_file(folder_ + "/offer", true);
  std::string kept_for;
  if (record.ok()) kept_ = parse_record(record.bytes, kept_for);
  if (record.ok() && kept_for != owner_) {
    // Another caller's or file's under the same key: neither resumed nor replaced.
    kept_.reset();
    // With the claim let go, drop() and the destructor leave the other owner's folder untouched.
    claim_.release();
    on_ = false;
    problem_ = "the keep " + folder_ + " holds the cut upload of another caller or file: it is left as it is, and " +
               "nothing of this transfer is kept";
    return;
  }
  long long part = regular_size(folder_ + "/part");
  // For a size of 1000, a part of 1 to 1000 bytes stays; a missing (-1), empty or 1001-byte one is
  // dropped. Testing part <= 0 first keeps -1 from becoming a huge unsigned number.
  if (kept_ && (part <= 0 || static_cast<uint64_t>(part) > *kept_->size)) drop();
}

// Takes this keep's claim, making its folder first when make is set; false when there is
// none to take (no folder, or another dsz holds it: then keeping is off, and said so).
bool upload_keep::claim(bool make) {
  if (claim_.held()) return true;
  if (make) {
    std::string parent = parent_of(folder_);
    if ((::mkdir(parent.c_str(), 0777) != 0 && errno != EEXIST) || (::mkdir(folder_.c_str(), 0777) != 0 && errno != EEXIST)) {
      problem_ = std::string("the keep folder ") + folder_ + " cannot be made: " + std::strerror(errno);
      return false;
    }
  }
  int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno != ENOENT) problem_ = folder_ + " cannot be opened: " + std::strerror(errno);
    return false;
  }
  int e = claim_.take(fd);
  ::close(fd);
  if (e != 0) {
    on_ = false;
    problem_ = "uploads cut short cannot be kept in " + folder_ + ": " +
               (e == EWOULDBLOCK ? std::string("another transfer of this caller's file is using it") : std::strerror(e));
    return false;
  }
  return true;
}

upload_keep::~upload_keep() {
  if (claim_.held()) ::rmdir(folder_.c_str());  // only when nothing is kept in it
}

// Sizes must be known and equal; times count only when both sides have one. The name is not
// compared.
bool upload_keep::resumes(const zmodem_offer& offer) const {
  if (!on_ || !kept_ || !offer.size || *offer.size != *kept_->size) return false;
  return !offer.mtime || !kept_->mtime || *offer.mtime == *kept_->mtime;
}

bool upload_keep::place(const std::string& target, std::string& why) {
  bool moved = move_file(folder_ + "/part", target, why);
  drop();  // whatever came of it, the part is the receive folder's now, or gone
  return moved;
}

void upload_keep::drop() {
  if (!claim_.held()) return;
  ::unlink((folder_ + "/part").c_str());
  ::unlink((folder_ + "/offer").c_str());
  kept_.reset();
}

bool upload_keep::keep(const std::string& data, const zmodem_offer& offer, std::string& why) {
  if (!on_ || !offer.size) {
    why = !on_ ? "keeping is off" : "the sender gave no length";
    return false;
  }
  if (!claim(true)) {
    why = problem_;
    return false;
  }
  // The old record goes before the new part arrives, so it never describes the wrong bytes.
  drop();
  if (!move_file(data, folder_ + "/part", why)) return false;
  host::save_report saved = host::replace_file(folder_ + "/offer", record_text(offer, owner_), 0600);
  if (!saved.ok()) {
    why = saved.message();
    ::unlink((folder_ + "/part").c_str());
    return false;
  }
  kept_ = offer;
  return true;
}

}  // namespace dsz
