// zstd volumes: frames one after another (as `zstd -T0`, pzstd or a frame per piece write
// them), skippable frames among them. libzstd's streaming decoder stops at each frame's end,
// so every frame start is an access point {the frame's first byte, 0, decoded offset, ""}
// and a fresh decoder resumes there. libzstd checks each frame's content checksum when the
// frame has one.
#include "stream_libs.h"
#include "stream_private.h"

#include <new>
#include <zstd_errors.h>

namespace tape::detail {

namespace {

class zstd_decoder final : public buffered_decoder {
 public:
  zstd_decoder(byte_source& source, const std::string& name, std::vector<access_point>* points, std::int64_t start)
      : buffered_decoder(start),
        in_(source, name, "zstd"),
        zs_(libzstd(name)),
        points_(points),
        decoded_(start),
        stream_(zs_.ZSTD_createDStream()) {
    if (!stream_) throw std::bad_alloc();
    zs_.ZSTD_DCtx_setParameter(stream_, ZSTD_d_windowLogMax, kZstdWindowLogMax);
  }
  ~zstd_decoder() override { zs_.ZSTD_freeDStream(stream_); }

 private:
  bool decode(unsigned char* out, std::size_t room, std::size_t& made) override {
    while (made < room) {
      if (ended_) return true;
      if (at_frame_start_) {
        if (frames_ > 0) {
          if (in_.ends_after("frame")) return ended_ = true;
        } else if (in_.at_end()) {
          in_.truncated();
        }
        frame_ = in_.position();
        add_point(points_, access_point{frame_, 0, decoded_, {}});
        at_frame_start_ = false;
        ++frames_;
      }
      if (in_.available() == 0) in_.fill();
      ZSTD_inBuffer in{in_.data(), in_.available(), 0};
      ZSTD_outBuffer o{out + made, room - made, 0};
      std::size_t ret = zs_.ZSTD_decompressStream(stream_, &o, &in);
      in_.consume(in.pos);
      made += o.pos;
      decoded_ += static_cast<std::int64_t>(o.pos);
      if (zs_.ZSTD_isError(ret)) {
        if (zs_.ZSTD_getErrorCode(ret) == ZSTD_error_memory_allocation) throw std::bad_alloc();
        if (zs_.ZSTD_getErrorCode(ret) == ZSTD_error_prefix_unknown && frames_ > 1)
          fail("bytes that are not zstd data follow its last frame, " + at(frame_));
        if (zs_.ZSTD_getErrorCode(ret) == ZSTD_error_frameParameter_windowTooLarge)
          beyond_limits(in_.name(), "the zstd frame " + at(frame_) + " needs a window larger than the " +
               std::to_string((1 << kZstdWindowLogMax) >> 20) + " MiB TAPE allows");
        fail("the zstd frame " + at(frame_) + " cannot be decoded: " + zs_.ZSTD_getErrorName(ret));
      }
      if (ret == 0) {
        at_frame_start_ = true;
      } else if (in.pos == 0 && o.pos == 0) {
        if (in_.at_end()) in_.truncated();
        if (++stalls_ > 2) fail("the zstd data stalls " + at(in_.position()));
      } else {
        stalls_ = 0;
      }
    }
    return false;
  }

  [[noreturn]] void fail(const std::string& what) const { damaged(in_.name(), what); }

  input in_;
  const zstd_api& zs_;
  std::vector<access_point>* points_;
  std::int64_t decoded_;
  ZSTD_DStream* stream_;
  std::int64_t frame_ = 0;
  std::int64_t frames_ = 0;
  bool at_frame_start_ = true, ended_ = false;
  int stalls_ = 0;
};

// zstd's magic, after any skippable frames; a volume cut inside one, or of skippable frames
// that some other magic than lz4's follows, is taken as zstd, whose decoder then names what
// is wrong.
bool shows_zstd(std::string_view b) {
  std::size_t at = after_skippable_frames(b);
  if (at == std::string_view::npos) return true;
  if (b.size() < at + 4) return at > 0;
  std::uint32_t magic = le32(b, at);
  if (magic == 0xFD2FB528u) return true;
  if (magic == 0x184D2204u || magic == 0x184C2102u) return false;  // lz4's frames
  return at > 0;
}

std::unique_ptr<stream_decoder> open_zstd(byte_source& source, const std::string& name,
                                          std::vector<access_point>* points, std::int64_t) {
  return std::make_unique<zstd_decoder>(source, name, points, 0);
}

// A frame's start: a fresh decoder there.
std::unique_ptr<stream_decoder> resume_zstd(byte_source& source, const access_point& point, const std::string& name) {
  if (!point.window.empty() || point.bits != 0) bad_point(name, "a zstd access point has no window or bits");
  return std::make_unique<zstd_decoder>(source, name, nullptr, point.offset);
}

}  // namespace

const stream_format zstd_format{compression::zstd, "zstd", shows_zstd, open_zstd, resume_zstd, true};

}  // namespace tape::detail
