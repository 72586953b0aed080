// TAPE's exit statuses and the one error type its parts throw; main prints the message and
// exits with the status, so each failure has one line and one documented code.
#pragma once

#include "tape_status.h"

#include <stdexcept>
#include <string>

namespace tape {

// The statuses are the door's contract too, so they live in common/.
using status = ::tape_status;

class error : public std::runtime_error {
 public:
  error(status code, const std::string& message) : std::runtime_error(message), code_(code) {}
  // Damage: the volume's data is not what it should be (a failed check, a stream cut short),
  // so no run of TAPE can restore from it, however it is set up. Status 5, as any trouble of
  // the device; a batch tells it apart, since it fails a request where the rest leave it
  // waiting.
  struct damage_t {};
  static constexpr damage_t damage{};
  error(damage_t, const std::string& message) : std::runtime_error(message), code_(status::device), damage_(true) {}

  status code() const { return code_; }
  bool is_damage() const { return damage_; }

 private:
  status code_;
  bool damage_ = false;
};

}  // namespace tape
