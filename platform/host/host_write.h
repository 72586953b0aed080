// Writing that never loses data: every writer of the project goes through these two.
//
// write_all puts every byte of a buffer on a descriptor: it retries after EINTR and short
// writes, and where the descriptor takes no more (EAGAIN) it waits with poll for room,
// within an optional time bound, asking a hook while it waits, so a program can stop on a
// hang-up or end a call on a limit while its output is blocked.
//
// replace_file gives a file new content whole. Where a rename keeps everything the file
// had (its folder entry, its other names, its owner, its mode), the content goes into a
// temporary file beside it, is flushed, and is renamed over the old one, so a failure
// leaves the old content. Where a rename would lose one of them (a read-only folder, a
// hard link, a file of another owner that this user may write), the file is written where
// it stands: grown first (a full disk fails before anything old is touched), overwritten,
// cut to length and flushed; it is never truncated first, and a file size limit that the
// new content would pass refuses it before anything is written. A file whose mode gives nobody
// write permission is refused, also for root: the sysop made it read-only on purpose.
// Symbolic links are written through to their target.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace host {

// --- write_all ---------------------------------------------------------------------------

enum class write_end {
  done,       // every byte went out
  failed,     // the descriptor refused them (error holds errno)
  timed_out,  // it took no more within timeout_ms
  stopped,    // the hook asked to stop
};

struct write_result {
  write_end end = write_end::done;
  std::size_t written = 0;  // bytes that went out, also when it stopped early
  int error = 0;            // errno for failed
  bool ok() const { return end == write_end::done; }
};

struct write_wait {
  // Longest time write_all waits for room in all; 0: none, only what goes now is written
  // (written says how much); negative: no bound.
  int timeout_ms = -1;
  // The descriptor is a socket that may be shared with another program (blocking for it):
  // each piece goes out with send(MSG_DONTWAIT | MSG_NOSIGNAL), so this write never blocks.
  bool socket = false;
  // Descriptors whose input also ends a wait (the caller's input, a signal's self-pipe);
  // the hook must take what woke it, or the wait turns into a spin.
  std::span<const int> wake_fds{};
  // Asked before each wait for room and after an EINTR: the milliseconds the wait may last
  // before it is asked again, or a negative number to stop the write now. Unset: waits
  // until room, the time bound or an error.
  std::function<int()> on_wait;
};

// Writes all of data to fd (see write_wait for how it waits).
write_result write_all(int fd, std::string_view data, const write_wait& wait = {});

// --- replace_file ------------------------------------------------------------------------

enum class save_way {
  refused,   // it cannot be saved (reason and advice say why)
  create,    // it does not exist yet: a new file, through a temporary file and a rename
  replace,   // a temporary file beside it, renamed over it
  in_place,  // written where it stands: grown, overwritten, cut to length, flushed
};

struct save_report {
  save_way way = save_way::refused;  // how it was, or would be, written
  std::string target;                // the file itself, symbolic links followed
  int error = 0;                     // errno of what went wrong, 0 when nothing did
  std::string reason;                // what went wrong, naming the file ("... is read-only (mode 0444)")
  std::string advice;                // what to do about it ("make it writable: chmod u+w ...")
  bool ok() const { return error == 0 && way != save_way::refused; }
  // One line for a person: reason and advice; empty when nothing went wrong.
  std::string message() const;
};

// Answers "can this file be saved, and how?" without writing anything. A missing file
// that its folder lets this user create can be saved.
save_report check_replace(const std::string& path);

// Writes content as the whole of path (a host path), by the way check_replace gives.
// A new file gets new_file_mode less the umask.
save_report replace_file(const std::string& path, std::string_view content, mode_t new_file_mode = 0644);

// The stem of replace_file's temporary beside a file NAME, ".NAME.velk-" (its pid and six
// letters follow, see host_leftovers.h), and the test a sweep of a folder takes to remove
// those that killed runs left there.
std::string replace_stem(std::string_view name);
bool is_replace_stem(std::string_view stem);

// What a person can do when errno err stopped the use of path (for messages that name the
// file): the reason and the advice, as in save_report.
void explain_error(int err, const std::string& path, std::string& reason, std::string& advice);

}  // namespace host
