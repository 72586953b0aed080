// What a cut ZMODEM upload leaves for its caller to resume: a folder of its own for the
// one caller and the one name (VELK_UPLOAD_KEEP, which the door names by caller_key, out
// of every area), holding the bytes that arrived ("part") and what the sender offered
// ("offer": name, length, date). Nothing in it is listed or offered. The folders of the
// keep are swept once they are older than VELK_UPLOAD_KEEP_HOURS (24 by default; 0 keeps
// nothing), by host::sweep_aged, never while a dsz uses one (it holds the folder's claim).
//
// ZMODEM resumes by length alone: a part is resumed only for an offer of the same length,
// and of the same date where both the cut offer and this one give one. Any other offer
// drops it and the file comes afresh.
#pragma once

#include <optional>
#include <string>

#include "host_leftovers.h"
#include "zmodem_watch.h"

namespace dsz {

inline constexpr double kKeepHours = 24;

class upload_keep {
 public:
  // folder: this caller's and name's keep, a host path (empty: none); owner: the caller_tag
  // it is for, kept with a part, and a part kept for another is neither resumed nor
  // replaced; hours: how long a part is kept (0: nothing is). Sweeps the keep of old parts
  // and takes this one's claim.
  upload_keep(std::string folder, std::string owner, double hours);
  ~upload_keep();  // an empty keep goes; the claim is let go
  upload_keep(const upload_keep&) = delete;
  upload_keep& operator=(const upload_keep&) = delete;

  bool on() const { return on_; }
  // Why keeping is off although a keep was named, for the sysop; empty otherwise.
  const std::string& problem() const { return problem_; }

  // The cut transfer's offer, when a part is kept.
  const std::optional<zmodem_offer>& kept() const { return kept_; }
  // True when the offer is the cut transfer's own: the same length, and date where known.
  bool resumes(const zmodem_offer& offer) const;
  // Moves the kept part to target (inside the receive folder). False, with why, if not.
  bool place(const std::string& target, std::string& why);
  // The part and its offer go.
  void drop();
  // Keeps the file at data (moved, not copied, where it can be) for the offer.
  bool keep(const std::string& data, const zmodem_offer& offer, std::string& why);

 private:
  bool claim(bool make = false);

  std::string folder_;
  std::string owner_;
  bool on_ = false;
  std::string problem_;
  std::optional<zmodem_offer> kept_;
  host::temporary_claim claim_;
};

// Moves a file, renaming it where it can and copying it across file systems; from is gone
// afterwards. False, with why, when it did not move.
bool move_file(const std::string& from, const std::string& to, std::string& why);

}  // namespace dsz
