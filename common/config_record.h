// DORIZAVU.DAT: the one configuration file both programs share, kept byte for byte in
// the layout the DOS programs wrote, so a file written by either generation is read by
// the other. One record of 30108 bytes: 150 areas as a structure of arrays, then the
// door-wide settings. Numbers are little-endian on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr int kAreaCount = 150;
inline constexpr std::size_t kConfigRecordSize = 30108;
inline constexpr const char* kVelkFileName = "DORIZAVU.DAT";

struct config_record {
  char area_name[kAreaCount][40];      // area title; "AREA NOT IN USE" hides the area
  char area_path[kAreaCount][40];      // directory of the area's tape listing
  char odd_bbs[kAreaCount][15];        // file name of the tape listing inside area_path
  int16_t volumn_number[kAreaCount];   // tape volume holding the area's files
  char tape_path[kAreaCount][40];      // directory the files were backed up from
  char rest_path[kAreaCount][40];      // restore, download and upload directory
  char file_bbs[kAreaCount][3];        // flag: restores append to the disk listing
  char write_bbs[kAreaCount][15];      // disk listing's file name inside rest_path
  char uploads[kAreaCount][3];         // flag: callers may upload here
  uint16_t area_sec[kAreaCount];       // lowest security level that may enter

  char tape_dir[40];   // directory of the tape program
  char use_dsz[3];     // flag: offer downloads through DSZ
  char write_log[3];   // flag: write the activity log
  char log_path[40];   // directory of the activity log
  char log_name[15];   // file name of the activity log
  char RestTime[3];    // flag: restores only between ROn and ROff
  int16_t ROn;         // hours*100+minutes opening the restore window
  int16_t ROff;        // hours*100+minutes closing it
};

static_assert(sizeof(config_record) == kConfigRecordSize);
static_assert(offsetof(config_record, area_name) == 0);
static_assert(offsetof(config_record, area_path) == 6000);
static_assert(offsetof(config_record, odd_bbs) == 12000);
static_assert(offsetof(config_record, volumn_number) == 14250);
static_assert(offsetof(config_record, tape_path) == 14550);
static_assert(offsetof(config_record, rest_path) == 20550);
static_assert(offsetof(config_record, file_bbs) == 26550);
static_assert(offsetof(config_record, write_bbs) == 27000);
static_assert(offsetof(config_record, uploads) == 29250);
static_assert(offsetof(config_record, area_sec) == 29700);
static_assert(offsetof(config_record, tape_dir) == 30000);
static_assert(offsetof(config_record, use_dsz) == 30040);
static_assert(offsetof(config_record, write_log) == 30043);
static_assert(offsetof(config_record, log_path) == 30046);
static_assert(offsetof(config_record, log_name) == 30086);
static_assert(offsetof(config_record, RestTime) == 30101);
static_assert(offsetof(config_record, ROn) == 30104);
static_assert(offsetof(config_record, ROff) == 30106);

// Copies text into a fixed-width field, cut to width - 1 and NUL-terminated.
template <std::size_t N>
void set_text(char (&field)[N], const char* text) {
  std::size_t i = 0;
  for (; i + 1 < N && text[i] != '\0'; ++i) field[i] = text[i];
  field[i] = '\0';
}

// Ends every text field at its width less one, so a field that lacks its terminator (a
// file written by something else, or damaged) cannot run a reader into the next field.
void end_text_fields(config_record& rec);

// A flag is on when its text is "Y" in either case; anything else is off.
bool flag_on(const char* flag);

// Stores the defaults of one area (also what the area editor's reset gives).
void set_area_defaults(config_record& rec, int area);
// Zeroes the record and stores the defaults of every area and of the door-wide settings.
void set_defaults(config_record& rec);

enum class velk_status { ok, missing, wrong_size, io_error };

struct velk_result {
  velk_status status = velk_status::ok;
  std::string path;        // the file involved
  std::uint64_t size = 0;  // its size, for wrong_size
  std::string reason;      // strerror text for missing and a failed read; a failed save's
                           // reason, naming the file
  std::string advice;      // a failed save: what to do about it
  bool ok() const { return status == velk_status::ok; }
  // One line for a person: what went wrong with which file, and what to do.
  std::string message() const;
};

// The file's host path in the working folder: DORIZAVU.DAT in whatever case it lies there,
// matched as DOS matches names, or the name as written when there is none yet. Both
// programs open the file through it, so the door reads the very file the utility wrote.
std::string velk_file_path();

// Reads the whole record. A file of any size but 30108 bytes is refused, never taken in
// part, so a short file cannot pass its zero-filled areas off as open areas.
velk_result read_velk_file(config_record& rec, const std::string& path = velk_file_path());

// Writes the whole record with the host's replace-file helper: through a
// temporary file renamed over the old one where that keeps its owner, mode and links,
// else in place, whole and flushed. A read-only file is refused.
velk_result write_velk_file(const config_record& rec, const std::string& path = velk_file_path());

// The utility's start: read the file, or create it with the defaults when it is missing.
velk_result read_or_create_velk_file(config_record& rec, const std::string& path = velk_file_path());
