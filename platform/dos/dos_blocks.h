// DOS text files read in large blocks, for the listings that every search reads whole.
// The lines are those of text_reader::gets with a buffer of `line_buffer` bytes, handed out
// as views into the block: a line ends at LF, the CR of a CR LF is dropped (a CR alone is
// a character), Ctrl-Z ends the file, a line longer than line_buffer - 1 characters comes in
// pieces of that length (the rest is the next line), and a last line without an end is a
// line. A NUL ends what a line shows, as the C strings the listings were written for do.
//
// A search looks for its text across the whole block and splits only the lines around a
// candidate, so the lines it finds are exactly those that hold the text when read one by
// one: a text across a piece boundary or a line end is not in any line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

enum class letter_case { exact, ignored };  // ignored: A to Z match a to z, nothing else

// A text to look for, prepared once for many blocks.
class text_search {
 public:
  text_search(std::string_view text, letter_case how);
  // The first place in [first, last) where the text stands whole, or last.
  const char* find(const char* first, const char* last) const;
  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }

 private:
  bool stands_at(const char* at) const;
  std::string text_;  // in upper case when letter case is ignored
  letter_case how_;
};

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
  void fill_to_piece();  // until a whole piece from pos_ is in (or the file ends)
  piece piece_at(std::size_t at) const;  // needs a whole piece from `at` in the block
  std::size_t shown(std::size_t at, piece p) const;  // its characters up to a NUL
  void hand_out(piece p, std::string_view& line);    // the piece at pos_, then past it
  void pass_searched();  // past the lines and pieces wholly in a block that holds no hit

  std::size_t line_buffer_;
  std::size_t block_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;  // start of the next line
  std::size_t end_ = 0;  // end of the bytes read (a Ctrl-Z ends them)
  bool at_end_ = true;   // nothing more comes from the file
  bool ended_ = false;
  int fd_ = -1;
};

}  // namespace dos
