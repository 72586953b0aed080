// A volume's decoded stream as TAPE reads it: the decoders of platform/streams, whose errors come out
// as TAPE's own. Damage is damage (status 5, and a batch fails that file's request); a volume
// beyond the decoders' limits is a device error (5); an access point no decoder can start
// from is the catalogue's fault (11), and a restore then reads the volume in order.
#pragma once

#include "stream_decoder.h"
#include "tape_error.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tape {

// A decoder's error as TAPE's.
error error_of(const stream_error& e);

// open_decoder, resume_decoder and window_of (stream_decoder.h), their errors as TAPE's.
std::unique_ptr<stream_decoder> open_stream(compression c, byte_source& source, const std::string& name,
                                            std::vector<access_point>* points = nullptr,
                                            std::int64_t span = std::int64_t{4} << 20);
std::unique_ptr<stream_decoder> resume_stream(compression c, byte_source& source, const access_point& point,
                                              const std::string& name);
std::string window_at(const access_point& p, const std::string& name);

}  // namespace tape
