/*
 * Opens libarchive at run time and fills a table of function pointers, which the first call to
 * libarchive() builds and later calls share.
 */
#include "archive_api.h"

#include "host_library.h"
#include "tape_error.h"

#include <string>

#ifndef VELK_LIBARCHIVE_SONAME
#define VELK_LIBARCHIVE_SONAME "libarchive.so.13"
#endif

namespace tape {

namespace {

archive_api load() {
  host::shared_library lib(VELK_LIBARCHIVE_SONAME);
  if (!lib.loaded())
    throw error(status::device, "libarchive, which reads the volumes, cannot be loaded (" + lib.why() +
                                    "): install libarchive (Debian: libarchive13)");
  archive_api api;
// Takes each member's type and symbol from its one name, so a new function needs adding only to
// VELK_LIBARCHIVE_FUNCTIONS.
#define VELK_LIBARCHIVE_LOAD(name)                                                                       \
  api.name = reinterpret_cast<decltype(api.name)>(lib.symbol(#name));                                    \
  if (api.name == nullptr) throw error(status::device, lib.why() + ": install libarchive 3.3 or later");
  VELK_LIBARCHIVE_FUNCTIONS(VELK_LIBARCHIVE_LOAD)
#undef VELK_LIBARCHIVE_LOAD
  return api;  // the library stays loaded for the rest of the run
}

}  // namespace

const archive_api& libarchive() {
  // If load() throws, the static stays uninitialised and the next call tries again.
  static const archive_api api = load();
  return api;
}

}  // namespace tape
