// A volume's members in order, as a restore without a usable catalogue entry reads them:
// libarchive for every format (volume_reader.h), or TAPE's own reader of plain tar headers
// (tar_reader.h), which spares a restore the loading of libarchive (longer than a restore
// through the catalogue takes) and gives way to libarchive at the first header it does not
// know.
#pragma once

#include "volume_reader.h"

#include <memory>
#include <string>

namespace tape {

class member_reader {
 public:
  virtual ~member_reader() = default;
  // The next member; false at the archive's end. Throws error(status::device) for damage.
  virtual bool next(volume_entry& entry) = 0;
  // The current member's data, in pieces at their offsets in the member.
  virtual void read_data(const volume_reader::data_sink& sink) = 0;
  // Reads the rest of the volume, so the compression's checks at its end run.
  virtual void read_to_end() = 0;
  // Large reads from now on: the data of the member found is wanted.
  virtual void copying() = 0;
};

// Thrown by the tar reader at what only libarchive reads (another format, a sparse member,
// a damaged header): the volume is then read again from its start with libarchive.
struct not_plain_tar {};

// The reader for a restore in order of `source`, standing at the volume's start, whose first
// bytes show `c`: the tar reader while `plain_tar` holds, else libarchive.
std::unique_ptr<member_reader> open_member_reader(byte_source& source, file_source* file, compression c,
                                                  const std::string& name, bool plain_tar);

}  // namespace tape
