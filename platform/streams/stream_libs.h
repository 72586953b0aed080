// zlib, liblzma, libzstd and libbz2, each loaded the first time a stream of its kind is
// read or written. A restore that goes straight to its member of a plain volume needs none
// of them, and loading all four at every start cost about 0.15 ms of the 1.9 ms such a
// restore took.
// The calls keep the libraries' names: zl_.inflate() and so on (inflateInit2 and
// deflateInit2 are zlib's macros over inflateInit2_ and deflateInit2_: see init_inflate and
// init_deflate).
#pragma once

#include <bzlib.h>
#include <lzma.h>
#include <string>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

namespace tape {

#define VELK_ZLIB_FUNCTIONS(X)                                                                      \
  X(inflateInit2_) X(inflate) X(inflateEnd) X(inflateReset) X(inflatePrime) X(inflateSetDictionary) \
  X(inflateGetDictionary) X(deflateInit2_) X(deflate) X(deflateEnd) X(deflateReset) X(deflateBound) \
  X(crc32_z) X(compressBound) X(compress2) X(uncompress)

#define VELK_LZMA_FUNCTIONS(X)                                                                       \
  X(lzma_vli_decode) X(lzma_crc32) X(lzma_end) X(lzma_index_hash_init) X(lzma_index_hash_end)        \
  X(lzma_index_hash_append) X(lzma_index_hash_decode) X(lzma_index_hash_size)                        \
  X(lzma_check_is_supported) X(lzma_stream_header_decode) X(lzma_stream_footer_decode)              \
  X(lzma_stream_flags_compare) X(lzma_block_header_decode) X(lzma_block_unpadded_size)              \
  X(lzma_raw_decoder_memusage) X(lzma_filters_free) X(lzma_block_decoder) X(lzma_code)

#define VELK_ZSTD_FUNCTIONS(X)                                                                       \
  X(ZSTD_createDStream) X(ZSTD_freeDStream) X(ZSTD_DCtx_setParameter) X(ZSTD_decompressStream)       \
  X(ZSTD_isError) X(ZSTD_getErrorCode) X(ZSTD_getErrorName) X(ZSTD_createCCtx) X(ZSTD_freeCCtx)      \
  X(ZSTD_CCtx_setParameter) X(ZSTD_compressBound) X(ZSTD_compress2)

#define VELK_BZIP2_FUNCTIONS(X) X(BZ2_bzDecompressInit) X(BZ2_bzDecompress) X(BZ2_bzDecompressEnd)

#define VELK_STREAM_LIB_MEMBER(name) decltype(&::name) name = nullptr;
struct zlib_api {
  VELK_ZLIB_FUNCTIONS(VELK_STREAM_LIB_MEMBER)
  int init_inflate(z_stream* z, int window_bits) const {
    return inflateInit2_(z, window_bits, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
  }
  int init_deflate(z_stream* z, int level, int method, int window_bits, int memory_level, int strategy) const {
    return deflateInit2_(z, level, method, window_bits, memory_level, strategy, ZLIB_VERSION,
                         static_cast<int>(sizeof(z_stream)));
  }
};
struct lzma_api {
  VELK_LZMA_FUNCTIONS(VELK_STREAM_LIB_MEMBER)
};
struct zstd_api {
  VELK_ZSTD_FUNCTIONS(VELK_STREAM_LIB_MEMBER)
};
struct bzip2_api {
  VELK_BZIP2_FUNCTIONS(VELK_STREAM_LIB_MEMBER)
};
#undef VELK_STREAM_LIB_MEMBER

// Each loads its library on the first call. When it cannot be loaded, each throws a
// stream_error (limits) naming `stream`, the library and the package to install.
const zlib_api& zlib(const std::string& stream);
const lzma_api& liblzma(const std::string& stream);
const zstd_api& libzstd(const std::string& stream);
const bzip2_api& libbz2(const std::string& stream);

}  // namespace tape
