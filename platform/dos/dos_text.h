// DOS text files. Reading: a line ends at LF, a CR before it is dropped, Ctrl-Z ends the
// file, and a line is read in pieces of buffer size minus one, as C fgets reads it.
// Appending: each LF goes out as CR LF and a record leaves in one write(2) on an O_APPEND
// descriptor, so doors on several nodes sharing a file never tear each other's lines.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace dos {

class text_reader {
 public:
  text_reader() = default;
  explicit text_reader(std::string_view path) { open(path); }
  ~text_reader() { close(); }
  text_reader(const text_reader&) = delete;
  text_reader& operator=(const text_reader&) = delete;

  bool open(std::string_view path);  // DOS or host path; false when it cannot be opened
  bool is_open() const { return file_ != nullptr; }
  void close();

  // As fgets in text mode: at most size - 1 bytes, the LF kept (CR LF given as LF), NUL
  // added. False at the end of the file (or at a Ctrl-Z) with nothing read.
  bool gets(char* buffer, int size);

 private:
  std::FILE* file_ = nullptr;
  bool at_end_ = false;
};

// Appends text, each LF written as CR LF, in one write; creates the file when missing.
// False (errno set) when the file cannot be opened or written; what a full disk took of the
// text is taken back, so the file never ends in half a record.
bool append_text(std::string_view path, std::string_view text);

// Appends lines to a listing, a DOS text file read up to its first Ctrl-Z, as append_text
// does, but so that the text is read as lines of their own: after a last line without a
// line end, a CR LF goes first in the same write; a file with a Ctrl-Z anywhere gets the
// text before its first Ctrl-Z instead, written in place, the Ctrl-Z and what follows it
// kept last. Every writer of listings through it holds an flock
// on the file meanwhile, so the nodes' lines never lose one another.
bool append_lines(std::string_view path, std::string_view text);

// The flock that writers of a listing take turns by, held on the file the host path names
// (taken again when another writer saved the file anew while this one waited): a
// descriptor of it with the lock held, or -1 (errno set). flags as open(2)'s.
int open_locked(const std::string& host, int flags);

// Holds a listing's flock for a writer that saves it anew (read, then replace_file): an
// appending node waits, then writes into the new file, so none of its lines is lost.
// Nothing is held when the file cannot be opened.
class listing_lock {
 public:
  explicit listing_lock(std::string_view path);
  ~listing_lock();
  listing_lock(const listing_lock&) = delete;
  listing_lock& operator=(const listing_lock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace dos
