#include "stream_libs.h"

#include "stream_decoder.h"

#include <dlfcn.h>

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

// One library's symbols; the library stays loaded for the rest of the run.
class symbols {
 public:
  symbols(const library& lib, const std::string& stream) : lib_(lib), stream_(stream) {
    handle_ = ::dlopen(lib.soname, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) fail(::dlerror());
  }
  template <typename Function>
  Function get(const char* name) const {
    auto f = reinterpret_cast<Function>(::dlsym(handle_, name));
    if (f == nullptr) fail(std::string("it has no ") + name + ": a newer one is needed");
    return f;
  }

 private:
  [[noreturn]] void fail(const std::string& why) const {
    throw stream_error(stream_error::cause::limits, stream_,
                       std::string(lib_.soname) + " cannot be loaded: " + why + ": install " + lib_.package);
  }

  const library& lib_;
  const std::string& stream_;
  void* handle_;
};

}  // namespace

// Each accessor loads its library once; a load that throws is tried again at the next call.
#define VELK_STREAM_LIB_GET(name) api.name = from.get<decltype(api.name)>(#name);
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
