// Uploads: menu U asks for a plain DOS name, checks it against every in-use area's tape
// listing and the area's restore directory, receives the file by X, Y or ZMODEM into that
// directory, and adds the caller's description to the area's disk listing.
//
// An upload never replaces a file: a name already in the restore directory is refused like
// a duplicate before anything is received (dsz itself never replaces one either). It counts
// as complete only when dsz says it went through, the file is there and not empty, and it
// passes the checks: an archive read through whole with its CRCs (upload_check.h), then the
// sysop's own checker, VELK_UPLOAD_CHECK, run by words with the file's path. A file that
// fails either is removed and told to the caller as incomplete, and to the sysop with why.
// A ZMODEM upload cut short leaves what arrived to dsz's keep for this caller and name,
// for the next try to resume (VELK_UPLOAD_KEEP).
//
// With VELK_UPLOAD_DIZ=1 the description an archive carries (FILE_ID.DIZ, DESC.SDI) is the
// listing's, shown to the caller instead of asking for one.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "caller_key.h"
#include "door.h"
#include "dos_command.h"
#include "dos_name.h"
#include "dos_path.h"
#include "host_printable.h"
#include "dos_text.h"
#include "listing_rules.h"
#include "doorkit/opendoor.h"
#include "proper_name.h"
#include "sysop_lines.h"
#include "upload_check.h"

namespace {

constexpr std::size_t kStemMost = 8;
constexpr std::size_t kExtensionMost = 3;
constexpr int kNameMost = 12;
constexpr int kDescriptionMost = 77;
constexpr const char* kAnyKey = "@\x0E\n\rAny Key To Continue [@\x0C\xFE@\x0E]";

// Names DOS gives its devices: a file of that name, with any extension, is the device.
constexpr const char* kDevices[] = {"CON", "NUL", "AUX", "PRN"};
constexpr const char* kNumberedDevices[] = {"COM", "LPT"};

bool device_name(std::string_view stem) {
  for (const char* d : kDevices)
    if (dos::same_name(stem, d)) return true;
  for (const char* d : kNumberedDevices)
    if (stem.size() == 4 && dos::same_name(stem.substr(0, 3), d) && stem[3] >= '1' && stem[3] <= '9') return true;
  return false;
}

// What DOS takes in a name, less "@", which the door's output reads as a colour code (such
// a name could never be shown to a caller as it is), and less "&", "$" and "`": the sysop's
// own scripts that check new uploads often hand their names to a shell.
bool upload_name_char(char c) { return std::strchr("@&$`", c) == nullptr && dos::name_char(c); }

bool all_name_chars(std::string_view part) {
  for (char c : part)
    if (!upload_name_char(c)) return false;
  return true;
}

// The name the caller typed, upper case, once it is a plain DOS name.
void read_name(char* name) {
  for (;;) {
    od_printf("@\x0F\n\r\n\r Enter Full Name Of File To UpLoad\n\r\n\r@\x07 > ");
    od_set_attrib(0x0A);
    od_input_str(name, kNameMost, ' ', 0x7F);
    upper_case(name);
    if (is_plain_dos_name(name)) return;
  }
}

// Y, N or A in either case, in upper case.
char confirm_name(const char* name) {
  od_printf("@\x0F\n\r You Will Be Up Loading@\x0A %s", name);
  od_printf("@\x0F\n\r\n\r Is This Correct?\n\r");
  od_printf("@\x0A [Y]");
  od_set_attrib(0x0F);
  od_printf("es@\x0E\n\r [N]");
  od_set_attrib(0x0F);
  od_printf("o@\x0C\n\r [A]");
  od_set_attrib(0x0F);
  od_printf("bort");
  for (;;) {
    char k = static_cast<char>(std::toupper(static_cast<unsigned char>(od_get_key(true))));
    if (k == 'Y' || k == 'N' || k == 'A') return k;
  }
}

std::string in_area(const char* name) { return std::string(file.rest_path[areanum]) + name; }

// The description lines of the upload just received, from its FILE_ID.DIZ; empty when it
// has none or VELK_UPLOAD_DIZ is off, and then the caller is asked.
std::vector<std::string> g_carried_description;
std::string g_carried_from;  // the member it came from: FILE_ID.DIZ or DESC.SDI

bool carried_descriptions_on() {
  const char* set = std::getenv("VELK_UPLOAD_DIZ");
  return set != nullptr && std::strcmp(set, "1") == 0;
}

// The last line a checker wrote (its verdict, for a scanner), control bytes written out.
std::string last_line(int fd) {
  std::string all;
  char buf[4096];
  ssize_t n;
  for (off_t at = 0; (n = ::pread(fd, buf, sizeof buf, at)) > 0; at += n) {
    all.append(buf, static_cast<std::size_t>(n));
    if (all.size() > 65536) all.erase(0, all.size() - 4096);
  }
  while (!all.empty() && (all.back() == '\n' || all.back() == '\r')) all.pop_back();
  std::size_t cut = all.find_last_of('\n');
  std::string line = cut == std::string::npos ? all : all.substr(cut + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return host::printable(line);
}

// The sysop's checker, VELK_UPLOAD_CHECK, on the received file: why it refused it, or empty.
// Its words and then the file's path, never through a shell; the caller's time bounds it,
// as every child's.
std::string checker_refusal(const std::string& host) {
  const char* set = std::getenv("VELK_UPLOAD_CHECK");
  if (set == nullptr || *set == '\0') return {};
  std::vector<std::string> words = dos::split_words(set);
  words.push_back(host);
  std::error_code ec;
  std::string folder = std::filesystem::temp_directory_path(ec).string();
  if (ec) folder = "/tmp";
  int out = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);  // gone when closed
  if (out < 0) {  // a file system without unnamed files: a named one, unlinked at once
    std::string name = folder + "/velk-check-XXXXXX";
    out = ::mkostemp(name.data(), O_CLOEXEC);
    if (out >= 0) ::unlink(name.c_str());
  }
  int status = od_spawn_words(words, {}, out);
  std::string said = out >= 0 ? last_line(out) : std::string();
  if (out >= 0) ::close(out);
  if (status == 0) return {};
  std::string how = status == kOdSpawnFailed ? "could not be run" : "refused it with status " + std::to_string(status);
  return "the checker VELK_UPLOAD_CHECK (" + std::string(set) + ") " + how + (said.empty() ? "" : ": " + said);
}

// Whether the received file may be listed; one that may not is removed, the sysop told why.
bool upload_passes() {
  std::string dos_name = in_area(UpLoadFile);
  std::string host = dos::host_path(dos_name);
  upload_check check = check_upload(host, carried_descriptions_on());
  std::string refusal = check.damage.empty() ? checker_refusal(host_file(dos_name)) : "it is damaged: " + check.damage;
  g_carried_description = refusal.empty() ? description_lines(check.description) : std::vector<std::string>{};
  g_carried_from = check.description_name;
  if (refusal.empty()) {
    if (!check.unchecked.empty()) {
      std::string names;
      for (const std::string& m : check.unchecked) names += (names.empty() ? "" : ", ") + host::printable(m);
      od_sysop_message(("the upload " + dos_name + " (" + host_file(dos_name) + ") was taken with members unchecked, " +
                        "in a compression method libarchive cannot decode: " + names).c_str());
    }
    return true;
  }
  ::unlink(host.c_str());
  od_sysop_message(("the upload " + dos_name + " (" + host_file(dos_name) + ") was removed, not listed or logged, and " +
                    "the caller told it was incomplete: " + refusal).c_str());
  return false;
}

void receive(char protocol) {
  od_printf("@\x0E\n\r\n\rBegin Transfer Of@\x0F %s@\x0E Now.\n\r", UpLoadFile);
  dsz_command command = dsz_receive(protocol, {file.rest_path[areanum], UpLoadFile});
  command.env.push_back(std::string(kUploadKeepVariable) + "=" + upload_keep_folder(in_area(UpLoadFile)));
  command.env.push_back(std::string(kUploadKeepForVariable) + "=" + caller_tag(UserName, in_area(UpLoadFile)));
  bool went = run_dsz(command)[0];
  if (went && GetFileSize2(in_area(UpLoadFile).c_str()) != 0 && upload_passes()) {
    od_printf("@\x0C\n\r%s@\x0F Was Transfered Without Error.", UpLoadFile);
    if (UpdateLog == 1) UpdateULog(UpLoadFile);
    od_printf("%s", kAnyKey);
    od_get_key(true);
    return;
  }
  od_printf("@\x0C\n\r%s@\x0F Transfer Was Incomplete.", UpLoadFile);
  od_printf("%s", kAnyKey);
  od_get_key(true);
  UploadError = 1;
}

void (*const kReceives[3])() = {UpXload, UpYload, UpZload};

}  // namespace

bool is_plain_dos_name(const char* typed) {
  std::string_view name(typed);
  std::size_t dot = name.find('.');
  std::string_view stem = name.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (stem.empty() || stem.size() > kStemMost || !all_name_chars(stem)) return false;
  if (dot != std::string_view::npos && (extension.empty() || extension.size() > kExtensionMost)) return false;
  return all_name_chars(extension) && !device_name(stem);
}

void NoUpload() {
  od_printf("@\x0C\n\r\n\r Sorry, Uploads Are NOT Allowed In This Area!");
  od_printf("@\x0F\n\r\n\r Any Key To Continue [@\x0A\xFE@\x0F]");
  od_get_key(true);
}

void GetFile() {
  od_clr_scr();
  od_clear_keybuffer();
  char name[80] = {};
  char answer;
  do {
    read_name(name);
    answer = confirm_name(name);
  } while (answer == 'N');
  if (answer == 'A') return;

  // The listing names of the area are names no upload may take, nor one already on disk.
  if (dos::same_name(name, "FILES.BBS") || dos::same_name(name, file.write_bbs[areanum]) ||
      in_restore_dir(file.rest_path[areanum], name))
    FoundDupe = 1;
  od_printf("@\x0D\n\r Checking For Duplicate Files On Tape And Disk");
  DupeSearch(name);
  if (FoundDupe == 1) {
    od_printf("@\x0C\n\r\n\r Sorry, But We Already Have Your File!");
    od_printf("@\x0F\n\r\n\r Any Key To Continue [@\x0C\xFE@\x0F]");
    od_get_key(true);
    return;
  }
  set_text(UpLoadFile, name);
  Upload();
}

void DupeSearch(const char* name) {
  // Every in-use area, whatever the caller's level; every line, without stopping at a hit.
  for (int area = 0; area < kAreaCount; ++area) {
    if (!area_in_use(area)) continue;
    int open_error = 0;
    if (listing_names_file(std::string(file.area_path[area]) + file.odd_bbs[area], name, &open_error)) FoundDupe = 1;
    if (open_error != 0) tell_listing_unopenable(area, open_error);
  }
}

void Upload() {
  UploadError = 0;
  od_clear_keybuffer();
  od_clr_scr();
  if (od_control.baud == 0) {
    LocalLogOn();
  } else {
    protocol_menu("@\x0B\n\r\n\r Select Up Load Protocol", "@\x0F\n\r [@\x0D Y@\x0F ] Ymodem, Ymodem-g@\x03 (batch)");
    char key = protocol_key();
    if (key != 'A') {
      kReceives[protocol_index(key)]();
      if (UploadError != 1) GetDesc();
    }
  }
  UploadError = 0;
}

void UpXload() { receive('X'); }
void UpYload() { receive('Y'); }
void UpZload() { receive('Z'); }

std::string upload_keep_folder(const std::string& dos_path) {
  std::string folder;
  if (const char* set = std::getenv("VELK_UPLOAD_KEEP_DIR"); set != nullptr && *set != '\0') folder = set;
  else folder = dos::host_path(std::string(file.log_path) + "KEPT");
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder + "/" + caller_key(UserName, dos_path);
}

// The upload's own description, shown in place of the question; its lines in the listing:
// the first on the file's line, the others under it from the description's column.
void CarriedDesc() {
  od_clear_keybuffer();  // a key typed ahead is no leave to pass the description by
  od_printf("@\x0F\n\r The Description Of@\x0A %s@\x0F From Its %s:\n\r", UpLoadFile, g_carried_from.c_str());
  std::string lines;
  for (std::size_t i = 0; i < g_carried_description.size(); ++i) {
    od_set_attrib(0x0B);
    od_disp_str(("\n\r " + g_carried_description[i]).c_str());  // as it stands: an "@" is no colour here
    char line[160];
    if (i == 0) std::snprintf(line, sizeof line, "%-12s [   0] %s\n", UpLoadFile, g_carried_description[i].c_str());
    else std::snprintf(line, sizeof line, "%20s%s\n", "", g_carried_description[i].c_str());
    lines += line;
  }
  od_sleep(100);
  // One append: the lines of one file stay together when nodes share the listing.
  if (!dos::append_lines(std::string(file.rest_path[areanum]) + file.write_bbs[areanum], lines))
    tell_disk_listing_unwritable(areanum, file.rest_path[areanum], file.write_bbs[areanum], UpLoadFile, errno);
  od_printf("\n\r@\x0A Thank You For The Upload !");
  od_printf("\n\r\n\r@\x0F Any Key To Continue [@\x0A\xFE@\x0F]");
  od_get_key(true);
}

void GetDesc() {
  if (!g_carried_description.empty()) {
    CarriedDesc();
    g_carried_description.clear();
    return;
  }
  od_clear_keybuffer();
  char description[80] = {};
  do {
    od_printf("@\x0F\n\r Now Enter A One Line Desciption For@\x0A %s", UpLoadFile);
    od_printf("\n\r@\x07 > ");
    od_set_attrib(0x0B);
    od_input_str(description, kDescriptionMost, ' ', 0x7F);
  } while (description[0] == '\0');
  // The description comes from a line input of blank to 0x7F, so it holds no line end.
  proper_name(description);
  od_sleep(100);
  char line[sizeof UpLoadFile + sizeof description + 16];
  std::snprintf(line, sizeof line, "%-12s [   0] %s\n", UpLoadFile, description);
  if (!dos::append_lines(std::string(file.rest_path[areanum]) + file.write_bbs[areanum], line))
    tell_disk_listing_unwritable(areanum, file.rest_path[areanum], file.write_bbs[areanum], UpLoadFile, errno);
  od_printf("\n\r@\x0A Thank You For The Upload !");
  od_printf("\n\r\n\r@\x0F Any Key To Continue [@\x0A\xFE@\x0F]");
  od_get_key(true);
}
