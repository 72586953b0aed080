// TAPE's own decoders on streams written here with zlib, liblzma, libzstd and libbz2: round
// trips, access points resumed at the first, a middle and the last, damage named by volume,
// and the compression a volume's first bytes show.
#include "memory_source.h"
#include "stream_decoder.h"
#include "tape_error.h"
#include "volume_stream.h"

#include <algorithm>
#include <bzlib.h>
#include <cstring>
#include <gtest/gtest.h>
#include <lzma.h>
#include <string>
#include <vector>
#include <zlib.h>
#include <zstd.h>

namespace {

using tape::access_point;
using tape::compression;

// The volume name handed to the decoders, which the damage tests expect back verbatim at the start
// of each message. The streams come from memory sources, so no volume of that name has to exist.
const std::string kName = "volume 3 (/srv/tape/v3.tar.gz)";

using harness::memory_source;

// Text like a tar of listings: words, numbers and line ends from a fixed generator.
std::string text(std::size_t size) {
  // The short list repeats words often, so compressors find matches; the numbers that `text` mixes
  // in keep the stream from becoming one long run.
  static const char* const words[] = {"GAME", "ZIP",  "files", "the ",  "door", "tape", "1994", "shareware", "BBS",
                                      "ansi", "menu", "sysop", "upload", ".ARJ", "demo", "v2.0", "\r\n",     "    "};
  std::string out;
  // A round adds at most 9 letters, 5 digits and a blank, 15 bytes in all, so the 16 spare bytes
  // let the last round overshoot `size` without a reallocation.
  out.reserve(size + 16);
  // The fixed seed gives the same bytes on each run, and a shorter text is the beginning of a
  // longer one. Tests that compare offsets or access points between two runs need this.
  std::uint32_t state = 12345;
  while (out.size() < size) {
    // The product wraps at 32 bits, as unsigned arithmetic may. The word is picked from bits 16
    // and up because the low bits of such a generator repeat after short periods.
    state = state * 1103515245u + 12345u;
    out += words[(state >> 16) % (sizeof words / sizeof *words)];
    if ((state >> 8) % 5 == 0) out += std::to_string(state % 100000);
    out += ' ';
  }
  // The last round may have gone past `size`, so the tail is cut, possibly in the middle of a
  // word.
  out.resize(size);
  return out;
}

std::string gzip_member(const std::string& data, gz_header* header = nullptr) {
  z_stream z{};
  // Window bits of 15 + 16 make zlib write a gzip header and trailer around the deflate data, with
  // a 32 KiB window.
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // zlib takes the header only between deflateInit2 and the first deflate call. It keeps the
  // pointer, so the caller's header and the strings in it must live until deflate has run.
  if (header) deflateSetHeader(&z, header);
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // The output buffer is sized for the worst case, so one call with Z_FINISH must end the stream.
  // Anything but Z_STREAM_END would leave a cut member and make later failures misleading.
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string raw_deflate(const std::string& data) {
  z_stream z{};
  // Negative window bits give bare deflate data with no header, length or checksum, as a zip
  // member holds it. Its end is marked only inside the deflate data itself.
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Each piece of `piece` bytes compressed on its own, the results in a row: gzip members, zstd
// frames or bzip2 streams as parallel compressors write them.
template <typename Compress>
std::string in_pieces(const std::string& data, std::size_t piece, Compress compress) {
  std::string out;
  // The last piece may be shorter: 600000 bytes in pieces of 65536 give nine full ones and one of
  // 10176. Empty data gives no piece at all, so an empty member has to be added by the caller.
  for (std::size_t at = 0; at < data.size(); at += piece) out += compress(data.substr(at, piece));
  return out;
}

// Compresses into one xz stream cut into blocks of `block_size` decoded bytes, which must not be
// zero. Block starts are where an xz decoder can resume, so the block size decides how many access
// points a test can expect.
std::string xz(const std::string& data, std::size_t block_size, lzma_check check = LZMA_CHECK_CRC64) {
  lzma_stream s = LZMA_STREAM_INIT;
  lzma_mt mt{};
  mt.threads = 2;
  mt.block_size = block_size;
  mt.preset = 1;
  mt.check = check;
  EXPECT_EQ(lzma_stream_encoder_mt(&s, &mt), LZMA_OK);
  // liblzma's bound is for a stream of a single block, so 64 bytes are added for each block's own
  // header, check and index entry. For 600000 bytes in blocks of 100000 that is 7 * 64 = 448 more.
  std::string out(lzma_stream_buffer_bound(data.size()) + (data.size() / block_size + 1) * 64, '\0');
  s.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
  s.avail_in = data.size();
  s.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  s.avail_out = out.size();
  lzma_ret ret;
  // The threaded encoder may return LZMA_OK several times before it is done, so the call is
  // repeated with LZMA_FINISH until the result changes. A full buffer would end the loop with an
  // error, which the next check reports.
  while ((ret = lzma_code(&s, LZMA_FINISH)) == LZMA_OK) {
  }
  EXPECT_EQ(ret, LZMA_STREAM_END);
  out.resize(s.total_out);
  lzma_end(&s);
  return out;
}

std::string zstd_frame(const std::string& data) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  // The checksum takes the last four bytes of the frame. The tests that flip a frame's last byte
  // count on it being there.
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
  std::string out(ZSTD_compressBound(data.size()), '\0');
  std::size_t n = ZSTD_compress2(c, out.data(), out.size(), data.data(), data.size());
  EXPECT_FALSE(ZSTD_isError(n));
  ZSTD_freeCCtx(c);
  out.resize(n);
  return out;
}

std::string zstd_skippable(const std::string& payload) {
  // A skippable frame is a magic number, a four-byte payload length with the low byte first, and
  // the payload. For "pzstd" the length bytes are 5, 0, 0, 0. Decoders must step over it without
  // giving any output.
  std::string out("\x50\x2A\x4D\x18", 4);
  for (int i = 0; i < 4; ++i) out += static_cast<char>((payload.size() >> (8 * i)) & 0xFF);
  return out + payload;
}

std::string bzip2(const std::string& data) {
  // bzip2 asks for room of 1 % more than the input plus 600 bytes; 700 also covers the rounding
  // down of the division. `length` goes in as the room and comes back as the size used.
  std::string out(data.size() + data.size() / 100 + 700, '\0');
  unsigned length = static_cast<unsigned>(out.size());
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(data.data()),
                                     static_cast<unsigned>(data.size()), 9, 0, 0),
            BZ_OK);
  out.resize(length);
  return out;
}

// Everything the decoder gives, read `size` bytes at a time.
std::string read_all(tape::stream_decoder& d, std::size_t size = 100000) {
  // A read of 0 bytes means the end, so `size` must be above zero or the loop would stop before
  // reading anything. Errors from the decoder pass through to the caller, and the bytes gathered
  // so far are lost with them.
  std::string out, buffer(size, '\0');
  while (std::size_t n = d.read(buffer.data(), size)) out.append(buffer.data(), n);
  return out;
}

// `piece` sets how the source hands out compressed bytes and `size` how much is asked of the
// decoder at a time. Varying the two separately moves the seams on the input and output sides
// independently.
std::string decode(compression c, const std::string& bytes, std::size_t piece = 1 << 20, std::size_t size = 100000) {
  memory_source source(bytes, 0, piece);
  auto d = tape::open_decoder(c, source, kName);
  std::string out = read_all(*d, size);
  EXPECT_EQ(d->offset(), static_cast<std::int64_t>(out.size()));
  char byte;
  // A further read after the end must give 0 again, not start over or throw.
  EXPECT_EQ(d->read(&byte, 1), 0u) << "the stream ended once and for all";
  return out;
}

struct round_trip {
  const char* label;
  compression c;
  std::string bytes;
};

TEST(StreamDecoder, RoundTrips) {
  const std::string data = text(600000), small = text(3000);
  gz_header header{};
  header.name = reinterpret_cast<Bytef*>(const_cast<char*>("v3.tar"));
  header.comment = reinterpret_cast<Bytef*>(const_cast<char*>("tape 3"));
  // One extra subfield: the two-letter id, a length of 2 with the low byte first, then two bytes
  // of data. It holds a zero byte, so `extra_len` has to give its size of 6.
  header.extra = reinterpret_cast<Bytef*>(const_cast<char*>("AB\2\0xy"));
  header.extra_len = 6;
  header.hcrc = 1;
  // 600000 is 6080 bytes past a multiple of 10240, so this makes 4160 zeros. That is also a
  // multiple of 4, which xz demands of padding after a stream.
  const std::string zeros(10240 - 600000 % 10240, '\0');
  const round_trip cases[] = {
      {"gzip, one member", compression::gzip, gzip_member(data)},
      {"gzip, members of 64 KiB and an empty one", compression::gzip,
       in_pieces(data, 65536, [](const std::string& p) { return gzip_member(p); }) + gzip_member("")},
      {"gzip, a header with name, comment, extra and CRC", compression::gzip, gzip_member(data, &header)},
      {"gzip, a tape's zeros after it", compression::gzip, gzip_member(data) + zeros},
      {"xz, blocks of 100 KB", compression::xz, xz(data, 100000)},
      {"xz, two streams (CRC-32, SHA-256) with padding and zeros", compression::xz,
       xz(data.substr(0, 250000), 50000, LZMA_CHECK_CRC32) + std::string(8, '\0') +
           xz(data.substr(250000), 1 << 20, LZMA_CHECK_SHA256) + zeros},
      {"xz, no check", compression::xz, xz(data, 1 << 20, LZMA_CHECK_NONE)},
      {"zstd, frames of 64 KiB, skippable frames", compression::zstd,
       zstd_skippable("pzstd") + in_pieces(data, 65536, zstd_frame) + zstd_skippable("") + zeros},
      {"bzip2, streams of 200 KB", compression::bzip2, in_pieces(data, 200000, bzip2) + zeros},
      {"none", compression::none, data},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    const std::string& want = row.c == compression::none ? row.bytes : data;
    // The default piece of 1 MiB holds any of these streams whole, so this run has no input seams;
    // the next two add seams in the input and in the output.
    EXPECT_EQ(decode(row.c, row.bytes), want);
    EXPECT_EQ(decode(row.c, row.bytes, 4093, 1 << 20), want);  // small pieces, large reads
    EXPECT_EQ(decode(row.c, row.bytes, 65536, 77), want);      // small reads
    memory_source source(row.bytes);
    auto d = tape::open_decoder(row.c, source, kName);
    // The odd distance lands inside a unit, not on its edge: one byte into the fourth xz block of
    // 100000, or 37857 bytes into the fifth gzip member of 65536. The assertion stops the test
    // here because the checks below rest on the position.
    ASSERT_TRUE(d->skip(300001));
    EXPECT_EQ(d->offset(), 300001);
    EXPECT_EQ(read_all(*d), want.substr(300001));
    EXPECT_FALSE(d->skip(1));
  }
  // With input and output both at one byte, every field of the gzip header and trailer is split
  // between reads, so the decoder has to keep its state across each of them.
  EXPECT_EQ(decode(compression::gzip, gzip_member(small), 1, 1), small);  // a byte at a time
  EXPECT_EQ(decode(compression::gzip, gzip_member("")), "");
}

struct pointed {
  const char* label;
  compression c;
  std::string bytes;
  // The distance between points asked of open_decoder. The xz and zstd rows pass 0 and still
  // expect points, since theirs come from block and frame starts.
  std::int64_t span;
};

TEST(StreamDecoder, AccessPointsResumeAtFirstMiddleAndLast) {
  const std::string data = text(8 << 20);
  const pointed cases[] = {
      {"gzip, one member", compression::gzip, gzip_member(data), 1 << 20},
      {"gzip, members of 1 MiB", compression::gzip,
       in_pieces(data, 1 << 20, [](const std::string& p) { return gzip_member(p); }), 400000},
      {"xz, two streams of blocks of 1 MiB", compression::xz,
       xz(data.substr(0, 3 << 20), 1 << 20) + std::string(4, '\0') + xz(data.substr(3 << 20), 1 << 20), 0},
      {"zstd, frames of 1 MiB", compression::zstd, in_pieces(data, 1 << 20, zstd_frame), 0},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    std::vector<access_point> points, again;
    {
      memory_source source(row.bytes);
      auto d = tape::open_decoder(row.c, source, kName, &points, row.span);
      ASSERT_EQ(read_all(*d), data);
    }
    {
      // Points must depend on the stream alone. If they shifted with the size of the source's
      // pieces or of the reads, the comparison with `again` below would fail.
      memory_source source(row.bytes, 0, 4093);  // other piece boundaries, the same points
      auto d = tape::open_decoder(row.c, source, kName, &again, row.span);
      ASSERT_EQ(read_all(*d, 511), data);
    }
    // 8 MiB in units of 1 MiB gives at least eight points: for xz, three blocks in the first
    // stream and five in the second.
    ASSERT_GE(points.size(), 8u);
    ASSERT_EQ(points.size(), again.size());
    EXPECT_EQ(points.front().offset, 0);
    // An xz stream opens with a 12-byte header and its first block follows, so the first point
    // lies at byte 12. A gzip member or zstd frame is entered at its very first byte.
    EXPECT_EQ(points.front().raw_offset, row.c == compression::xz ? 12 : 0);
    int with_bits = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      const access_point& p = points[i];
      EXPECT_TRUE(p.raw_offset == again[i].raw_offset && p.bits == again[i].bits && p.offset == again[i].offset &&
                  p.window == again[i].window);
      if (i > 0) {
        // Decoded offsets must rise strictly, so no two points stand for the same place. Raw
        // offsets need only not fall back.
        EXPECT_GT(p.offset, points[i - 1].offset);
        EXPECT_GE(p.raw_offset, points[i - 1].raw_offset);
      }
      if (row.c != compression::gzip || p.window.empty()) {
        // For xz, `bits` carries the id of the stream's check, because a decoder that starts at a
        // block never sees the stream header that names it. A gzip point with an empty window sits
        // at a member's start, on a whole byte.
        EXPECT_EQ(p.bits, row.c == compression::xz ? LZMA_CHECK_CRC64 : 0);
        continue;
      }
      // Inside a gzip member: the window is the output before the point, at most 32 KiB.
      with_bits += p.bits != 0;
      // The window is stored as a zlib stream. The buffer holds exactly the 32 KiB deflate can
      // look back, so a larger window makes uncompress fail and the assertion with it.
      std::string window(32768, '\0');
      uLongf length = window.size();
      ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(window.data()), &length,
                           reinterpret_cast<const Bytef*>(p.window.data()), p.window.size()),
                Z_OK);
      window.resize(length);
      // Looking back stops at the member's start. The row with a span of 400000 has members of 1
      // MiB, so a point at 1068576 would be 20000 bytes into its member, and its window would be
      // those 20000 bytes, not 32768.
      std::size_t in_member = row.span == 400000 ? p.offset % (1 << 20) : p.offset;
      EXPECT_EQ(window, data.substr(p.offset - std::min<std::int64_t>(in_member, 32768), length));
    }
    if (row.c == compression::gzip) {
      EXPECT_GT(with_bits, 0);
    }
    for (std::size_t i : {std::size_t{0}, points.size() / 2, points.size() - 1}) {
      SCOPED_TRACE("point " + std::to_string(i) + " at decoded offset " + std::to_string(points[i].offset));
      // The source has to start at the point's raw offset, as the decoder reads on from where the
      // source stands.
      memory_source source(row.bytes, points[i].raw_offset, 65537);
      auto d = tape::resume_decoder(row.c, source, points[i], kName);
      // `offset` counts from the start of the whole decoded volume, not from the point, so it ends
      // at the full size even after a resume.
      EXPECT_EQ(d->offset(), points[i].offset);
      EXPECT_EQ(read_all(*d), data.substr(static_cast<std::size_t>(points[i].offset)));
      EXPECT_EQ(d->offset(), static_cast<std::int64_t>(data.size()));
    }
  }
}

TEST(StreamDecoder, DeflateOfAZipMemberEndsWithItsData) {
  const std::string data = text(200000);
  const std::string local = "PK\3\4 local header";
  const std::string zip = local + raw_deflate(data) + "PK\1\2 central directory";
  // The raw offset is the length of the local header, 17 bytes, while the decoded offset is 0.
  // Bits and window stay empty because the data begins there with nothing to look back to.
  const access_point start{static_cast<std::int64_t>(local.size()), 0, 0, {}};
  for (std::size_t piece : {std::size_t{1} << 20, std::size_t{1000}}) {
    memory_source source(zip, start.raw_offset, piece);
    auto d = tape::resume_decoder(compression::deflate, source, start, kName);
    // The deflate data marks its own last block, so the decoder must stop there and not take the
    // directory bytes behind it for garbage.
    EXPECT_EQ(read_all(*d), data);
  }
  const std::string cut = zip.substr(0, zip.size() / 2);
  memory_source source(cut, start.raw_offset);
  auto d = tape::resume_decoder(compression::deflate, source, start, kName);
  try {
    read_all(*d);
    FAIL() << "no error";
  } catch (const tape::stream_error& e) {
    EXPECT_EQ(e.why(), tape::stream_error::cause::damage);
    // The position in the message counts from the start of the volume, including the 17 bytes
    // skipped before the source began.
    EXPECT_EQ(std::string(e.what()), kName + " is damaged: it ends before its deflate data does, at byte " +
                                         std::to_string(cut.size()));
  }
}

TEST(StreamDecoder, PlainVolumesPassAsTheyAre) {
  const std::string data = text(5000);
  EXPECT_EQ(decode(compression::none, data, 7, 3), data);
  memory_source source(data, 1000);
  // In a plain volume raw and decoded offsets are the same number, so both are 1000 here.
  auto d = tape::resume_decoder(compression::none, source, access_point{1000, 0, 1000, {}}, kName);
  EXPECT_EQ(d->offset(), 1000);
  EXPECT_EQ(read_all(*d), data.substr(1000));
  EXPECT_EQ(d->offset(), 5000);
}

std::string flipped(std::string bytes, std::size_t at) {
  // The mask is not zero, so the byte changes whatever it was. `bytes` is a copy, so the good
  // stream stays usable for other rows.
  bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
  return bytes;
}

// Where an xz stream's index begins: before the footer, by the footer's backward size.
std::size_t xz_index(const std::string& stream) {
  lzma_stream_flags footer;
  EXPECT_EQ(lzma_stream_footer_decode(&footer, reinterpret_cast<const std::uint8_t*>(stream.data()) + stream.size() - 12),
            LZMA_OK);
  // The footer is the last 12 bytes, so an index of 16 bytes would begin 28 bytes before the end.
  // The stream must be passed alone, with no padding behind it.
  return stream.size() - 12 - footer.backward_size;
}

struct damage {
  const char* label;
  compression c;
  std::string bytes;
  std::string says;  // in the message after "NAME is damaged: "
};

TEST(StreamDecoder, DamageIsAnErrorNamingTheVolume) {
  const std::string data = text(300000);
  const std::string gz = gzip_member(data), x = xz(data, 1 << 20), zs = zstd_frame(data), bz = bzip2(data);
  std::string reserved = gz;
  // Byte 3 of a gzip header holds the flags, and 0x20 sets one of the three reserved bits.
  reserved[3] = '\x20';
  // The offsets aim at fixed trailers. A gzip member ends with four bytes of CRC-32 and four of
  // length, so size - 6 hits the first and size - 3 the second. In xz the byte before the index is
  // the last of a block's check, and size - 7 falls in the footer's backward size.
  const damage cases[] = {
      {"gzip, a data byte", compression::gzip, flipped(gz, gz.size() / 2), "the gzip data "},
      {"gzip, its CRC-32", compression::gzip, flipped(gz, gz.size() - 6), "fails its CRC-32 check: the member at byte 0"},
      {"gzip, its length", compression::gzip, flipped(gz, gz.size() - 3), "fails its length check"},
      {"gzip, cut short", compression::gzip, gz.substr(0, gz.size() - 5), "it ends before its gzip data does, at byte"},
      {"gzip, cut in its header", compression::gzip, gz.substr(0, 5), "it ends before its gzip data does, at byte 5"},
      {"gzip, empty", compression::gzip, "", "it ends before its gzip data does, at byte 0"},
      {"gzip, reserved flags", compression::gzip, reserved, "the gzip member at byte 0 has reserved header flags set"},
      {"gzip, garbage after it", compression::gzip, gz + "junk", "bytes that are not gzip data follow its last member"},
      {"gzip, garbage after zeros", compression::gzip, gz + std::string(512, '\0') + "x", "follow the zeros"},
      {"gzip, a second member damaged", compression::gzip, gz + flipped(gz, gz.size() - 6), "fails its CRC-32 check"},
      {"xz, a data byte", compression::xz, flipped(x, x.size() / 2), "the xz block at byte 12 is corrupt"},
      {"xz, its check", compression::xz, flipped(x, xz_index(x) - 1), "or fails its CRC-64 check"},
      {"xz, its index", compression::xz, flipped(x, xz_index(x) + 2), "the xz index"},
      {"xz, its footer", compression::xz, flipped(x, x.size() - 7), "the xz stream footer"},
      {"xz, cut short", compression::xz, x.substr(0, x.size() - 1), "it ends before its xz data does"},
      {"xz, padding of 3", compression::xz, x + std::string(3, '\0') + x, "not a multiple of 4 bytes"},
      {"xz, garbage after it", compression::xz, x + "junk", "bytes that are not xz data follow its last xz stream"},
      {"zstd, a data byte", compression::zstd, flipped(zs, zs.size() / 2), "the zstd frame at byte 0 cannot be decoded"},
      {"zstd, its checksum", compression::zstd, flipped(zs, zs.size() - 1), "checksum"},
      {"zstd, cut short", compression::zstd, zs.substr(0, zs.size() - 1), "it ends before its zstd data does"},
      {"zstd, garbage after it", compression::zstd, zs + "junk", "bytes that are not zstd data follow its last frame"},
      {"bzip2, a data byte", compression::bzip2, flipped(bz, bz.size() / 2), "is corrupt or fails its CRC check"},
      {"bzip2, its stream CRC", compression::bzip2, flipped(bz, bz.size() - 2), "is corrupt or fails its CRC check"},
      {"bzip2, cut short", compression::bzip2, bz.substr(0, bz.size() - 1), "it ends before its bzip2 data does"},
      {"bzip2, garbage after it", compression::bzip2, bz + "junk", "bytes that are not bzip2 data follow its last stream"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    // Each case runs with the whole stream in one piece and then in pieces of 999 bytes, as an
    // error must come out the same when its bytes are split.
    for (std::size_t piece : {std::size_t{1} << 20, std::size_t{999}}) {
      memory_source source(row.bytes, 0, piece);
      auto d = tape::open_decoder(row.c, source, kName);
      std::string got;
      try {
        got = read_all(*d);
        ADD_FAILURE() << "no error";
      } catch (const tape::stream_error& e) {
        EXPECT_EQ(e.why(), tape::stream_error::cause::damage);
        std::string message = e.what();
        EXPECT_EQ(message.rfind(kName + " is damaged: ", 0), 0u) << message;
        EXPECT_NE(message.find(row.says), std::string::npos) << message;
        // A second attempt must throw again. A 0 here would look like a normal end, and a caller
        // could take the damaged volume as complete.
        EXPECT_THROW(read_all(*d), tape::stream_error) << "the error stays";
      }
    }
  }
}

struct after_point {
  const char* label;
  compression c;
  std::string bytes;
  std::size_t damage;  // where a byte is flipped, after the point
  std::string says;    // in the message; empty: no error (a check passed over)
};

// A decoder resumed in the first member, stream or frame checks everything after it.
TEST(StreamDecoder, ResumedDecodersCheckWhatFollows) {
  const std::string data = text(2 << 20), first = data.substr(0, 1 << 20), second = data.substr(1 << 20);
  const std::string gz1 = gzip_member(first), gz = gz1 + gzip_member(second);
  const std::string xz1 = xz(first, 300000), x = xz1 + std::string(4, '\0') + xz(second, 300000);
  const std::string zs1 = zstd_frame(first), zs = zs1 + zstd_frame(second);
  // The first row expects no error: a decoder that starts inside a member has not seen the bytes
  // before the point and cannot check the CRC-32 over all of them. The following members are read
  // from their start, so their checks count.
  const after_point cases[] = {
      {"gzip, the resumed member's CRC-32", compression::gzip, gz, gz1.size() - 6, ""},
      {"gzip, the next member's CRC-32", compression::gzip, gz, gz.size() - 6, "fails its CRC-32 check"},
      {"gzip, the next member's header", compression::gzip, gz, gz1.size() + 2, "compressed by method"},
      {"xz, the resumed stream's index", compression::xz, x, xz_index(xz1) + 1, "the xz index"},
      {"xz, the resumed stream's footer", compression::xz, x, xz1.size() - 6, "the xz stream footer"},
      {"xz, the next stream's data", compression::xz, x, xz1.size() + 4 + 500, "is corrupt"},
      {"zstd, the next frame's checksum", compression::zstd, zs, zs.size() - 1, "checksum"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    std::vector<access_point> points;
    memory_source clean(row.bytes);
    read_all(*tape::open_decoder(row.c, clean, kName, &points, 300000));
    // For the xz row, blocks of 300000 start at 0, 300000, 600000 and 900000, so the last point
    // below 1 MiB is at 900000.
    access_point p;  // the last one in the first member, stream or frame
    for (const auto& q : points)
      if (q.offset < (1 << 20)) p = q;
    // The point must lie past the start, or nothing would show that resuming inside a member
    // works. The zstd row has one frame per MiB, so its only point there is at 0 and the bound is
    // -1.
    ASSERT_GT(p.offset, row.c == compression::zstd ? -1 : 0);
    // Damage before the point would never be read, and the row would prove nothing.
    ASSERT_LT(static_cast<std::size_t>(p.raw_offset), row.damage);
    const std::string damaged = flipped(row.bytes, row.damage);
    memory_source source(damaged, p.raw_offset);
    auto d = tape::resume_decoder(row.c, source, p, kName);
    try {
      EXPECT_EQ(read_all(*d), data.substr(p.offset));
      EXPECT_TRUE(row.says.empty()) << "no error";
    } catch (const tape::stream_error& e) {
      EXPECT_EQ(e.why(), tape::stream_error::cause::damage);
      EXPECT_FALSE(row.says.empty()) << e.what();
      EXPECT_NE(std::string(e.what()).find(row.says), std::string::npos) << e.what();
    }
  }
}

TEST(StreamDecoder, DamageComesAfterTheGoodBytesBeforeIt) {
  const std::string data = text(1 << 20);
  std::string stream = in_pieces(data, 100000, [](const std::string& p) { return gzip_member(p); });
  // A gzip trailer takes 8 bytes, so 20 from the end is still compressed data. The last member
  // holds the 48576 bytes left after ten members of 100000.
  stream[stream.size() - 20] ^= 0x10;  // in the last member
  memory_source source(stream);
  auto d = tape::open_decoder(compression::gzip, source, kName);
  std::string got, buffer(4096, '\0');
  EXPECT_THROW(
      while (std::size_t n = d->read(buffer.data(), buffer.size())) got.append(buffer.data(), n), tape::stream_error);
  // The ten good members make 1000000 bytes, which must all be handed over before the error is
  // thrown. The size is checked first, so a short result shows up as such.
  EXPECT_GE(got.size(), 1000000u);
  EXPECT_EQ(got.substr(0, 1000000), data.substr(0, 1000000));
}

TEST(StreamDecoder, AccessPointsTheCatalogueCannotHaveKept) {
  const std::string data = text(1000);
  const std::string gz = gzip_member(data), x = xz(data, 1 << 20);
  struct bad {
    compression c;
    access_point point;
  };
  // The rows have, in turn, a window that does not inflate, a bit count above 7, bits without a
  // window, an unknown xz check id, and a window where zstd uses none.
  const bad cases[] = {
      {compression::gzip, {10, 3, 0, "not a zlib stream"}},
      {compression::gzip, {10, 9, 0, "x"}},
      {compression::gzip, {0, 2, 0, ""}},
      {compression::xz, {12, 99, 0, ""}},
      {compression::zstd, {0, 0, 0, "window"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(tape::compression_name(row.c));
    // The zstd row gets gzip bytes, yet the cause must still be the point: it has to be refused
    // before the data is judged.
    memory_source source(row.c == compression::xz ? x : gz, row.point.raw_offset);
    try {
      auto d = tape::resume_decoder(row.c, source, row.point, kName);
      // The error may come when the decoder is made or at its first read, so both calls stand
      // inside the try.
      read_all(*d);
      ADD_FAILURE() << "no error";
    } catch (const tape::stream_error& e) {
      EXPECT_EQ(e.why(), tape::stream_error::cause::point);
      EXPECT_NE(std::string(e.what()).find(kName), std::string::npos) << e.what();
    }
  }
}

TEST(StreamDecoder, Sniff) {
  using std::string_view;
  // Rows with zero bytes that matter give their length, as a plain literal converted to a
  // string_view ends at its first zero. The two skippable frames show that the format is decided
  // by what follows them, not by the frame itself.
  const struct {
    string_view bytes;
    compression c;
  } cases[] = {
      {"\x1F\x8B\x08\x00", compression::gzip},
      {string_view("\xFD\x37\x7A\x58\x5A\x00\x00\x04", 8), compression::xz},
      {"\x28\xB5\x2F\xFD\x24", compression::zstd},
      {string_view("\x50\x2A\x4D\x18\x04\x00\x00\x00pzst\x28\xB5\x2F\xFD", 16), compression::zstd},  // pzstd
      {string_view("\x5F\x2A\x4D\x18\x00\x00\x00\x00\x04\x22\x4D\x18", 12), compression::other},   // lz4 after it
      {"BZh91AY&SY\x01", compression::bzip2},
      {string_view("BZh1\x17\x72\x45\x38\x50\x90\0\0\0\0", 14), compression::bzip2},  // empty
      {"BZh9 a file named so\0", compression::none},
      {"BZh0" "1AY&SY", compression::none},
      {"\x04\x22\x4D\x18\x64\x40", compression::other},  // lz4
      {"LZIP\x01", compression::other},
      {"\x1F\x9D\x90", compression::other},  // compress
      {string_view("\x5D\x00\x00\x80\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 13), compression::other},  // lzma
      {string_view("\x5D\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 13), compression::none},  // "]"
      {string_view("\x89LZO\0\r\n\x1A\n", 9), compression::other},
      {"./files/GAME.ZIP\0", compression::none},
      {"PK\3\4", compression::none},
      {"\x1F", compression::none},
      {"", compression::none},
  };
  for (const auto& row : cases) EXPECT_EQ(tape::sniff(row.bytes), row.c) << testing::PrintToString(std::string(row.bytes));
  // Each name must lead back to its own value, so a name that is written down can be read again; a
  // name not in the table becomes `other`.
  for (compression c : {compression::none, compression::gzip, compression::xz, compression::zstd, compression::bzip2,
                        compression::deflate, compression::other})
    EXPECT_EQ(tape::compression_named(tape::compression_name(c)), c);
  EXPECT_EQ(tape::compression_named("lz4"), compression::other);
}

// What the table says of each format, which a restore's direct paths go by.
TEST(StreamDecoder, TheTableSaysWhatEachFormatCanDo) {
  // The three abilities are separate: bzip2 is decoded but cannot be resumed, and deflate can be
  // resumed at a given point but keeps none of its own.
  const struct {
    compression c;
    bool decodes_itself, resumes, keeps_access_points;
  } rows[] = {
      {compression::none, true, true, false},  {compression::gzip, true, true, true},
      {compression::xz, true, true, true},     {compression::zstd, true, true, true},
      {compression::bzip2, true, false, false}, {compression::deflate, true, true, false},
      {compression::other, false, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(tape::compression_name(row.c));
    EXPECT_EQ(tape::decodes_itself(row.c), row.decodes_itself);
    EXPECT_EQ(tape::resumes(row.c), row.resumes);
    EXPECT_EQ(tape::keeps_access_points(row.c), row.keeps_access_points);
  }
  memory_source source(gzip_member(text(100)));
  // Asking for a decoder the table rules out is a caller's mistake, so it is a logic_error and not
  // a stream_error, which would blame the volume. Callers have to ask the table first.
  EXPECT_THROW(tape::open_decoder(compression::other, source, kName), std::logic_error);
  EXPECT_THROW(tape::resume_decoder(compression::bzip2, source, access_point{}, kName), std::logic_error);
}

// Through TAPE's own way into the decoders, their errors are TAPE's: damage is damage, a
// volume beyond the limits a device error, a point that cannot be used the catalogue's.
TEST(StreamDecoder, TapeReadsTheDecodersErrorsAsItsOwn) {
  const std::string gz = gzip_member(text(300000));
  const std::string bad = flipped(gz, gz.size() - 6);
  memory_source damaged(bad);
  auto d = tape::open_stream(compression::gzip, damaged, kName);
  try {
    read_all(*d);
    ADD_FAILURE() << "no error";
  } catch (const tape::error& e) {
    EXPECT_EQ(e.code(), tape::status::device);
    EXPECT_TRUE(e.is_damage());
    EXPECT_EQ(std::string(e.what()).rfind(kName + " is damaged: the gzip data fails its CRC-32 check", 0), 0u) << e.what();
  }
  memory_source source(gz, 10);
  try {
    // No read follows: the unusable window must be refused by the call itself. The code is
    // `catalogue` and not `device`, since indexing again cures it.
    tape::resume_stream(compression::gzip, source, access_point{10, 3, 0, "not a zlib stream"}, kName);
    ADD_FAILURE() << "no error";
  } catch (const tape::error& e) {
    EXPECT_EQ(e.code(), tape::status::catalogue);
    EXPECT_FALSE(e.is_damage());
    EXPECT_EQ(std::string(e.what()), "the catalogue's access point into " + kName +
                                         " cannot be used: its window is not a zlib stream of at most 32 KiB: index the "
                                         "volume again");
  }
  EXPECT_THROW(tape::window_at(access_point{10, 3, 0, "not a zlib stream"}, kName), tape::error);
  // The error is built by hand, so the mapping of `limits` is tested without a stream that exceeds
  // any. It shares the `device` code with damage, and only `is_damage` tells the two apart.
  tape::error limits = tape::error_of(tape::stream_error(tape::stream_error::cause::limits, kName, "too large"));
  EXPECT_EQ(limits.code(), tape::status::device);
  EXPECT_FALSE(limits.is_damage());
  EXPECT_EQ(std::string(limits.what()), kName + " cannot be read: too large");
}

}  // namespace
