/*
 * Wraps the stream decoders so that a stream_error leaving them becomes TAPE's error with a
 * fitting status. Opening or resuming is translated once here, and the tape_stream returned
 * translates each later read and skip, so callers handle one error type throughout.
 */
#include "volume_stream.h"

#include <utility>

namespace tape {

namespace {

// Runs a call into a decoder, its error turned into TAPE's.
template <typename Call>
auto as_tape(Call&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const stream_error& e) {
    throw error_of(e);
  }
}

// A decoder whose every call passes its errors on as TAPE's.
class tape_stream final : public stream_decoder {
 public:
  explicit tape_stream(std::unique_ptr<stream_decoder> d) : d_(std::move(d)) {}
  std::size_t read(char* buffer, std::size_t size) override { return as_tape([&] { return d_->read(buffer, size); }); }
  std::int64_t offset() const override { return d_->offset(); }
  bool skip(std::int64_t count) override { return as_tape([&] { return d_->skip(count); }); }

 private:
  std::unique_ptr<stream_decoder> d_;
};

}  // namespace

error error_of(const stream_error& e) {
  switch (e.why()) {
    case stream_error::cause::damage: return error(error::damage, e.what());
    case stream_error::cause::limits: return error(status::device, e.what());
    // Leaves the switch for the catalogue error below, whose message is built from the stream's
    // name and the detail instead of what().
    case stream_error::cause::point: break;
  }
  return error(status::catalogue, "the catalogue's access point into " + e.stream() + " cannot be used: " + e.detail() +
                                      ": index the volume again");
}

std::unique_ptr<stream_decoder> open_stream(compression c, byte_source& source, const std::string& name,
                                            std::vector<access_point>* points, std::int64_t span) {
  // as_tape covers errors thrown while the decoder is being made, before there is a tape_stream to
  // catch them.
  return std::make_unique<tape_stream>(as_tape([&] { return open_decoder(c, source, name, points, span); }));
}

std::unique_ptr<stream_decoder> resume_stream(compression c, byte_source& source, const access_point& point,
                                              const std::string& name) {
  // A point refused during this call comes out as status::catalogue, before any data has been read
  // through the result.
  return std::make_unique<tape_stream>(as_tape([&] { return resume_decoder(c, source, point, name); }));
}

std::string window_at(const access_point& p, const std::string& name) {
  return as_tape([&] { return window_of(p, name); });
}

}  // namespace tape
