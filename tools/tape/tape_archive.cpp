/*
 * Moves files of an area from its restore folder to a new tape part and keeps the volume table and
 * both listings in step. archive_files chooses the files and describes the part, writes and
 * verifies it, then finish_run changes the table, the tape listing, the disk listing and last the
 * folder itself. A journal beside the catalogue tells how far a run came: without its "verified"
 * record resume_run undoes the run, with it finish_run is gone through again. That order is what
 * lets files leave the disk only after the part is checked and has its table line.
 */
#include "tape_archive.h"

#include "catalogue.h"
#include "checksum.h"
#include "config_record.h"
#include "dos_in_use.h"
#include "dos_path.h"
#include "dos_printable.h"
#include "dos_text.h"
#include "dos_write.h"
#include "listing_edit.h"
#include "listing_rules.h"
#include "part_writer.h"
#include "tape_device.h"
#include "tape_error.h"
#include "tape_say.h"
#include "tape_index.h"
#include "tape_list.h"
#include "tape_volume.h"
#include "test_point.h"
#include "volume_open.h"
#include "volume_table.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tape {

namespace {

// --- the area -----------------------------------------------------------------------------

// What ARCHIVE takes from an area of DORIZAVU.DAT, with the names velkcfg shows.
struct area_paths {
  int number = 0;
  std::string title;           // File Area Name
  std::int16_t volume = 0;     // Tape Volumn Number
  std::string tape_path;       // Tape Path To Files: the part's root=
  std::string rest_dos;        // Restore Files To Path
  std::string rest_host;
  std::string disk_listing;    // Restore Files To Path + File Name To Update, host path
  std::string tape_listing;    // Path To FILES.BBS + Name Of FILES.BBS, host path
  std::string name() const { return "area " + std::to_string(number) + " (" + title + ")"; }
};

// The field must end in a NUL, since the string is built up to it. A field of blanks alone becomes
// empty, which load_area takes as an area not in use.
std::string trimmed(const char* field) {
  std::string s(field);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Areas count from 1 and the record's arrays from 0, so n must be at least 1 and no more than the
// arrays hold. The folder is checked here, before any file is chosen or a journal is finished.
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
  a.rest_host = dos::host_path(a.rest_dos);
  // Path and name are joined as they stand, so the separator must already be in one of the two
  // fields.
  a.disk_listing = dos::host_path(std::string(rec.rest_path[i]) + rec.write_bbs[i]);
  a.tape_listing = dos::host_path(std::string(rec.area_path[i]) + rec.odd_bbs[i]);
  struct stat st {};
  if (::stat(a.rest_host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw error(status::usage, a.name() + ": its Restore Files To Path " + a.rest_dos + " (" + a.rest_host +
                                   ") is no folder: fix it in velkcfg");
  return a;
}

// --- the files ----------------------------------------------------------------------------

struct moved_file {
  std::string host;     // in the restore folder
  std::string name;     // as it stands there, and as its member is named
  std::int64_t size = 0;
  // Together with size this is how remove_moved tells that a file changed after it was chosen.
  std::int64_t mtime_ns = 0;
  // Raw digest bytes, empty until write_new_part fills them in, and empty in files read back from
  // a journal.
  std::string checksum;  // as written to the part
};

// One integer for both parts of the time: 5 s and 7 ns give 5000000007. The journal can hold it as
// plain digits and lose nothing, so a resumed run compares exactly.
std::int64_t mtime_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

std::string upper(std::string_view s) {
  std::string u(s);
  // The inner cast is needed because toupper is undefined for negative values, which bytes above
  // 0x7F are where char is signed.
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// The files of the restore folder a caller could download: regular, not hidden, not the
// disk listing itself.
std::vector<moved_file> restore_folder_files(const area_paths& a) {
  std::vector<moved_file> files;
  DIR* d = ::opendir(a.rest_host.c_str());
  if (d == nullptr)
    throw error(status::usage, a.name() + ": its Restore Files To Path " + a.rest_host + " cannot be read: " +
                                   std::strerror(errno));
  // Compared in capitals, so the listing is left out however its name is cased on disk. Without a
  // slash rfind gives npos, and npos + 1 wraps to 0, which takes the whole string.
  std::string listing = upper(a.disk_listing.substr(a.disk_listing.rfind('/') + 1));
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.empty() || name[0] == '.' || upper(name) == listing) continue;
    // Every byte must be above 0x20. That also keeps tabs and newlines, which separate the
    // journal's fields and records, out of the names.
    bool printable = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) > 0x20; });
    std::string host = a.rest_host + "/" + name;
    struct stat st {};
    // lstat does not follow links, so a symbolic link is not a regular file here and is left out.
    if (!printable || ::lstat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    files.push_back({host, name, st.st_size, mtime_ns(st), {}});
  }
  ::closedir(d);
  // readdir gives no fixed order. Sorting makes the choice and the order of members repeatable,
  // and it settles ties between equal sizes in choose.
  std::sort(files.begin(), files.end(), [](const moved_file& x, const moved_file& y) { return x.name < y.name; });
  return files;
}

// read_listing gives an empty text for a missing file, hence the one message for both cases. Blank
// lines and lines starting with # are skipped; blanks inside a name stay. A list of comments alone
// yields no names, and archive_files then reports that nothing is to be moved.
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

// Chooses by age, else by bytes to free, else by name. A negative days or free_bytes passes on to
// the next way, so 0 is a real value for both.
std::vector<moved_file> choose(const command_line& args, const area_paths& a) {
  std::vector<moved_file> all = restore_folder_files(a), chosen;
  if (args.days >= 0) {
    // With 30 days the limit is 2592000 seconds before now, turned into nanoseconds to match
    // mtime_ns. A file exactly at the limit stays on disk.
    std::int64_t before = (static_cast<std::int64_t>(std::time(nullptr)) - std::int64_t{args.days} * 86400) * 1000000000;
    for (auto& f : all)
      if (f.mtime_ns < before) chosen.push_back(f);
  } else if (args.free_bytes >= 0) {
    // Largest first, so fewer files have to go; the stable sort leaves files of equal size in name
    // order.
    std::stable_sort(all.begin(), all.end(), [](const moved_file& x, const moved_file& y) { return x.size > y.size; });
    std::int64_t freed = 0;
    for (auto& f : all) {
      // Tested before each file is taken: with sizes 50, 30 and 20 and 60 to free, 50 and 30 are
      // chosen and the loop stops at 80. When the folder holds less than was asked, all its files
      // are chosen.
      if (freed >= args.free_bytes) break;
      chosen.push_back(f);
      freed += f.size;
    }
  } else {
    std::vector<std::string> wanted = args.list_file.empty() ? args.names : names_in(args.list_file);
    std::string missing;
    // Missing names are gathered first, so a single error lists them all. A name given twice finds
    // the same file, and the check against chosen keeps it from being added again.
    for (const auto& w : wanted) {
      auto it = std::find_if(all.begin(), all.end(), [&](const moved_file& f) { return dos::same_name(f.name, w); });
      if (it == all.end()) missing += (missing.empty() ? "" : ", ") + dos::printable(w);
      else if (std::none_of(chosen.begin(), chosen.end(), [&](const moved_file& f) { return f.name == it->name; }))
        chosen.push_back(*it);
    }
    if (!missing.empty())
      throw error(status::usage, a.name() + ": not in its Restore Files To Path " + a.rest_dos + ": " + missing +
                                     ": check the names");
  }
  return chosen;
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

// Builds the table line and has the table's own parser read it, so a line the table could not take
// is refused before anything is written.
new_part part_from(const command_line& args, const area_paths& a, const volume_table& table) {
  if (args.to.find("root=") != std::string::npos)
    throw error(status::usage, "/TO= takes no root=: the part's root= is the area's Tape Path To Files, " + a.tape_path);
  new_part p;
  p.line = std::to_string(a.volume) + " " + args.to + " root=" + quoted(a.tape_path);
  volume_table one;
  try {
    one = parse_volume_table(p.line + "\n", table.path);
  } catch (const error& e) {
    // Keeps what follows the first colon and blank, so "a: b" is shown as "b".
    std::string why = e.what();
    throw error(status::usage, "/TO=" + args.to + " is not a part's fields: " + why.substr(why.find(": ") + 2));
  }
  p.v = one.volumes.front();
  // The place is compared with the parts of all volumes, not just those of this number, because
  // two table lines must not stand for the same archive or tape file.
  const std::string place = volume_place(p.v);
  auto parts = std::count_if(table.volumes.begin(), table.volumes.end(), [&](const volume& v) { return v.number == a.volume; });
  for (const auto& v : table.volumes)
    if (volume_place(v) == place)
      throw error(status::usage, "the new part is volume " + std::to_string(v.number) + " already, on " + table.path + ":" +
                                     std::to_string(v.line) + ": name a new archive file or tape file in /TO=");
  struct stat st {};
  // lstat also finds a link that leads nowhere. write_new_part asks again through O_EXCL, as a
  // file may appear between the two.
  if (!p.v.archive.empty() && ::lstat(p.v.archive.c_str(), &st) == 0)
    throw error(status::usage, "the new part's file " + p.v.archive + " exists already: name a new file in /TO=");
  // With two parts of this volume in the table already, the new one is part 3 of 3.
  p.v.part = static_cast<int>(parts) + 1;
  p.v.parts = p.v.part;
  return p;
}

// --- the journal --------------------------------------------------------------------------

// One line a record: "area N", "part LINE", "file HOST<TAB>NAME<TAB>SIZE<TAB>MTIME<TAB>SUM",
// then "step WHAT" as each is done. Each record is flushed before the step it announces.
class journal {
 public:
  explicit journal(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }
  // The presence of the file alone marks an unfinished run, since end removes it.
  bool exists() const {
    struct stat st {};
    return ::lstat(path_.c_str(), &st) == 0;
  }
  // Must come before the part is touched: area, part line and files are all that resume_run has to
  // go by after a cut.
  void begin(const area_paths& a, const new_part& p, const std::vector<moved_file>& files) {
    std::string text = "velk-tape-archive 1\narea " + std::to_string(a.number) + "\npart " + p.line + "\n";
    for (const auto& f : files) text += record(f);
    dos::save_report r = dos::replace_file(path_, text);
    if (!r.ok()) throw error(status::write_error, "the journal " + path_ + " cannot be written: " + r.reason + ": " + r.advice);
    test_point("begun");
  }
  // For a reader of the journal only: read passes over these lines, and finish_run goes by size
  // and time instead.
  void files_written(const std::vector<moved_file>& files) {
    std::string text;
    for (const auto& f : files) text += "sum " + f.name + "\t" + hex(f.checksum) + "\n";
    append(text);
  }
  // Called once the work it names is done, so a cut between the two makes a resumed run do that
  // work again. The wording matters, as resume_run looks for exactly "verified".
  void step(const std::string& what) {
    append("step " + what + "\n");
    test_point(what);
  }
  void end() { ::unlink(path_.c_str()); }

  struct state {
    int area = 0;
    std::string part_line;
    std::vector<moved_file> files;
    std::set<std::string> steps;
  };
  // Call it only when exists is true, since a missing file would read as an empty state with area
  // 0. The heading and other lines without a known prefix are skipped.
  state read() const {
    std::string text = read_listing(path_, "the ARCHIVE journal");
    state s;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      // rfind from position 0 can match only at the start, which makes it a prefix test. Each
      // prefix is 5 characters long, hence the 5 in each branch.
      if (line.rfind("area ", 0) == 0) s.area = std::atoi(line.c_str() + 5);
      else if (line.rfind("part ", 0) == 0) s.part_line = line.substr(5);
      else if (line.rfind("step ", 0) == 0) s.steps.insert(line.substr(5));
      else if (line.rfind("file ", 0) == 0) {
        std::istringstream fields(line.substr(5));
        moved_file f;
        std::string size, mtime;
        std::getline(fields, f.host, '\t');
        std::getline(fields, f.name, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, mtime, '\t');
        f.size = std::atoll(size.c_str());
        f.mtime_ns = std::atoll(mtime.c_str());
        s.files.push_back(f);
      }
    }
    return s;
  }

 private:
  static std::string record(const moved_file& f) {
    return "file " + f.host + "\t" + f.name + "\t" + std::to_string(f.size) + "\t" + std::to_string(f.mtime_ns) + "\n";
  }
  // There is no O_CREAT, so begin must have made the file. The fsync puts a record on disk before
  // the run goes on, and errno is kept first because close may change it.
  void append(const std::string& text) {
    int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    bool ok = fd >= 0 && dos::write_all(fd, text).ok() && ::fsync(fd) == 0;
    int e = errno;
    if (fd >= 0) ::close(fd);
    if (!ok) throw error(status::write_error, "the journal " + path_ + " cannot be written: " + std::strerror(e));
  }
  std::string path_;
};

// --- the steps ----------------------------------------------------------------------------

void say(const std::string& text) { tape::say(stdout, "%s", text.c_str()); }

// GiB from 1 GiB up, else MiB: 1610612736 gives "1.5 GiB" and 512000 gives "0.5 MiB".
std::string bytes_text(std::int64_t n) {
  char t[32];
  if (n >= (std::int64_t{1} << 30)) std::snprintf(t, sizeof t, "%.1f GiB", static_cast<double>(n) / (1 << 30));
  else std::snprintf(t, sizeof t, "%.1f MiB", static_cast<double>(n) / (1 << 20));
  return t;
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
    // O_EXCL makes the open fail when the file exists, so an archive that appeared after part_from
    // looked is not written over.
    descriptor fd(::open(p.v.archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (fd.get() < 0)
      throw error(status::write_error, "cannot create " + name + ": " + std::strerror(errno) +
                                           ": check /TO= and that its folder is writable");
    try {
      written = write_part({fd.get(), false, 10240, name}, sources, c);
    } catch (...) {
      ::unlink(p.v.archive.c_str());
      throw;
    }
  } else {
    // Taken before the drive is touched and held to the end of this block. Locals are destroyed in
    // reverse order, so fd goes before the lock does.
    device_lock lock(p.v.device, stdout);
    prepare_drive(p.v, where, stdout, position_commands(p.v));
    descriptor fd = open_device_for_writing(p.v.device, where);
    struct stat st {};
    // A tape image holds one tape file: writing it begins it anew, as on a tape.
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) ::ftruncate(fd.get(), 0);
    written = write_part({fd.get(), true, p.v.block_size, name}, sources, part_compression::none);
  }
  // Results are matched by position, which holds because sources was filled in the order of files.
  for (std::size_t i = 0; i < files.size() && i < written.size(); ++i) files[i].checksum = written[i].checksum;
}

// A mismatch has to arrive as an exception: nothing is returned, and archive_files records
// "verified" as soon as this comes back.
void verify_part(const new_part& p, const std::string& where, catalogue& db, const std::vector<moved_file>& files) {
  std::vector<expected_member> expected;
  for (const auto& f : files) expected.push_back({f.name, f.size, f.checksum});
  index_part(p.v, where, db, std::int64_t{4} << 20, &expected);
}

// Goes by number and place, not by the text of the line. finish_run uses it to avoid adding a line
// twice, resume_run to avoid removing an archive that the table names.
bool in_table(const volume_table& table, const volume& part) {
  const std::string place = volume_place(part);
  return std::any_of(table.volumes.begin(), table.volumes.end(),
                     [&](const volume& v) { return v.number == part.number && volume_place(v) == place; });
}

void add_to_table(const volume_table& table, const new_part& p, const area_paths& a, std::size_t count) {
  std::string text = read_listing(table.path, "VELK_TAPE_VOLUMES");
  // Without this, a last line lacking its newline would run into the comment added below.
  if (!text.empty() && text.back() != '\n') text += '\n';
  char when[32];
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
  text += "# " + std::string(when) + ", TAPE ARCHIVE: " + std::to_string(count) + " files of " + a.name() + "\n" + p.line + "\n";
  dos::save_report r = dos::replace_file(table.path, text);
  if (!r.ok()) throw error(status::write_error, "the volume table " + table.path + " cannot be written: " + r.reason + ": " + r.advice);
}

// Each moved file keeps a line in the tape listing: the one it has there, else its line
// of the disk listing, else a line made as LIST makes them.
void list_on_tape(const area_paths& a, const std::vector<moved_file>& files) {
  std::string tape = read_listing(a.tape_listing, "Path To FILES.BBS and Name Of FILES.BBS");
  std::string disk = read_listing(a.disk_listing, "Restore Files To Path and File Name To Update");
  std::string added;
  for (const auto& f : files) {
    // A line already there is left alone, so a repeated run adds nothing twice.
    if (file_line(tape, f.name)) continue;
    auto line = file_line(disk, f.name);
    if (line) added += *line + "\n";
    else {
      std::string made = listing_line(f.name, f.size, f.mtime_ns / 1000000000);
      added += made.substr(0, made.size() - 2) + "\n";  // append_text writes the CR LF
    }
  }
  if (!added.empty() && !dos::append_text(a.tape_listing, added))
    throw error(status::write_error, a.name() + ": its tape listing " + a.tape_listing +
                                         " (Path To FILES.BBS, Name Of FILES.BBS) cannot be appended to: " + std::strerror(errno));
}

void unlist_from_disk(const area_paths& a, const std::vector<moved_file>& files) {
  std::string disk = read_listing(a.disk_listing, "Restore Files To Path and File Name To Update");
  std::set<std::string> names;
  // In capitals because without_file_lines looks names up by their upper_name.
  for (const auto& f : files) names.insert(upper(f.name));
  std::string kept = without_file_lines(disk, names);
  // Nothing was dropped, as when a resumed run finds this step done, so the listing is not
  // rewritten.
  if (kept == disk) return;
  dos::save_report r = dos::replace_file(a.disk_listing, kept);
  if (!r.ok())
    throw error(status::write_error, a.name() + ": its disk listing " + a.disk_listing + " (File Name To Update) cannot be written: " +
                                         r.reason + ": " + r.advice);
}

// Removes the moved files that are still as they were written; a file changed since, or
// being sent to a caller now, stays (it is on the part too) and is named.
std::size_t remove_moved(const std::vector<moved_file>& files) {
  std::vector<std::string> paths;
  for (const auto& f : files) paths.push_back(f.host);
  // Asked again although archive_files did so before, since a transfer may have begun while the
  // part was being written. The answers are in the order of paths, and so of files.
  auto busy = dos::files_in_use(paths);
  std::size_t removed = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Each file is handled for itself: a failure is told, not thrown, so the others are still
    // removed. Only files removed in this call are counted, so a resumed run may report fewer than
    // were moved in all.
    const auto& f = files[i];
    struct stat st {};
    if (::lstat(f.host.c_str(), &st) != 0) continue;  // gone already
    if (busy[i]) say(f.name + " is open (a node may be sending it): kept on disk as well");
    else if (st.st_size != f.size || mtime_ns(st) != f.mtime_ns) say(f.name + " changed since it was written to the part: kept on disk");
    else if (::unlink(f.host.c_str()) != 0) say(f.name + " cannot be removed: " + std::strerror(errno));
    else ++removed;
  }
  return removed;
}

// The steps after the part is verified, each done only when it is not done already, so a
// run cut off anywhere among them is finished by doing them again.
void finish_run(const volume_table& table, const new_part& p, const area_paths& a, std::vector<moved_file>& files,
                journal& j) {
  // The table comes first, so the part is known before any listing or file on disk changes.
  if (!in_table(table, p.v)) add_to_table(table, p, a, files.size());
  j.step("table");
  list_on_tape(a, files);
  j.step("tape listing");
  // Must follow list_on_tape, which copies lines out of the disk listing that this step takes
  // away.
  unlist_from_disk(a, files);
  j.step("disk listing");
  // Last, because the earlier steps can be repeated from what is on disk, while a removed file is
  // only on the part.
  std::size_t removed = remove_moved(files);
  j.step("removed");
  j.end();
  say(std::to_string(removed) + " of " + std::to_string(files.size()) + " files of " + a.name() + " moved to " +
      volume_name(p.v) + "; they restore as TAPE now");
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
  // An unchecked part is not relied on. Its archive file is removed unless the table names it; for
  // a tape file there is nothing to remove, as no table line was added for it.
  if (s.steps.count("verified") == 0) {
    if (!p.v.archive.empty() && !in_table(table, p.v)) ::unlink(p.v.archive.c_str());
    j.end();
    say("an ARCHIVE run of " + a.name() + " was cut off before its part was checked: undone (" +
        (p.v.archive.empty() ? "the tape file is not in the volume table" : p.v.archive + " removed") +
        "); every file is still on disk");
    return;
  }
  say("an ARCHIVE run of " + a.name() + " was cut off after its part was checked: finishing it");
  finish_run(table, p, a, s.files, j);
}

}  // namespace

void archive_files(const command_line& args, const std::string& program) {
  auto table = load_volume_table(program);
  // Named after the catalogue, so runs that share a catalogue also find each other's journal.
  journal j(catalogue_path(table) + ".archive");
  bool pending = j.exists();
  // Settled before anything new starts, because begin would replace the journal and the record of
  // the earlier run would be lost.
  if (pending && !args.dry_run) resume_run(j, program);
  if (args.resume) {
    if (!pending) say("no ARCHIVE run to finish or undo (" + j.path() + " is not there)");
    return;
  }
  if (pending && args.dry_run) say("an ARCHIVE run was cut off (" + j.path() + "): the next ARCHIVE finishes or undoes it first");
  // Loaded again because resume_run may have added a line, and part_from counts parts and compares
  // places in this table.
  table = load_volume_table(program);
  area_paths a = load_area(args.area);
  new_part p = part_from(args, a, table);
  std::vector<moved_file> files = choose(args, a);

  std::vector<std::string> paths;
  for (const auto& f : files) paths.push_back(f.host);
  auto busy = dos::files_in_use(paths);
  std::vector<moved_file> free_files;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (busy[i]) say(files[i].name + " is open (a node may be sending it): left on disk");
    else free_files.push_back(files[i]);
  }
  files = std::move(free_files);
  // Tested after the open files are taken out, so a choice made up wholly of open files ends here
  // too, before the catalogue is opened or a journal begun.
  if (files.empty()) throw error(status::not_found, "no file of " + a.name() + " is to be moved: nothing was done");

  std::int64_t total = 0;
  for (const auto& f : files) total += f.size;
  const std::string where = table.path + " (new line)";
  if (args.dry_run) {
    say("would move " + std::to_string(files.size()) + " files (" + bytes_text(total) + ") of " + a.name() + " to " +
        volume_name(p.v) + ", adding to " + table.path + ":");
    std::printf("  %s\n", p.line.c_str());
    std::string tape = read_listing(a.tape_listing, "Path To FILES.BBS and Name Of FILES.BBS");
    for (const auto& f : files)
      std::printf("  %-12s %10lld%s\n", f.name.c_str(), static_cast<long long>(f.size),
                  file_line(tape, f.name) ? "" : "  (its line goes into the tape listing)");
    say("nothing was done (/DRY)");
    return;
  }

  say("moving " + std::to_string(files.size()) + " files (" + bytes_text(total) + ") of " + a.name() + " to " +
      volume_name(p.v));
  // Opened ahead of the journal, so a failure here leaves no run to undo.
  auto db = catalogue::open(catalogue_path(table), true);
  j.begin(a, p, files);
  try {
    write_new_part(p, where, files);
    j.files_written(files);
    j.step("written");
    verify_part(p, where, *db, files);
  } catch (...) {
    if (!p.v.archive.empty()) ::unlink(p.v.archive.c_str());
    // With the journal gone the next run starts afresh; the rethrow below passes the cause on to
    // the caller.
    j.end();
    say("nothing was moved: every file is still on disk");
    throw;
  }
  // The turning point: from this record on, a run that is cut off gets finished, not undone. It
  // stands outside the try, so a later failure keeps both the part and the journal for the next
  // run.
  j.step("verified");
  finish_run(table, p, a, files, j);
}

}  // namespace tape
