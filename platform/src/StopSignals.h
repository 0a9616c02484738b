// StopSignals: one serving loop's hold on SIGINT and SIGTERM. While it is
// open the process handles them (ProcessEffects), whichever thread receives
// one, and the loop learns of each through a descriptor it watches: so a
// signal never interrupts a handler for longer than a write, and every loop
// that holds them stops. What the process did with the signals before comes
// back when the last hold goes. One thread.
#pragma once

#include <cstdint>

#include "varnel/Failure.h"
#include "varnel/Status.h"

namespace varnel {

class StopSignals {
 public:
  StopSignals() = default;
  ~StopSignals() { close(); }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Takes the hold. On failure nothing is held and `*failure` (when given)
  // says why.
  status_t open(Failure* failure);
  // Lets go of the hold.
  void close();
  // The descriptor to watch, edge-triggered (it is never drained), or -1.
  int fd() const { return fd_; }
  // Whether a stop signal has come since the hold was taken or since this
  // last said so.
  bool takeOne();

 private:
  int fd_ = -1;
  uint32_t seen_ = 0;
};

}  // namespace varnel
