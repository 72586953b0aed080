/*
 * Reads a volume once from start to end, archive file or tape, and hands what it finds to the
 * caller's hooks. The identity goes out first, then access points and members as the stream yields
 * them, and the totals come back in the result. Both kinds of volume share one member loop, which
 * empties the vector of access points that the reader fills while decoding.
 */
#include "tape_scan.h"

#include "checksum.h"
#include "tape_device.h"
#include "tape_error.h"
#include "tape_say.h"
#include "tape_volume.h"
#include "volume_open.h"
#include "volume_source.h"

#include <cstdio>
#include <optional>
#include <sys/stat.h>

namespace tape {

namespace {

// The meter reads the bytes done from the reader while it lives, and no longer.
struct measured {
  measured(progress* meter, std::function<std::int64_t()> done, std::int64_t whole = -1) : meter_(meter) {
    if (meter_) meter_->measure(std::move(done), whole);
  }
  // Unhooks the callback, which refers to locals of the scan; declared after them, this object is
  // destroyed first.
  ~measured() {
    if (meter_) meter_->measure(nullptr);
  }
  progress* meter_;
};

// A hard link is summed only when its own entry carries bytes; whatever has no data gives an empty
// string, not the checksum of nothing.
std::string data_checksum(volume_reader& r, const volume_entry& e, progress* meter) {
  bool has_data = e.kind == member_kind::file || (e.kind == member_kind::hardlink && e.size > 0);
  if (!has_data) return {};
  checksum sum;
  r.read_data([&](const char* data, std::size_t size, std::int64_t offset) {
    sum.add(data, size, offset);
    if (meter) meter->tick();
  });
  return sum.digest(e.size);
}

void read_all(volume_reader& r, compression c, const scan_hooks& hooks, std::vector<access_point>& points,
              scanned_volume& result) {
  // Clearing after each hand-over means a point is reported once and its window is not kept for
  // the whole scan.
  auto hand_over_points = [&] {
    if (hooks.point)
      for (const auto& p : points) hooks.point(p);
    points.clear();
  };
  r.copying();
  volume_entry e;
  while (true) {
    bool more = r.next(e);
    // Moving to the next member can decode further and add points, even when there is none, so
    // they are handed over before the loop ends.
    hand_over_points();
    if (!more) break;
    if (result.format.empty()) result.format = r.format_name();
    // Only TAPE's own decoders can go back into a compressed stream.
    if (c == compression::other) e.data_offset = -1;
    if (hooks.meter) hooks.meter->item(e.name);
    if (hooks.for_index) e.header = r.header_bytes(e);
    std::string sum = data_checksum(r, e, hooks.meter);
    hand_over_points();
    if (hooks.member) hooks.member(e, sum);
  }
  // Goes on past the last member, so that the byte count covers the whole decoded stream.
  r.read_to_end();
  hand_over_points();
  result.bytes = r.decoded_bytes();
}

}  // namespace

scanned_volume scan_volume(const volume& v, const std::string& where, const scan_hooks& hooks) {
  scanned_volume result;
  const std::string name = volume_name(v);
  std::vector<access_point> points;
  std::vector<access_point>* taking = hooks.point ? &points : nullptr;
  if (!v.archive.empty()) {
    descriptor fd = open_archive(v.archive, where);
    file_source file(fd.get(), name);
    if (hooks.for_index) wait_past_change_time(fd.get());
    result.identity = archive_identity(file, fd.get(), volume_place(v));
    if (hooks.opened) hooks.opened(result.identity);
    result.stream = sniff(file.read_at(0, 512));
    // The content hash is taken from the scan's own reads.
    checksum content;
    if (hooks.for_index) file.hash_as_read(&content);
    volume_reader r(file, &file, result.stream, name, taking, hooks.span);
    // Progress is the place in the file as stored, compressed or not, because only that compares
    // with the file's size.
    measured counting(hooks.meter, [&] { return file.position(); }, file.size());
    if (hooks.decoded) r.tap(hooks.decoded);
    read_all(r, result.stream, hooks, points, result);
    if (hooks.for_index) result.identity.content_hash = file.finish_content_hash();
    // Even a changed ctime alone, which gives moved, fails the scan; the content hash just filled
    // in is not compared.
    if (match_of(result.identity, archive_identity(file, fd.get(), result.identity.place)) != identity_match::same)
      throw error(status::device, name + " changed while it was read: read it again once nothing writes to it");
    return result;
  }
  device_lock lock(v.device, hooks.say);
  prepare_drive(v, where, hooks.say, position_commands(v));
  // Asked before anything is read, while the drive still stands at the volume's beginning.
  result.start_block = tape_block(v, where, hooks.say);
  descriptor fd = open_device(v.device, where);
  tape_source src(fd.get(), v.block_size, name);
  result.identity.place = volume_place(v);
  // Peeking leaves the first block in place, so it can be hashed, sniffed and still be read as
  // data.
  result.identity.head_hash = checksum_of(src.peek());
  if (hooks.opened) hooks.opened(result.identity);
  result.stream = sniff(src.peek());
  volume_reader r(src, nullptr, result.stream, name, taking, hooks.span);
  // A tape's length is not known beforehand, so no total is given.
  measured counting(hooks.meter, [&] { return r.decoded_bytes(); });
  if (hooks.decoded) r.tap(hooks.decoded);
  read_all(r, result.stream, hooks, points, result);
  result.block_size = static_cast<std::int64_t>(src.block_size_seen());
  say(hooks.say, "read %s of %s", counted(static_cast<std::size_t>(src.blocks_read()), "block", "blocks").c_str(), v.device.c_str());
  return result;
}

}  // namespace tape
