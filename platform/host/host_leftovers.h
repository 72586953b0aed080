// Temporary files and folders that outlive their run. A run ended outright (kill -9, the OOM
// killer, a power loss, a BBS that kills the whole process group) cannot remove what it was
// writing, so the next run sweeps the folder for what dead runs left there.
//
// A run names its temporary STEM<pid>-XXXXXX (temporary_template, then mkstemp or mkdtemp),
// with its own process id, and claims it at once: an flock held on a descriptor of the
// claim's own, which the kernel drops when the process ends, however it ends. A sweep removes
// an entry of that form only if, while the sweep itself holds the entry's flock, the pid in
// the name is no running process, and the name still leads to the entry it locked. Why that
// holds:
// - A live run's temporary is never removed. Its pid runs from before the name exists until
//   after it is gone, so a sweep that comes between the creation and the claim, or at any
//   other time, finds the pid alive. The claim covers what the pid cannot tell: a sweeper in
//   another pid namespace, or on another host that shares the folder.
// - A reused pid makes a dead run's leftover look alive: at worst it stays until a sweep
//   finds the pid free.
// - Two sweepers at once: only the one holding the flock removes. The other's flock fails and
//   it moves on, or succeeds once the entry is gone, and then the name leads nowhere or to a
//   new entry of another inode, which it leaves. Nobody removes or renames a name of this form
//   except its run, under the claim, or a sweeper holding the lock, so the name cannot change
//   between that last look and the removal.
// - Only names of the exact form are looked at (a stem the program accepts, a pid in digits,
//   "-" and six letters or digits), only entries of the expected kind are opened, never
//   through a symbolic link, so a sysop's or a caller's files are never touched.
// Leftovers from before the pid was in the name are not of the form and stay.
#pragma once

#include <string>
#include <string_view>

namespace host {

enum class temporary_kind { file, folder };

// STEM, this process's id, then "-XXXXXX": a template for mkstemp or mkdtemp. The stem must
// not end in a digit.
std::string temporary_template(std::string_view stem);

// The same with the X's made letters and digits at random: a name for an open with O_EXCL
// that gives the file its own mode (mkstemp's is 0600); try again with a new one on EEXIST.
std::string temporary_name(std::string_view stem);

// A run's claim on a temporary it made; while the claim is held, no sweep removes it.
class temporary_claim {
 public:
  temporary_claim() = default;
  ~temporary_claim() { release(); }
  temporary_claim(temporary_claim&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  temporary_claim& operator=(temporary_claim&& other) noexcept;
  temporary_claim(const temporary_claim&) = delete;
  temporary_claim& operator=(const temporary_claim&) = delete;

  // Claims the temporary open on fd (for a folder, a descriptor of the folder); the claim
  // keeps a descriptor of its own, so fd may be closed. 0, or the errno that stopped it.
  int take(int fd);
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Which stems a sweep may touch, e.g. exactly ".dsz-".
using stem_test = bool (*)(std::string_view stem);

// Removes from folder the temporaries of the kind given that dead runs left, named
// STEM<pid>-XXXXXX with a stem `ours` accepts; a folder goes with everything in it. This is
// housekeeping: what cannot be read or removed stays, and nothing is said.
void sweep_leftovers(const std::string& folder, stem_test ours, temporary_kind kind);

// Which whole names an aged sweep may touch.
using name_test = bool (*)(std::string_view name);

// What is kept on purpose for a while (a cut upload's part) goes the same careful way once
// it is old: removes from folder the entries of the kind given whose names `ours` accepts
// and whose last change is more than max_age_seconds ago, unless their claim is held (the
// run using one holds a temporary_claim on it) or the name no longer leads to the entry
// locked. Housekeeping too: nothing is said.
void sweep_aged(const std::string& folder, name_test ours, temporary_kind kind, double max_age_seconds);

}  // namespace host
