/*
 * Fills tables of function pointers from four C libraries on demand. An accessor call opens its
 * library through a symbols object and looks up each name in the matching list, so a table is
 * either complete or the call throws. The finished table stays in a function-local static, which
 * later calls return without another lookup; `stream` serves just the text of a failed load.
 */
#include "stream_libs.h"

#include "stream_decoder.h"

#include "host_library.h"

namespace tape {

namespace {

struct library {
  const char* soname;
  const char* package;  // Debian's
};

constexpr library kZlib{"libz.so.1", "zlib1g"};
constexpr library kLzma{"liblzma.so.5", "liblzma5"};
constexpr library kZstd{"libzstd.so.1", "libzstd1"};
constexpr library kBzip2{"libbz2.so.1.0", "libbz2-1.0"};

// One library's functions, or a stream_error naming the stream, the library and the package.
class symbols {
 public:
  symbols(const library& lib, const std::string& stream) : lib_(lib), stream_(stream), so_(lib.soname) {
    if (!so_.loaded()) fail();
  }
  template <typename Function>
  Function get(const char* name) {
    auto f = reinterpret_cast<Function>(so_.symbol(name));
    // A name the library lacks fails like a library that is absent, so no table with a null
    // pointer reaches a decoder.
    if (f == nullptr) fail();
    return f;
  }

 private:
  [[noreturn]] void fail() const {
    throw stream_error(stream_error::cause::limits, stream_,
                       "a library its decoder needs cannot be loaded (" + so_.why() + "): install " + lib_.package);
  }

  const library& lib_;
  const std::string& stream_;
  host::shared_library so_;
};

}  // namespace

// Each accessor loads its library once; a load that throws is tried again at the next call.
#define VELK_STREAM_LIB_GET(name) api.name = from.get<decltype(api.name)>(#name);
// FUNCTIONS is one of the header's lists. The same list declares the table's members, so a
// function added there is both declared and loaded.
#define VELK_STREAM_LIB_ACCESSOR(accessor, api_type, lib, FUNCTIONS) \
  const api_type& accessor(const std::string& stream) {              \
    static const api_type loaded = [&] {                             \
      symbols from(lib, stream);                                     \
      api_type api;                                                  \
      FUNCTIONS(VELK_STREAM_LIB_GET)                                 \
      return api;                                                    \
    }();                                                             \
    return loaded;                                                   \
  }

VELK_STREAM_LIB_ACCESSOR(zlib, zlib_api, kZlib, VELK_ZLIB_FUNCTIONS)
VELK_STREAM_LIB_ACCESSOR(liblzma, lzma_api, kLzma, VELK_LZMA_FUNCTIONS)
VELK_STREAM_LIB_ACCESSOR(libzstd, zstd_api, kZstd, VELK_ZSTD_FUNCTIONS)
VELK_STREAM_LIB_ACCESSOR(libbz2, bzip2_api, kBzip2, VELK_BZIP2_FUNCTIONS)

#undef VELK_STREAM_LIB_ACCESSOR
#undef VELK_STREAM_LIB_GET

}  // namespace tape
