// The lines of a text file as dos::text_reader::gets reads them (as a C string sees each,
// its line end taken off): what the block reader must give, for its test and its fuzzer.
#pragma once

#include <string>
#include <vector>

#include "dos_text.h"

struct read_line {
  std::string text;
  bool ended;  // a LF ended it
  bool operator==(const read_line&) const = default;
};

inline std::vector<read_line> by_gets(const std::string& path, std::size_t size) {
  dos::text_reader r(path);
  std::vector<char> buf(size);
  std::vector<read_line> out;
  while (r.gets(buf.data(), static_cast<int>(size))) {
    std::string s(buf.data());
    bool ended = !s.empty() && s.back() == '\n';
    if (ended) s.pop_back();
    out.push_back({s, ended});
  }
  return out;
}
