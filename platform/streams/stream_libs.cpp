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
  void get(Function& f, const char* name) const {
    f = reinterpret_cast<Function>(::dlsym(handle_, name));
    if (f == nullptr) fail(std::string("it has no ") + name + ": a newer one is needed");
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

#define VELK_STREAM_LIB_GET(name) from.get(api.name, #name);

zlib_api load_zlib(const symbols& from) {
  zlib_api api;
  VELK_ZLIB_FUNCTIONS(VELK_STREAM_LIB_GET)
  return api;
}
lzma_api load_lzma(const symbols& from) {
  lzma_api api;
  VELK_LZMA_FUNCTIONS(VELK_STREAM_LIB_GET)
  return api;
}
zstd_api load_zstd(const symbols& from) {
  zstd_api api;
  VELK_ZSTD_FUNCTIONS(VELK_STREAM_LIB_GET)
  return api;
}
bzip2_api load_bzip2(const symbols& from) {
  bzip2_api api;
  VELK_BZIP2_FUNCTIONS(VELK_STREAM_LIB_GET)
  return api;
}

#undef VELK_STREAM_LIB_GET

}  // namespace

// A load that throws is tried again at the next call.
const zlib_api& zlib(const std::string& stream) {
  static const zlib_api api = load_zlib(symbols(kZlib, stream));
  return api;
}

const lzma_api& liblzma(const std::string& stream) {
  static const lzma_api api = load_lzma(symbols(kLzma, stream));
  return api;
}

const zstd_api& libzstd(const std::string& stream) {
  static const zstd_api api = load_zstd(symbols(kZstd, stream));
  return api;
}

const bzip2_api& libbz2(const std::string& stream) {
  static const bzip2_api api = load_bzip2(symbols(kBzip2, stream));
  return api;
}

}  // namespace tape
