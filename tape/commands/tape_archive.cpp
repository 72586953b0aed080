#include "tape_archive.h"

#include "batch_lock.h"
#include "catalogue.h"
#include "checksum.h"
#include "config_record.h"
#include "host_in_use.h"
#include "dos_name.h"
#include "dos_path.h"
#include "host_printable.h"
#include "dos_text.h"
#include "host_write.h"
#include "listing_edit.h"
#include "listing_rules.h"
#include "part_writer.h"
#include "tape_access.h"
#include "tape_device.h"
#include "tape_error.h"
#include "tape_list.h"
#include "tape_member.h"
#include "tape_progress.h"
#include "tape_say.h"
#include "tape_volume.h"
#include "test_point.h"
#include "volume_index.h"
#include "volume_open.h"
#include "volume_source.h"
#include "volume_table.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace tape {

namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// --- the area -----------------------------------------------------------------------------

// What ARCHIVE takes from an area of DORIZAVU.DAT, with the names velkcfg shows.
struct area_paths {
  int number = 0;
  std::string title;           // File Area Name
  std::int16_t volume = 0;     // Tape Volumn Number
  std::string tape_path;       // Tape Path To Files: the part's root=
  std::string rest_dos;        // Restore Files To Path
  std::string rest_host;
  std::string disk_dos;        // Restore Files To Path + File Name To Update
  std::string disk_listing;    // its host path
  std::string tape_dos;        // Path To FILES.BBS + Name Of FILES.BBS
  std::string tape_listing;    // its host path
  std::string name() const { return "area " + std::to_string(number) + " (" + title + ")"; }
};

std::string trimmed(const char* field) {
  std::string s(field);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The same file, by what the disk says when both are there, else by name.
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return dos::same_name(a, b);
}

area_paths load_area(int n) {
  config_record rec = door_config("ARCHIVE");
  const std::string file = velk_file_path();
  int i = n - 1;
  area_paths a;
  a.number = n;
  a.title = trimmed(rec.area_name[i]);
  if (a.title == "AREA NOT IN USE" || a.title.empty())
    throw error(status::usage, "area " + std::to_string(n) + " of " + file + " is not in use: give the number velkcfg shows");
  a.volume = rec.volumn_number[i];
  a.tape_path = rec.tape_path[i];
  a.rest_dos = rec.rest_path[i];
  a.disk_dos = std::string(rec.rest_path[i]) + rec.write_bbs[i];
  a.tape_dos = std::string(rec.area_path[i]) + rec.odd_bbs[i];
  // A drive that maps nowhere, or somewhere else than the door's, is named before any
  // folder on it: the fix is the mapping, not the area.
  for (const auto& [path, field] : {std::pair{a.rest_dos, "Restore Files To Path"}, std::pair{a.tape_dos, "Path To FILES.BBS"}})
    if (std::string trouble = dos::drive_trouble(path); !trouble.empty())
      throw error(status::usage, a.name() + ": its " + field + " " + path + " is on a drive that names no folder: " + trouble);
  a.rest_host = dos::host_path(a.rest_dos);
  a.disk_listing = dos::host_path(a.disk_dos);
  a.tape_listing = dos::host_path(a.tape_dos);
  struct stat st {};
  if (::stat(a.rest_host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw error(status::usage, a.name() + ": its Restore Files To Path " + a.rest_dos + " (" + a.rest_host +
                                   ") is no folder: fix it in velkcfg");
  // The moved files' lines would be taken out of the listing they were just put in.
  if (same_file(a.tape_listing, a.disk_listing))
    throw error(status::usage, a.name() + ": its tape listing (Path To FILES.BBS, Name Of FILES.BBS) and its disk listing "
                                          "(Restore Files To Path, File Name To Update) are the same file, " + a.tape_listing +
                                          ": give each its own in velkcfg; nothing was done");
  return a;
}

// --- the files ----------------------------------------------------------------------------

struct moved_file {
  std::string host;     // in the restore folder
  std::string name;     // as it stands there, and as its member is named
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t came_ns = 0;  // when it came to the disk: its last change, or the restore that wrote it
  std::string checksum;  // as written to the part
  std::string held_by;   // a part of the volume that holds its bytes already: let go, not written
  std::string unaskable; // why a caller could not ask for it by name; empty when one can
  std::string shadowed_by;  // an earlier part holding other bytes under its name
};

std::int64_t ns_of(const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// The files of the restore folder: regular, not hidden, not the disk listing itself; each
// with why a caller could not ask for it, if so.
std::vector<moved_file> restore_folder_files(const area_paths& a) {
  std::vector<moved_file> files;
  DIR* d = ::opendir(a.rest_host.c_str());
  if (d == nullptr)
    throw error(status::usage, a.name() + ": its Restore Files To Path " + a.rest_host + " cannot be read: " +
                                   std::strerror(errno));
  std::string listing = upper(a.disk_listing.substr(a.disk_listing.rfind('/') + 1));
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.empty() || name[0] == '.' || upper(name) == listing) continue;
    std::string host = a.rest_host + "/" + name;
    struct stat st {};
    if (::lstat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A restore gives a file the tape's date: its change time says when it came.
    std::int64_t came = std::max(ns_of(st.st_mtim), ns_of(st.st_ctim));
    files.push_back({host, name, st.st_size, ns_of(st.st_mtim), came, {}, {}, dos::dos_name_fault(name), {}});
  }
  ::closedir(d);
  std::sort(files.begin(), files.end(), [](const moved_file& x, const moved_file& y) { return x.name < y.name; });
  return files;
}

std::vector<std::string> names_in(const std::string& list_file) {
  std::string text = read_listing(list_file, "/LIST=");
  if (text.empty()) throw error(status::usage, "the list " + list_file + " (/LIST=) is empty or missing: name one file a line");
  std::vector<std::string> names;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    std::size_t lead = line.find_first_not_of(" \t");
    if (lead != std::string::npos && line[lead] != '#') names.push_back(line.substr(lead));
  }
  return names;
}

// DOS has one name for two files that differ only in case: a restore of either gives one
// of them, so neither may go to tape while the other is there.
void refuse_case_twins(const area_paths& a, const std::vector<moved_file>& all, const std::vector<moved_file>& chosen) {
  std::string twins;
  for (const auto& f : chosen)
    for (const auto& g : all)
      if (g.name != f.name && dos::same_name(g.name, f.name) && twins.find(host::printable(g.name) + " and ") == std::string::npos)
        twins += (twins.empty() ? "" : "; ") + host::printable(f.name) + " and " + host::printable(g.name);
  if (!twins.empty())
    throw error(status::usage, a.name() + ": " + twins + " in its Restore Files To Path " + a.rest_dos +
                                   " differ only in case, and DOS has one name for both: rename or remove one, then run "
                                   "ARCHIVE again; nothing was moved");
}

std::vector<moved_file> choose(const command_line& args, const area_paths& a) {
  std::vector<moved_file> all = restore_folder_files(a), chosen;
  // Only files a caller can ask for by name go; the others stay, each named with why.
  auto askable = [&](const moved_file& f) {
    if (f.unaskable.empty()) return true;
    say(stdout, "%s stays on disk: %s, so a caller could not ask for it from tape", f.name.c_str(), f.unaskable.c_str());
    return false;
  };
  if (args.days >= 0) {
    std::int64_t before = (static_cast<std::int64_t>(std::time(nullptr)) - std::int64_t{args.days} * 86400) * 1000000000;
    for (auto& f : all)
      if (f.came_ns < before && askable(f)) chosen.push_back(f);
  } else if (args.free_bytes >= 0) {
    std::stable_sort(all.begin(), all.end(), [](const moved_file& x, const moved_file& y) { return x.size > y.size; });
    std::int64_t freed = 0;
    for (auto& f : all) {
      if (freed >= args.free_bytes) break;
      if (!askable(f)) continue;
      chosen.push_back(f);
      freed += f.size;
    }
  } else {
    std::vector<std::string> wanted = args.list_file.empty() ? args.names : names_in(args.list_file);
    std::string missing;
    const std::string listing_name = a.disk_listing.substr(a.disk_listing.rfind('/') + 1);
    for (const auto& w : wanted) {
      auto it = std::find_if(all.begin(), all.end(), [&](const moved_file& f) { return dos::same_name(f.name, w); });
      if (dos::same_name(w, listing_name))
        throw error(status::usage, a.name() + ": " + host::printable(w) + " is its disk listing (File Name To Update), "
                                              "which stays with the files on disk: it is never moved");
      if (it == all.end()) {
        missing += (missing.empty() ? "" : ", ") + host::printable(w);
      } else if (!it->unaskable.empty()) {
        throw error(status::usage, a.name() + ": " + host::printable(it->name) + " cannot go to tape: " + it->unaskable +
                                       ", so a caller could not ask for it; rename it to a DOS name first");
      } else if (std::none_of(chosen.begin(), chosen.end(), [&](const moved_file& f) { return f.name == it->name; })) {
        chosen.push_back(*it);
      }
    }
    if (!missing.empty())
      throw error(status::usage, a.name() + ": not in its Restore Files To Path " + a.rest_dos + ": " + missing +
                                     ": check the names");
  }
  refuse_case_twins(a, all, chosen);
  return chosen;
}

// Looks each file up in the volume's parts, in the table's order, as a restore reads them:
// the first part whose catalogue entry names it decides. Where its bytes are the file's
// (the catalogue's checksum, on an archive file still as indexed), the file is let go, not
// written again (held_by). Where that part holds other bytes under the name, a restore would
// give those, never the new part's: the file stays on disk (shadowed_by). A part without an
// entry cannot be checked, and is said.
void find_held(std::vector<moved_file>& files, const area_paths& a, const volume_table& table) {
  std::vector<const volume*> parts;
  try {
    parts = table.parts(a.volume);
  } catch (const error&) {
    return;  // a volume the table lacks yet: the new part is its first
  }
  std::unique_ptr<catalogue> db;
  try {
    db = catalogue::open(catalogue_path(table), false);
  } catch (const error&) {
  }
  std::vector<bool> decided(files.size(), false);
  for (const volume* v : parts) {
    auto cv = db ? db->find_volume(v->number, volume_place(*v)) : std::nullopt;
    if (!cv) {
      say(stdout, "%s has no catalogue entry: a file it holds under the name of one moved now would be restored "
          "instead of the new part's (TAPE INDEX /V=%d lets ARCHIVE check)", volume_name(*v).c_str(), v->number);
      continue;
    }
    // Only an archive file still as indexed proves its bytes; any entry shows its names.
    const bool proven = !v->archive.empty() && archive_as_indexed(*v, where_of(table, *v), *cv);
    for (std::size_t i = 0; i < files.size(); ++i) {
      moved_file& f = files[i];
      if (decided[i]) continue;
      auto m = db->find_member(cv->id, fold_member_name(wanted_member(a.tape_path + f.name, v->root)));
      if (!m) continue;
      decided[i] = true;
      std::string sum;
      std::int64_t length = 0;
      const bool same = checksum_usable(*m) && m->size == f.size && file_checksum(f.host, sum, length) &&
                        length == f.size && sum == m->checksum;
      if (same && proven) f.held_by = volume_name(*v);
      else if (!same) f.shadowed_by = volume_name(*v);
    }
  }
}

// --- the new part -------------------------------------------------------------------------

std::string quoted(const std::string& value) {
  return value.find_first_of(" \t") == std::string::npos ? value : "\"" + value + "\"";
}

// The table line that adds the part, and the part as the table will read it.
struct new_part {
  std::string line;
  volume v;
};

new_part part_from(const command_line& args, const area_paths& a, const volume_table& table) {
  if (args.to.find("root=") != std::string::npos)
    throw error(status::usage, "/TO= takes no root=: the part's root= is the area's Tape Path To Files, " + a.tape_path);
  new_part p;
  p.line = std::to_string(a.volume) + " " + args.to + " root=" + quoted(a.tape_path);
  volume_table one;
  try {
    one = parse_volume_table(p.line + "\n", table.path);
  } catch (const error& e) {
    std::string why = e.what();
    throw error(status::usage, "/TO=" + args.to + " is not a part's fields: " + why.substr(why.find(": ") + 2));
  }
  p.v = one.volumes.front();
  const std::string place = volume_place(p.v);
  auto parts = std::count_if(table.volumes.begin(), table.volumes.end(), [&](const volume& v) { return v.number == a.volume; });
  for (const auto& v : table.volumes)
    if (volume_place(v) == place)
      throw error(status::usage, "the new part is volume " + std::to_string(v.number) + " already, on " + where_of(table, v) +
                                     ": name a new archive file or tape file in /TO=");
  if (!p.v.archive.empty() && exists(p.v.archive))
    throw error(status::usage, "the new part's file " + p.v.archive + " exists already: name a new file in /TO=");
  p.v.part = static_cast<int>(parts) + 1;
  p.v.parts = p.v.part;
  return p;
}

// What the real run needs before it writes a byte, checked alike by /DRY and by the run:
// the part's name, the folders and files it writes, the volume's other parts, the room.
// Throws the refusal the run would meet; says what may go wrong without being sure.
void check_run(const new_part* p, const area_paths& a, const volume_table& table, std::int64_t bytes, std::size_t count) {
  auto refuse_write = [](status code, const std::string& what, const std::string& why) {
    throw error(code, what + " cannot be written: " + why);
  };
  if (p != nullptr && !p->v.archive.empty()) compression_for(p->v.archive);
  if (p != nullptr)
    if (std::string why = write_trouble(table.path); !why.empty())
      refuse_write(status::write_error, "the volume table " + table.path + " (which gains the part's line)", why);
  if (std::string why = write_trouble(a.tape_listing); !why.empty())
    refuse_write(status::write_error, a.name() + ": its tape listing " + a.tape_listing + " (Path To FILES.BBS, Name Of FILES.BBS)", why);
  if (std::string why = write_trouble(a.disk_listing); exists(a.disk_listing) && !why.empty())
    refuse_write(status::write_error, a.name() + ": its disk listing " + a.disk_listing + " (File Name To Update)", why);
  if (std::string why = write_trouble(a.rest_host); !why.empty())
    refuse_write(status::write_error, a.name() + ": its Restore Files To Path " + a.rest_host + ", whose moved files are removed,", why);
  if (p == nullptr) return;
  try {
    for (const volume* v : table.parts(a.volume))
      if (!v->archive.empty() && !exists(v->archive))
        throw error(status::usage, volume_name(*v) + ", on " + where_of(table, *v) +
                                       ", is not there: the new part would follow a part that is missing; put the file back, "
                                       "or fix or remove that line of the table first");
  } catch (const error& e) {
    if (e.code() != status::unknown_volume) throw;
  }
  if (p->v.archive.empty()) return;
  if (std::string why = write_trouble(p->v.archive); !why.empty())
    refuse_write(status::write_error, "the new part " + p->v.archive + " (/TO=)", why);
  struct statvfs fs {};
  if (::statvfs(folder_of(p->v.archive).c_str(), &fs) != 0) return;
  std::int64_t room = static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
  // A tar: a header and padding per file, the end blocks; compressed parts are smaller.
  std::int64_t plain = bytes + static_cast<std::int64_t>(count) * 1536 + 20480;
  if (room >= plain) return;
  std::string need = std::to_string(plain) + " bytes as a tar and the disk of " + folder_of(p->v.archive) + " has " +
                     std::to_string(room) + " free";
  if (compression_for(p->v.archive) == part_compression::none)
    throw error(status::write_error, "the new part " + p->v.archive + " cannot be written: it needs " + need +
                                         ": free room there or name another place in /TO=");
  say(stdout, "the new part %s may not fit: its files take %s; it is compressed, and the run stops with status 8 if it "
              "does not fit", p->v.archive.c_str(), need.c_str());
}

// --- the journal --------------------------------------------------------------------------

// One line a record: "area N", "part LINE", "file HOST<TAB>NAME<TAB>SIZE<TAB>MTIME" for each
// file written, "held ..." alike for each let go, then "step WHAT" as each is done. Each
// record is flushed before the step it announces.
class journal {
 public:
  explicit journal(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }
  bool exists() const { return tape::exists(path_); }
  void begin(const area_paths& a, const new_part& p, const std::vector<moved_file>& files, const std::vector<moved_file>& held) {
    std::string text = "velk-tape-archive 1\narea " + std::to_string(a.number) + "\npart " + p.line + "\n";
    for (const auto& f : files) text += record("file ", f);
    for (const auto& f : held) text += record("held ", f);
    host::save_report r = host::replace_file(path_, text);
    if (!r.ok()) throw error(status::write_error, "the journal " + path_ + " cannot be written: " + r.reason + ": " + r.advice);
    test_point("begun");
  }
  void files_written(const std::vector<moved_file>& files) {
    std::string text;
    for (const auto& f : files) text += "sum " + f.name + "\t" + hex(f.checksum) + "\n";
    append(text);
  }
  void step(const std::string& what) {
    append("step " + what + "\n");
    test_point(what);
  }
  void end() { ::unlink(path_.c_str()); }

  struct state {
    int area = 0;
    std::string part_line;
    std::vector<moved_file> files, held;
    std::set<std::string> steps;
  };
  state read() const {
    std::string text = read_listing(path_, "the ARCHIVE journal");
    state s;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("area ", 0) == 0) s.area = std::atoi(line.c_str() + 5);
      else if (line.rfind("part ", 0) == 0) s.part_line = line.substr(5);
      else if (line.rfind("step ", 0) == 0) s.steps.insert(line.substr(5));
      else if (line.rfind("file ", 0) == 0 || line.rfind("held ", 0) == 0) {
        std::istringstream fields(line.substr(5));
        moved_file f;
        std::string size, mtime;
        std::getline(fields, f.host, '\t');
        std::getline(fields, f.name, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, mtime, '\t');
        f.size = std::atoll(size.c_str());
        f.mtime_ns = std::atoll(mtime.c_str());
        (line[0] == 'f' ? s.files : s.held).push_back(f);
      }
    }
    return s;
  }

 private:
  static std::string record(const char* kind, const moved_file& f) {
    return kind + f.host + "\t" + f.name + "\t" + std::to_string(f.size) + "\t" + std::to_string(f.mtime_ns) + "\n";
  }
  void append(const std::string& text) {
    int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    bool ok = fd >= 0 && host::write_all(fd, text).ok() && ::fsync(fd) == 0;
    int e = errno;
    if (fd >= 0) ::close(fd);
    if (!ok) throw error(status::write_error, "the journal " + path_ + " cannot be written: " + std::strerror(e));
  }
  std::string path_;
};

// --- the steps ----------------------------------------------------------------------------

void say(const std::string& text) { tape::say(stdout, "%s", text.c_str()); }

// The sysop's meter for the writing of the part, when the run shows one.
progress* start_meter(const std::string& part, const std::vector<moved_file>& files) {
  progress* meter = active_progress();
  std::int64_t total = 0;
  for (const auto& f : files) total += f.size;
  if (meter) meter->start("writing " + part, {total, static_cast<std::int64_t>(files.size())}, "file", "files");
  return meter;
}

// Writes the part: an archive file that did not exist, or a tape file where the drive is
// put. A failure removes what was written of an archive file.
void write_new_part(const new_part& p, const std::string& where, std::vector<moved_file>& files) {
  std::vector<part_file> sources;
  for (const auto& f : files) sources.push_back({f.host, f.name});
  std::vector<written_member> written;
  const std::string name = volume_name(p.v);
  if (!p.v.archive.empty()) {
    part_compression c = compression_for(p.v.archive);
    descriptor fd(::open(p.v.archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (fd.get() < 0)
      throw error(status::write_error, "cannot create " + name + ": " + std::strerror(errno) +
                                           ": check /TO= and that its folder is writable");
    try {
      written = write_part({fd.get(), false, 10240, name}, sources, c, 0, start_meter(name, files));
    } catch (...) {
      ::unlink(p.v.archive.c_str());
      throw;
    }
  } else {
    device_lock lock(p.v.device, stdout);
    prepare_drive(p.v, where, stdout, position_commands(p.v));
    descriptor fd = open_device_for_writing(p.v.device, where);
    struct stat st {};
    // A tape image holds one tape file: writing it begins it anew, as on a tape.
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) ::ftruncate(fd.get(), 0);
    written = write_part({fd.get(), true, p.v.block_size, name}, sources, part_compression::none, 0, start_meter(name, files));
  }
  for (std::size_t i = 0; i < files.size() && i < written.size(); ++i) files[i].checksum = written[i].checksum;
}

void verify_part(const new_part& p, const std::string& where, catalogue& db, const std::vector<moved_file>& files) {
  std::vector<expected_member> expected;
  for (const auto& f : files) expected.push_back({f.name, f.size, f.checksum});
  index_part(p.v, where, db, std::int64_t{4} << 20, &expected);
}

bool in_table(const volume_table& table, const volume& part) {
  const std::string place = volume_place(part);
  return std::any_of(table.volumes.begin(), table.volumes.end(),
                     [&](const volume& v) { return v.number == part.number && volume_place(v) == place; });
}

void add_to_table(const volume_table& table, const new_part& p, const area_paths& a, std::size_t count) {
  std::string text = read_listing(table.path, "VELK_TAPE_VOLUMES");
  if (!text.empty() && text.back() != '\n') text += '\n';
  char when[32];
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
  text += "# " + std::string(when) + ", TAPE ARCHIVE: " + counted(count, "file", "files") + " of " + a.name() + "\n" + p.line + "\n";
  host::save_report r = host::replace_file(table.path, text);
  if (!r.ok()) throw error(status::write_error, "the volume table " + table.path + " cannot be written: " + r.reason + ": " + r.advice);
}

// Each file that leaves the disk keeps a line in the tape listing: the one it has there,
// else its line of the disk listing (with its continuation lines), else a line made as
// LIST makes them. Appended as lines of their own, before a Ctrl-Z the listing ends in.
void list_on_tape(const area_paths& a, const std::vector<moved_file>& files) {
  std::string tape = read_listing(a.tape_listing, "Path To FILES.BBS and Name Of FILES.BBS");
  std::string disk = read_listing(a.disk_listing, "Restore Files To Path and File Name To Update");
  std::string added;
  for (const auto& f : files) {
    if (file_line(tape, f.name)) continue;
    auto line = file_line(disk, f.name);
    if (line) added += *line + "\n";
    else {
      std::string made = listing_line(f.name, f.size, f.mtime_ns / 1000000000);
      added += made.substr(0, made.size() - 2) + "\n";  // append_lines writes the CR LF
    }
  }
  if (!added.empty() && !dos::append_lines(a.tape_listing, added))
    throw error(status::write_error, a.name() + ": its tape listing " + a.tape_listing +
                                         " (Path To FILES.BBS, Name Of FILES.BBS) cannot be appended to: " + std::strerror(errno));
}

void unlist_from_disk(const area_paths& a, const std::vector<moved_file>& files) {
  dos::listing_lock nodes_wait(a.disk_listing);  // a restore's line appended meanwhile is kept
  std::string disk = read_listing(a.disk_listing, "Restore Files To Path and File Name To Update");
  std::set<std::string> names;
  for (const auto& f : files) names.insert(upper(f.name));
  std::string kept = without_file_lines(disk, names);
  if (kept == disk) return;
  host::save_report r = host::replace_file(a.disk_listing, kept);
  if (!r.ok())
    throw error(status::write_error, a.name() + ": its disk listing " + a.disk_listing + " (File Name To Update) cannot be written: " +
                                         r.reason + ": " + r.advice);
}

// Removes the files that left the disk and are still as they were when chosen; a file
// changed since, or being sent to a caller now, stays (it is on the part too) and is named.
std::size_t remove_moved(const std::vector<moved_file>& files) {
  std::vector<std::string> paths;
  for (const auto& f : files) paths.push_back(f.host);
  auto busy = host::files_in_use(paths);
  std::size_t removed = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& f = files[i];
    struct stat st {};
    if (::lstat(f.host.c_str(), &st) != 0) continue;  // gone already
    if (busy[i]) say(f.name + " is open (a node may be sending it): kept on disk as well");
    else if (st.st_size != f.size || ns_of(st.st_mtim) != f.mtime_ns) say(f.name + " changed since it was chosen: kept on disk");
    else if (::unlink(f.host.c_str()) != 0) say(f.name + " cannot be removed: " + std::strerror(errno));
    else ++removed;
  }
  return removed;
}

// The steps after the part is verified (or without a part, when every file was let go),
// each done only when it is not done already, so a run cut off anywhere among them is
// finished by doing them again.
void finish_run(const volume_table& table, const new_part* p, const area_paths& a, const std::vector<moved_file>& files,
                const std::vector<moved_file>& held, journal* j) {
  auto step = [&](const char* what) {
    if (j != nullptr) j->step(what);
  };
  std::vector<moved_file> leaving = files;
  leaving.insert(leaving.end(), held.begin(), held.end());
  if (p != nullptr && !in_table(table, p->v)) add_to_table(table, *p, a, files.size());
  step("table");
  list_on_tape(a, leaving);
  step("tape listing");
  unlist_from_disk(a, leaving);
  step("disk listing");
  std::size_t removed = remove_moved(leaving);
  step("removed");
  if (j != nullptr) j->end();
  if (p != nullptr)
    say(std::to_string(removed) + " of " + counted(leaving.size(), "file", "files") + " of " + a.name() + " moved to " +
        volume_name(p->v) + (held.empty() ? "" : " or let go (" + counted(held.size(), "was", "were") + " on the volume already)") +
        "; they restore as TAPE now");
  else
    say(std::to_string(removed) + " of " + counted(leaving.size(), "file", "files") + " of " + a.name() +
        " let go: their bytes are on the volume already, and they restore as TAPE now");
}

// The catalogue as an interrupted run left it: SQLite rolls back a write that was cut off
// (its journal beside it) when the database is next opened and read.
void settle_catalogue(const volume_table& table) {
  const std::string path = catalogue_path(table);
  if (!exists(path)) return;
  try {
    auto db = catalogue::open(path, true);
    db->volumes();
  } catch (const error& e) {
    say(std::string(e.what()) + ": run TAPE INDEX /V=* once it can be opened");
  }
}

// A run the journal tells was cut off: finished when its part was verified, else undone.
void resume_run(journal& j, const std::string& program) {
  journal::state s = j.read();
  auto table = load_volume_table(program);
  area_paths a = load_area(s.area);
  new_part p;
  p.line = s.part_line;
  volume_table one = parse_volume_table(p.line + "\n", table.path);
  p.v = one.volumes.front();
  settle_catalogue(table);
  if (s.steps.count("verified") == 0) {
    if (!p.v.archive.empty() && !in_table(table, p.v)) ::unlink(p.v.archive.c_str());
    j.end();
    say("an ARCHIVE run of " + a.name() + " was cut off before its part was checked: undone (" +
        (p.v.archive.empty() ? "the tape file is not in the volume table" : p.v.archive + " removed") +
        "); every file is still on disk");
    return;
  }
  say("an ARCHIVE run of " + a.name() + " was cut off after its part was checked: finishing it");
  finish_run(table, &p, a, s.files, s.held, &j);
}

void say_plan(const std::vector<moved_file>& files, const std::vector<moved_file>& held, const area_paths& a) {
  std::string tape = read_listing(a.tape_listing, "Path To FILES.BBS and Name Of FILES.BBS");
  for (const auto& f : files)
    std::printf("  %-12s %10lld%s\n", host::printable(f.name).c_str(), static_cast<long long>(f.size),
                file_line(tape, f.name) ? "" : "  (its line goes into the tape listing)");
  for (const auto& f : held)
    std::printf("  %-12s %10lld  let go: %s holds it already%s\n", host::printable(f.name).c_str(),
                static_cast<long long>(f.size), f.held_by.c_str(), file_line(tape, f.name) ? "" : " (its line goes into the tape listing)");
}

}  // namespace

void archive_files(const command_line& args, const std::string& program) {
  auto table = load_volume_table(program);
  journal j(catalogue_path(table) + ".archive");
  // One ARCHIVE at a time for a catalogue and its journal; a dry run changes nothing.
  std::optional<batch_lock> lock;
  check_catalogue_writable(table);
  if (!args.dry_run) lock.emplace(catalogue_path(table) + ".archive.lock", "TAPE ARCHIVE with " + catalogue_path(table));
  bool pending = j.exists();
  if (pending && !args.dry_run) resume_run(j, program);
  if (args.resume) {
    if (!pending) say("no ARCHIVE run to finish or undo (" + j.path() + " is not there)");
    return;
  }
  if (pending && args.dry_run) say("an ARCHIVE run was cut off (" + j.path() + "): the next ARCHIVE finishes or undoes it first");
  table = load_volume_table(program);
  area_paths a = load_area(args.area);
  new_part p = part_from(args, a, table);
  std::vector<moved_file> chosen = choose(args, a);

  std::vector<std::string> paths;
  for (const auto& f : chosen) paths.push_back(f.host);
  auto busy = host::files_in_use(paths);
  std::vector<moved_file> files, held;
  for (std::size_t i = 0; i < chosen.size(); ++i)
    if (busy[i]) say(chosen[i].name + " is open (a node may be sending it): left on disk");
    else files.push_back(chosen[i]);
  if (files.empty()) throw error(status::not_found, "no file of " + a.name() + " is to be moved: nothing was done");
  find_held(files, a, table);
  for (auto it = files.begin(); it != files.end();)
    if (!it->shadowed_by.empty()) {
      say(stdout, "%s stays on disk: %s holds another %s, which a restore would give instead; rename this one to move it",
          host::printable(it->name).c_str(), it->shadowed_by.c_str(), host::printable(it->name).c_str());
      it = files.erase(it);
    } else if (!it->held_by.empty()) {
      held.push_back(*it);
      it = files.erase(it);
    } else {
      ++it;
    }
  if (files.empty() && held.empty()) throw error(status::not_found, "no file of " + a.name() + " is to be moved: nothing was done");

  std::int64_t total = 0;
  for (const auto& f : files) total += f.size;
  check_run(files.empty() ? nullptr : &p, a, table, total, files.size());
  const std::string where = table.path + " (new line)";
  if (args.dry_run) {
    if (!files.empty())
      say("would move " + counted(files.size(), "file", "files") + " (" + size_text(total) + ") of " + a.name() + " to " +
          volume_name(p.v) + ", adding to " + table.path + ":");
    if (!files.empty()) std::printf("  %s\n", p.line.c_str());
    if (!held.empty())
      say("would let go " + counted(held.size(), "file", "files") + " of " + a.name() + " whose bytes the volume holds already:");
    say_plan(files, held, a);
    say("nothing was done (/DRY)");
    return;
  }
  if (files.empty()) {
    // Nothing to write: the files are on the volume already, and only leave the disk.
    finish_run(table, nullptr, a, files, held, nullptr);
    return;
  }

  if (!args.quiet)
    say("moving " + counted(files.size(), "file", "files") + " (" + size_text(total) + ") of " + a.name() + " to " +
        volume_name(p.v));
  const std::string db_path = catalogue_path(table);
  const bool had_catalogue = exists(db_path);
  j.begin(a, p, files, held);
  std::unique_ptr<catalogue> db;
  try {
    write_new_part(p, where, files);
    j.files_written(files);
    j.step("written");
    // Opened only now: a part that could not be written leaves no catalogue made for it.
    db = catalogue::open(db_path, true);
    verify_part(p, where, *db, files);
  } catch (...) {
    if (!p.v.archive.empty()) ::unlink(p.v.archive.c_str());
    db.reset();
    if (!had_catalogue) {
      ::unlink(db_path.c_str());
      ::unlink((db_path + "-journal").c_str());
    }
    j.end();
    say("nothing was moved: every file is still on disk");
    throw;
  }
  j.step("verified");
  finish_run(table, &p, a, files, held, &j);
}

}  // namespace tape
