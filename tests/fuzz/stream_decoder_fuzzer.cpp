// TAPE's decoders on any bytes, read from a volume that returns pieces cut anywhere: a
// failure is a stream_error of damage or limits naming the volume, never a crash or a hang; a stream that
// decodes gives the same bytes again from the first, a middle and the last access point it
// kept; and gzip, xz and zstd written here with members, blocks, streams and frames cut
// anywhere decode to what went in.
//
// Input: a mode byte (low 3 bits: none, gzip, xz, zstd, bzip2, deflate, else sniffed; 0x80:
// the rest is data to compress here by the plan, low 2 bits: gzip, xz, zstd, gzip), a piece
// byte, the span (u16), for 0x80 a plan of up to 16 bytes, then the volume's bytes.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include "fuzz_input.h"
#include "memory_source.h"
#include "stream_decoder.h"

namespace {

const std::string kName = "volume 7 (/fuzz/v7)";
constexpr std::size_t kMostOutput = std::size_t{8} << 20;  // bombs are read this far only

using harness::memory_source;

std::size_t piece_size(std::uint8_t b) { return b < 128 ? std::size_t{b} + 1 : std::size_t{b} * 8192 - 127 * 8192; }

// The decoded stream (from `start`), or false when it was damaged (the error checked) or too long.
bool read_all(tape::stream_decoder& d, std::string& out, std::int64_t start = 0) {
  char buffer[70000];
  std::size_t size = 1 + out.size() % sizeof buffer;
  try {
    while (std::size_t n = d.read(buffer, size)) {
      out.append(buffer, n);
      if (out.size() > kMostOutput) return false;
      size = 1 + (size * 7 + n) % sizeof buffer;
    }
  } catch (const tape::stream_error& e) {
    FUZZ_CHECK(e.why() != tape::stream_error::cause::point);
    std::string_view message = e.what();
    FUZZ_CHECK(message.starts_with(kName + " is damaged: ") || message.starts_with(kName + " cannot be read: "));
    return false;
  }
  FUZZ_CHECK(d.offset() == start + static_cast<std::int64_t>(out.size()));
  return true;
}

// gzip of data: members and flushes where the plan says, levels and strategies changed.
std::string gzip_by_plan(std::string_view data, std::string_view plan) {
  std::string out;
  z_stream z{};
  FUZZ_CHECK(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK);
  char chunk[16384];
  auto collect = [&] {
    out.append(chunk, sizeof chunk - z.avail_out);
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
  };
  z.next_out = reinterpret_cast<Bytef*>(chunk);
  z.avail_out = sizeof chunk;
  auto run = [&](std::string_view piece, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z.avail_in = static_cast<uInt>(piece.size());
    for (;;) {
      int ret = deflate(&z, flush);
      FUZZ_CHECK(ret != Z_STREAM_ERROR);
      bool full = z.avail_out == 0;
      collect();
      if (!full && (flush != Z_FINISH || ret == Z_STREAM_END)) return;
    }
  };
  static const int flushes[] = {Z_NO_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_BLOCK, Z_PARTIAL_FLUSH, Z_FINISH};
  static const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  for (unsigned char step : plan) {
    std::size_t cut = std::min<std::size_t>(data.size(), std::size_t{step} * step * 4);
    int flush = flushes[step % 6];
    run(data.substr(0, cut), flush);
    data.remove_prefix(cut);
    if (flush == Z_FINISH) {
      FUZZ_CHECK(deflateReset(&z) == Z_OK);
    } else if (step & 0x40) {
      run({}, Z_BLOCK);
      deflateParams(&z, step % 10, strategies[step % 5]);
      collect();
    }
  }
  run(data, Z_FINISH);
  deflateEnd(&z);
  return out;
}

// xz of data: blocks ended (LZMA_FULL_FLUSH) and streams ended, with padding after, where
// the plan says; checks of each kind.
std::string xz_by_plan(std::string_view data, std::string_view plan) {
  std::string out;
  lzma_stream s = LZMA_STREAM_INIT;
  static const lzma_check checks[] = {LZMA_CHECK_CRC64, LZMA_CHECK_CRC32, LZMA_CHECK_NONE, LZMA_CHECK_SHA256};
  FUZZ_CHECK(lzma_easy_encoder(&s, 0, LZMA_CHECK_CRC64) == LZMA_OK);
  auto run = [&](std::string_view piece, lzma_action action) {
    s.next_in = reinterpret_cast<const std::uint8_t*>(piece.data());
    s.avail_in = piece.size();
    std::uint8_t chunk[16384];
    for (;;) {
      s.next_out = chunk;
      s.avail_out = sizeof chunk;
      lzma_ret ret = lzma_code(&s, action);
      FUZZ_CHECK(ret == LZMA_OK || ret == LZMA_STREAM_END || ret == LZMA_BUF_ERROR);  // the last: nothing to do
      out.append(reinterpret_cast<char*>(chunk), sizeof chunk - s.avail_out);
      if (ret != LZMA_OK || (action == LZMA_RUN && s.avail_in == 0 && s.avail_out > 0)) return;
    }
  };
  for (unsigned char step : plan) {
    std::size_t cut = std::min<std::size_t>(data.size(), std::size_t{step} * step * 4);
    lzma_action action = step % 3 == 0 ? LZMA_RUN : step % 3 == 1 ? LZMA_FULL_FLUSH : LZMA_FINISH;
    run(data.substr(0, cut), action);
    data.remove_prefix(cut);
    if (action == LZMA_FINISH) {
      out.append(static_cast<std::size_t>((step & 0x30) >> 2), '\0');
      FUZZ_CHECK(lzma_easy_encoder(&s, 0, checks[step >> 6]) == LZMA_OK);
    }
  }
  run(data, LZMA_FINISH);
  lzma_end(&s);
  return out;
}

// zstd of data: a frame per piece of the plan, with or without a checksum, skippable frames.
std::string zstd_by_plan(std::string_view data, std::string_view plan) {
  std::string out;
  ZSTD_CCtx* c = ZSTD_createCCtx();
  auto frame = [&](std::string_view piece, bool checksum) {
    ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, checksum);
    std::string f(ZSTD_compressBound(piece.size()), '\0');
    std::size_t n = ZSTD_compress2(c, f.data(), f.size(), piece.data(), piece.size());
    FUZZ_CHECK(!ZSTD_isError(n));
    out.append(f.data(), n);
  };
  for (unsigned char step : plan) {
    std::size_t cut = std::min<std::size_t>(data.size(), std::size_t{step} * step * 4);
    if (step & 0x80) out.append(std::string_view("\x5A\x2A\x4D\x18\x01\x00\x00\x00\x00", 9));
    frame(data.substr(0, cut), step & 1);
    data.remove_prefix(cut);
  }
  frame(data, true);
  ZSTD_freeCCtx(c);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::input in(data, size);
  std::uint8_t mode = in.byte();
  std::size_t piece = piece_size(in.byte());
  std::int64_t span = 1 + in.u16() * 16;
  bool round_trip = mode & 0x80;
  std::string_view plan = round_trip ? in.piece(16) : std::string_view();
  std::string_view original = in.rest();
  std::string made;
  static const tape::compression written[] = {tape::compression::gzip, tape::compression::xz, tape::compression::zstd,
                                              tape::compression::gzip};
  if (round_trip) {
    made = (mode & 3) == 1 ? xz_by_plan(original, plan) : (mode & 3) == 2 ? zstd_by_plan(original, plan)
                                                                          : gzip_by_plan(original, plan);
  }
  std::string_view bytes = round_trip ? std::string_view(made) : original;

  static const tape::compression formats[] = {tape::compression::none, tape::compression::gzip,
                                              tape::compression::xz,   tape::compression::zstd,
                                              tape::compression::bzip2, tape::compression::deflate};
  tape::compression c = round_trip ? written[mode & 3] : (mode & 7) < 6 ? formats[mode & 7] : tape::sniff(bytes);
  if (c == tape::compression::other) return 0;
  FUZZ_CHECK(tape::sniff(bytes) != tape::compression::deflate);

  std::vector<tape::access_point> points;
  std::string out;
  memory_source source(bytes, 0, piece);
  bool whole;
  if (c == tape::compression::deflate) {
    auto d = tape::resume_decoder(c, source, tape::access_point{}, kName);
    whole = read_all(*d, out);
  } else {
    auto d = tape::open_decoder(c, source, kName, &points, span);
    whole = read_all(*d, out);
  }
  if (round_trip) {
    FUZZ_CHECK(whole && out == original);
  }
  if (!whole || points.empty()) return 0;

  FUZZ_CHECK(points.front().offset == 0);
  for (std::size_t i = 1; i < points.size(); ++i) {
    FUZZ_CHECK(points[i].offset > points[i - 1].offset && points[i].raw_offset >= points[i - 1].raw_offset);
    FUZZ_CHECK(points[i].offset <= static_cast<std::int64_t>(out.size()));
  }
  for (std::size_t i : {std::size_t{0}, points.size() / 2, points.size() - 1}) {
    const tape::access_point& p = points[i];
    FUZZ_CHECK(p.raw_offset >= 0 && p.raw_offset <= static_cast<std::int64_t>(bytes.size()));
    memory_source again(bytes, p.raw_offset, piece_size(static_cast<std::uint8_t>(piece + i)));
    auto d = tape::resume_decoder(c, again, p, kName);
    FUZZ_CHECK(d->offset() == p.offset);
    std::string tail;
    FUZZ_CHECK(read_all(*d, tail, p.offset));
    FUZZ_CHECK(tail == std::string_view(out).substr(static_cast<std::size_t>(p.offset)));
  }
  return 0;
}
