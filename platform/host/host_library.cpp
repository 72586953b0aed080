/*
 * Opens a library at run time and looks up symbols in it, keeping failure text.
 */
#include "host_library.h"

#include <dlfcn.h>

namespace host {

shared_library::shared_library(const char* soname) : soname_(soname) {
  handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* e = ::dlerror();
    why_ = e ? e : soname_ + " cannot be opened";
  }
}

void* shared_library::symbol(const char* name) {
  void* f = handle_ ? ::dlsym(handle_, name) : nullptr;
  // With no handle, the loader's message stays in why_.
  if (f == nullptr && handle_ != nullptr) why_ = soname_ + " has no " + name;
  return f;
}

}  // namespace host
