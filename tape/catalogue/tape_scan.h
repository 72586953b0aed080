// A volume read whole, as INDEX and VERIFY read it: opened (a drive loaded and positioned
// at the start of its file), every member with the checksum of its data, the decoded
// stream checked to its end, and what identifies the volume.
#pragma once

#include "catalogue.h"
#include "tape_progress.h"
#include "volume_reader.h"
#include "volume_table.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tape {

struct scanned_volume {
  volume_identity identity;
  compression stream = compression::none;
  std::string format;
  std::int64_t bytes = 0;        // the decoded stream's length
  std::int64_t block_size = 0;   // a tape's, when all its blocks were alike
  std::int64_t start_block = -1; // a tape's first block, as mt tell says
};

struct scan_hooks {
  // Each member in order, with the checksum of its data (empty for what holds none).
  std::function<void(const volume_entry& entry, const std::string& checksum)> member;
  // Access points as the decoder finds them (null: none are taken).
  std::function<void(const access_point& point)> point;
  std::int64_t span = std::int64_t{4} << 20;
  // Called with the volume's identity before anything else is read; may throw to stop.
  std::function<void(const volume_identity& identity)> opened;
  // Where the progress of a drive goes (the lock, the changer, the blocks read); null: nowhere (/Q).
  std::FILE* say = stdout;
  // The sysop's meter of the bytes and members read (null: none).
  progress* meter = nullptr;
  // Each member comes with its header's bytes (volume_entry::header), and an archive
  // file's identity with its content hash, taken beside the read: what INDEX records.
  bool for_index = false;
  // The decoded stream as it is read, block by block at its offset (VERIFY's window check).
  std::function<void(const char* data, std::size_t size, std::int64_t offset)> decoded;
};

// Reads volume v whole; `where` is "TABLE:LINE". Throws error(status::device) for a volume
// that cannot be read or is damaged (after the members before the damage were given).
scanned_volume scan_volume(const volume& v, const std::string& where, const scan_hooks& hooks);

}  // namespace tape
