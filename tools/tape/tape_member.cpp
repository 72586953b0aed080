/*
 * Restores one archive member through libarchive, which is fed either by callbacks over an image
 * file's descriptor or by plain reads of a drive. SOURCE and the stored names are both split into
 * components and compared part by part, so separators, empty parts and "." make no difference.
 * restore_member walks the headers in stored order, and the first name that matches decides the
 * outcome: a plain file goes block by block into a member_output, anything else is refused. The
 * callbacks share one image_source, whose offset is the only read position and whose block size
 * grows once the member is found.
 */
#include "tape_member.h"

#include "dos_path.h"
#include "dos_write.h"
#include "tape_error.h"
#include "tape_output.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tape {

namespace {

// The parts are views into path, so the caller's text must outlive them. ".." is kept for the
// callers to refuse: "/a//./b\..\c" gives a, b, "..", c.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") parts.push_back(part);
    i = j + 1;
  }
  return parts;
}

// Takes off one ASCII letter and its colon, so "C:GAME" becomes "GAME". The letter itself is lost,
// and a SOURCE on D: can therefore still lie under a root on C:.
std::string_view without_drive(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
    path.remove_prefix(2);
  return path;
}

// Null means a plain file that may be restored. The hard link test comes first because such an
// entry can also carry the type of a plain file, while its data lies with another name.
const char* kind_of(archive_entry* entry) {
  if (archive_entry_hardlink(entry) != nullptr) return "a hard link";
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG: return nullptr;
    case AE_IFLNK: return "a symbolic link";
    case AE_IFDIR: return "a folder";
    case AE_IFCHR:
    case AE_IFBLK: return "a device";
    case AE_IFIFO: return "a FIFO";
    default: return "not a plain file";
  }
}

std::int64_t write_member(archive* a, archive_entry* entry, const medium& from, const destination& to) {
  member_output out(to);
  while (true) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int rc = archive_read_data_block(a, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) break;
    // libarchive's codes fall as they get worse, so a warning still lets the copy go on and only a
    // failure below it throws, before put_in_place is reached.
    if (rc < ARCHIVE_WARN)
      throw error(status::device, from.name + " could not be read: " + archive_error_string(a));
    out.write(static_cast<const char*>(block), size, offset);
  }
  // Stays empty when the archive stores no time, so that finish is not handed 1970 as if it were
  // real.
  std::optional<timespec> mtime;
  if (archive_entry_mtime_is_set(entry)) mtime = timespec{archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
  // A sparse member may end in a hole that no block covers.
  std::int64_t end = out.finish(archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0, mtime);
  out.put_in_place();
  return end;
}

// libarchive's source for an image file. While it looks for the member it mostly wants a
// header and then skips the data after it, so reads are small and a skip only moves the
// offset (pread needs no seek); once the member is found, its data comes in large reads.
constexpr std::size_t kScanBlock = 4096;
// Also the size of image_source's buffer, so block may be raised to this value but never beyond
// it.
constexpr std::size_t kCopyBlock = 256 * 1024;

struct image_source {
  int fd;
  std::int64_t size = 0;        // the file's length when opened
  std::int64_t offset = 0;
  std::size_t block = kScanBlock;
  std::unique_ptr<char[]> buffer{new char[kCopyBlock]};  // left uninitialised: only what is read is touched
};

la_ssize_t image_read(archive* a, void* data, const void** block) {
  auto* src = static_cast<image_source*>(data);
  while (true) {
    // pread leaves the descriptor's own position alone, so offset must be advanced by hand below.
    // A return of 0 tells libarchive the input has ended.
    ssize_t n = ::pread(src->fd, src->buffer.get(), src->block, src->offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) archive_set_error(a, errno, "read: %s", std::strerror(errno));
    if (n > 0) src->offset += n;
    *block = src->buffer.get();
    return n;
  }
}

// With a size of 10000 and offset at 9000, a request for 4096 skips 1000; libarchive then reads
// for the rest and meets the end. The lower bound of 0 covers an offset that a seek left beyond
// the size.
la_int64_t image_skip(archive*, void* data, la_int64_t request) {
  auto* src = static_cast<image_source*>(data);
  // Never past the end, so a cut-off archive is reported as such.
  la_int64_t skipped = std::max<la_int64_t>(0, std::min<la_int64_t>(request, src->size - src->offset));
  src->offset += skipped;
  return skipped;
}

// Formats with their directory at the end need this. A position past the end is accepted, and the
// next read there returns 0.
la_int64_t image_seek(archive* a, void* data, la_int64_t offset, int whence) {
  auto* src = static_cast<image_source*>(data);
  la_int64_t at = whence == SEEK_SET ? offset : whence == SEEK_CUR ? src->offset + offset : src->size + offset;
  if (at < 0) {
    archive_set_error(a, EINVAL, "seek before the start");
    return ARCHIVE_FATAL;
  }
  src->offset = at;
  return at;
}

struct reader {
  archive* a = archive_read_new();
  ~reader() { archive_read_free(a); }
};

}  // namespace

// With root "C:\BACKUP", the SOURCE "c:\backup\files\a.zip" gives "files/a.zip": the root is
// matched by dos::same_name and the rest keeps its spelling.
std::string wanted_member(std::string_view source, std::string_view root) {
  auto path = components(without_drive(source));
  for (auto part : path)
    if (part == "..") throw error(status::usage, "SOURCE " + std::string(source) + " contains \"..\": name the file itself");
  auto base = components(without_drive(root));
  // Strictly shorter, so a SOURCE equal to root keeps its whole path instead of becoming empty. If
  // any part of root differs, nothing is dropped.
  bool under_root = base.size() < path.size();
  for (std::size_t i = 0; under_root && i < base.size(); ++i) under_root = dos::same_name(base[i], path[i]);
  std::string wanted;
  for (std::size_t i = under_root ? base.size() : 0; i < path.size(); ++i) wanted += (wanted.empty() ? "" : "/") + std::string(path[i]);
  if (wanted.empty()) throw error(status::usage, "SOURCE \"" + std::string(source) + "\" names no file");
  return wanted;
}

std::string fold_member_name(std::string_view name) {
  std::string folded;
  for (auto part : components(name)) {
    if (part == "..") return {};
    if (!folded.empty()) folded += '/';
    // toupper is undefined for negative values, which bytes above 127 would be where char is
    // signed.
    for (char c : part) folded += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return folded;
}

bool member_matches(std::string_view member_name, std::string_view wanted) {
  auto have = components(member_name);
  auto want = components(wanted);
  if (have.size() != want.size()) return false;
  for (std::size_t i = 0; i < have.size(); ++i)
    if (have[i] == ".." || !dos::same_name(have[i], want[i])) return false;
  return true;
}

std::int64_t restore_member(const medium& from, std::string_view wanted, const destination& to) {
  reader r;
  archive_read_support_filter_all(r.a);
  archive_read_support_format_all(r.a);
  image_source image{from.fd};
  int rc;
  if (from.seekable) {
    struct stat st {};
    // If fstat fails the size stays 0, every skip then moves nothing, and libarchive reads through
    // the data instead.
    if (::fstat(from.fd, &st) == 0) image.size = st.st_size;
    archive_read_set_read_callback(r.a, image_read);
    archive_read_set_skip_callback(r.a, image_skip);
    archive_read_set_seek_callback(r.a, image_seek);
    archive_read_set_callback_data(r.a, &image);
    rc = archive_read_open1(r.a);
  } else {
    rc = archive_read_open_fd(r.a, from.fd, from.block_size);
  }
  if (rc != ARCHIVE_OK) throw error(status::device, from.name + " holds no archive TAPE can read: " + archive_error_string(r.a));
  // A compressed image must be decompressed all the way to the member: nothing to skip.
  if (archive_filter_count(r.a) > 1) image.block = kCopyBlock;

  archive_entry* entry = nullptr;
  while ((rc = archive_read_next_header(r.a, &entry)) != ARCHIVE_EOF) {
    if (rc < ARCHIVE_WARN) throw error(status::device, from.name + " could not be read: " + archive_error_string(r.a));
    const char* name = archive_entry_pathname(entry);
    // An entry whose name libarchive cannot supply is passed over like one that does not match.
    if (name == nullptr || !member_matches(name, wanted)) continue;
    if (const char* kind = kind_of(entry))
      throw error(status::not_regular, std::string(name) + " on " + from.name + " is " + kind + ": only files are restored");
    image.block = kCopyBlock;
    return write_member(r.a, entry, from, to);
  }
  // Reached only at the archive's end, since read failures have already thrown.
  throw error(status::not_found, std::string(wanted) + " is not on " + from.name + ": check SOURCE and /V=");
}

}  // namespace tape
