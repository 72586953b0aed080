// DORIZAVU.DAT of any bytes: read whole at its one size and refused at any other; then the
// door's start-up on a record made of those bytes: once its text fields are ended, what
// reads them (the area list, the menu's area line, the queue slots) stays inside each field.
#include <cstring>

#include "door.h"
#include "fake_kit.h"
#include "fuzz_input.h"

namespace {

// Overload resolution prefers this form for a field kept once per area, since an array of arrays
// is the more specialised match; each row is then searched on its own. The search is bounded by
// Width, so a row without a NUL fails the check instead of being read on into the next row.
template <std::size_t Areas, std::size_t Width>
void check_ended(const char (&fields)[Areas][Width]) {
  for (const auto& f : fields) FUZZ_CHECK(std::memchr(f, '\0', Width) != nullptr);
}
template <std::size_t Width>
void check_ended(const char (&field)[Width]) {
  FUZZ_CHECK(std::memchr(field, '\0', Width) != nullptr);
}

void check_every_text_ended(const config_record& r) {
  check_ended(r.area_name), check_ended(r.area_path), check_ended(r.odd_bbs), check_ended(r.tape_path);
  check_ended(r.rest_path), check_ended(r.file_bbs), check_ended(r.write_bbs), check_ended(r.uploads);
  check_ended(r.tape_dir), check_ended(r.use_dsz), check_ended(r.write_log), check_ended(r.log_path);
  check_ended(r.log_name), check_ended(r.RestTime);
}

bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  {
    fuzz::memory_file velk(bytes);
    config_record rec;
    velk_result r = read_velk_file(rec, velk.path());
    FUZZ_CHECK(r.ok() == (size == kConfigRecordSize));
    if (r.ok()) FUZZ_CHECK(std::memcmp(&rec, data, size) == 0);
    else FUZZ_CHECK(r.status == velk_status::wrong_size && r.size == size && !r.message().empty());
  }

  // Input longer than the record is cut and shorter input is filled with zeros, so this second
  // read has to succeed whatever the fuzzer sent.
  std::string record(bytes.substr(0, kConfigRecordSize));
  record.resize(kConfigRecordSize, '\0');
  fuzz::memory_file velk(record);
  FUZZ_CHECK(read_velk_file(file, velk.path()).ok());
  // This has to come before the fields are used as C strings below: the record's raw bytes may
  // fill a field to its last byte with no NUL.
  end_text_fields(file);
  check_every_text_ended(file);

  fake_kit::reset();
  selected = 0;
  areanum = 0;
  que = file_que = Dque = Dfile_que = 0;
  // An odd last byte gives the user level 65535; otherwise the user gets exactly the level stored
  // for one area, picked by the input's size. The size test comes first, so empty input never
  // reads data[-1] and takes area 0's level.
  users_sec = size > 0 && data[size - 1] & 1 ? 65535 : file.area_sec[size % kAreaCount];
  DSZ = flag_on(file.use_dsz) ? 1 : 0;
  int open_area = -1;
  // Counting down leaves the lowest available area in open_area, or -1 if there is none.
  for (int i = kAreaCount - 1; i >= 0; --i)
    if (area_available(i)) open_area = i;
  fake_kit::keys.assign(kAreaCount, ' ');  // for the list's pauses
  // The typed answer counts areas from 1, so index 2 is sent as "3"; with no area available it is
  // "0", and the check below expects nothing to be selected.
  fake_kit::lines.push_back(std::to_string(open_area + 1));
  area_change();
  FUZZ_CHECK(selected == (open_area >= 0 ? 1 : 0));
  if (open_area < 0) return 0;
  FUZZ_CHECK(areanum == open_area);

  fake_kit::output.clear();
  menu();
  FUZZ_CHECK(ends_with(fake_kit::output, std::string("CURRENT FILE AREA: @\x0F") + file.area_name[areanum]));

  fill_restore_slot(0, "GAME.ZIP", "GAME.ZIP  a game");
  const restore_slot& s = rest_slot[0];
  FUZZ_CHECK(std::strcmp(s.tape_path, file.tape_path[areanum]) == 0);
  FUZZ_CHECK(std::strcmp(s.rest_path, file.rest_path[areanum]) == 0);
  FUZZ_CHECK(std::strcmp(s.write_bbs, file.write_bbs[areanum]) == 0);
  FUZZ_CHECK(s.volume == file.volumn_number[areanum]);
  // The slot holds the area's file_bbs text when that flag is on and plain "N" otherwise, so the
  // two cases are compared with different strings.
  FUZZ_CHECK(std::strcmp(s.files, flag_on(file.file_bbs[areanum]) ? file.file_bbs[areanum] : "N") == 0);
  fill_download_slot(0, "GAME.ZIP");
  FUZZ_CHECK(std::strcmp(dl_slot[0].rest_path, file.rest_path[areanum]) == 0);
  return 0;
}
