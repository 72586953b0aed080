#include "archive_api.h"

#include "tape_error.h"

#include <dlfcn.h>
#include <string>

#ifndef VELK_LIBARCHIVE_SONAME
#define VELK_LIBARCHIVE_SONAME "libarchive.so.13"
#endif

namespace tape {

namespace {

archive_api load() {
  void* lib = ::dlopen(VELK_LIBARCHIVE_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr)
    throw error(status::device, std::string("cannot load ") + VELK_LIBARCHIVE_SONAME + ", which reads the volumes: " +
                                    ::dlerror() + ": install libarchive (Debian: libarchive13)");
  archive_api api;
#define VELK_LIBARCHIVE_LOAD(name)                                                                          \
  api.name = reinterpret_cast<decltype(api.name)>(::dlsym(lib, #name));                                     \
  if (api.name == nullptr)                                                                                  \
    throw error(status::device, std::string(VELK_LIBARCHIVE_SONAME) + " has no " #name ": install libarchive 3.3 or later");
  VELK_LIBARCHIVE_FUNCTIONS(VELK_LIBARCHIVE_LOAD)
#undef VELK_LIBARCHIVE_LOAD
  return api;  // the library stays loaded for the rest of the run
}

}  // namespace

const archive_api& libarchive() {
  static const archive_api api = load();
  return api;
}

}  // namespace tape
