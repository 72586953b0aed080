// A shared library loaded at run time, for what a program needs on some paths only (TAPE's
// archive reader and decoders): it stays loaded for the rest of the run.
#pragma once

#include <string>

namespace host {

class shared_library {
 public:
  explicit shared_library(const char* soname);
  bool loaded() const { return handle_ != nullptr; }
  // A function of it, or nullptr (why() then says which is missing).
  void* symbol(const char* name);
  // What went wrong last, naming the library: the loader's words for one that cannot be
  // opened, "SONAME has no NAME" for a missing function.
  const std::string& why() const { return why_; }

 private:
  std::string soname_;
  void* handle_ = nullptr;
  std::string why_;
};

}  // namespace host
