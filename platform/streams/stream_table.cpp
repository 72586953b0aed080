// The table of formats and the questions asked of it: which format a volume's first bytes
// show, names, and a decoder from the start or from a point. Each row lies in its format's
// file; this one only walks them.
#include "stream_decoder.h"

#include "stream_private.h"

#include <stdexcept>

namespace tape {

namespace {

// In the order their magic is tried: zstd's skippable frames before lz4's, which share
// them; none, which no magic shows, is what is left.
const detail::stream_format* const kFormats[] = {
    &detail::gzip_format, &detail::xz_format,      &detail::bzip2_format, &detail::zstd_format,
    &detail::other_format, &detail::deflate_format, &detail::none_format,
};

const detail::stream_format& row_of(compression c) {
  for (const auto* row : kFormats)
    if (row->which == c) return *row;
  throw std::logic_error("no row for compression " + std::to_string(static_cast<int>(c)));
}

}  // namespace

compression sniff(std::string_view first_bytes) {
  for (const auto* row : kFormats)
    if (row->shows != nullptr && row->shows(first_bytes)) return row->which;
  return compression::none;
}

const char* compression_name(compression c) { return row_of(c).name; }

compression compression_named(std::string_view name) {
  for (const auto* row : kFormats)
    if (name == row->name) return row->which;
  return compression::other;
}

bool decodes_itself(compression c) { return row_of(c).open != nullptr; }
bool resumes(compression c) { return row_of(c).resume != nullptr; }
bool keeps_access_points(compression c) { return row_of(c).access_points; }

std::unique_ptr<stream_decoder> open_decoder(compression c, byte_source& source, const std::string& name,
                                             std::vector<access_point>* points, std::int64_t span) {
  const detail::stream_format& row = row_of(c);
  if (row.open == nullptr)
    throw std::logic_error(std::string("open_decoder: no decoder for compression \"") + row.name + "\" (" + name + ")");
  return row.open(source, name, points, span);
}

std::unique_ptr<stream_decoder> resume_decoder(compression c, byte_source& source, const access_point& point,
                                               const std::string& name) {
  const detail::stream_format& row = row_of(c);
  if (row.resume == nullptr)
    throw std::logic_error(std::string("resume_decoder: ") + row.name + " streams have no access points (" + name + ")");
  return row.resume(source, point, name);
}

}  // namespace tape
