// DOS text files read in large blocks, for the listings that every search reads whole.
// The lines are those of text_reader::gets with a buffer of `line_buffer` bytes, handed out
// as views into the block: a line ends at LF, the CR of a CR LF is dropped (a CR alone is
// a character), Ctrl-Z ends the file, a line longer than line_buffer - 1 characters comes in
// pieces of that length (the rest is the next line), and a last line without an end is a
// line. A NUL ends what a line shows, as the C strings the listings were written for do.
//
// A search looks for its text across the whole block (dos_search.h) and splits only the
// lines around a place that holds it, so the lines it finds are exactly those that hold the
// text when read one by one: a text across a piece boundary or a line end is not in any line.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "dos_search.h"

namespace dos {

class block_reader {
 public:
  static constexpr std::size_t kDefaultLineBuffer = 512;
  static constexpr std::size_t kDefaultBlock = 256 * 1024;

  explicit block_reader(std::size_t line_buffer = kDefaultLineBuffer, std::size_t block = kDefaultBlock);
  ~block_reader() { close(); }
  block_reader(const block_reader&) = delete;
  block_reader& operator=(const block_reader&) = delete;

  bool open(std::string_view path);  // DOS or host path; false when it cannot be opened
  bool is_open() const { return fd_ >= 0; }
  void close();

  // The next line without its line end; false at the end of the file. The view holds
  // until the next call.
  bool next(std::string_view& line);
  // The next line that holds the text; the lines before it are passed over. An empty
  // text is in every line.
  bool next_holding(const text_search& text, std::string_view& line);
  // The line given last was followed by its line end (not cut by the buffer, a NUL or
  // the end of the file).
  bool line_ended() const { return ended_; }

 private:
  struct piece {
    std::size_t length;  // characters of the line
    std::size_t end;     // bytes of its line end: 0, 1 (LF) or 2 (CR LF)
  };
  bool fill();           // keeps [pos_, end_), reads a block after it; false at the end
  void check(std::size_t upto);  // no Ctrl-Z before upto (or end_ ends at the first one)
  void fill_to_piece();  // until a whole piece from pos_ is in (or the file ends)
  piece piece_at(std::size_t at) const;  // needs a whole piece from `at` in the block
  std::size_t shown(std::size_t at, piece p) const;  // its characters up to a NUL
  void hand_out(piece p, std::string_view& line);    // the piece at pos_, then past it
  void pass_searched();  // past the lines and pieces wholly in a block that holds no hit

  std::size_t line_buffer_;
  std::size_t block_;
  std::size_t room_;                 // before the block: the start of a line kept from the last
  std::unique_ptr<char[]> storage_;  // room_ + block_ bytes from base_, allocated once
  char* base_ = nullptr;             // 64-byte aligned, as is base_ + room_, where blocks are read
  std::size_t pos_ = 0;  // start of the next line, from base_
  std::size_t end_ = 0;  // end of the bytes read (a Ctrl-Z ends them, once it is seen)
  // Bytes before this are known to hold no Ctrl-Z. A block is looked through for one only
  // as far as lines are handed out or passed over (pos_ never passes it), so a search finds
  // it in the same pass as its text.
  std::size_t checked_ = 0;
  bool at_end_ = true;   // nothing more comes from the file
  bool ended_ = false;
  int fd_ = -1;
};

}  // namespace dos
