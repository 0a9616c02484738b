// StopSignals: SIGINT and SIGTERM taken out of the process's ordinary
// delivery and read from a descriptor instead, so that they never interrupt
// a handler and a serving loop can stop cleanly. Blocking them is an effect
// on the whole process: it is made here, once, and undone when the object
// goes or could not be opened. One thread.
#pragma once

#include <signal.h>

#include "varnel/Failure.h"
#include "varnel/Status.h"

namespace varnel {

class StopSignals {
 public:
  StopSignals() = default;
  ~StopSignals() { close(); }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Blocks the signals and opens the descriptor they arrive on. On failure
  // nothing stays blocked and `*failure` (when given) says why.
  status_t open(Failure* failure);
  // Unblocks them again (what was blocked before stays so) and closes.
  void close();
  // The descriptor to watch, or -1.
  int fd() const { return fd_; }
  // Reads one signal that has arrived; false when none has.
  bool takeOne();

 private:
  sigset_t previous_{};
  bool blocked_ = false;
  int fd_ = -1;
};

}  // namespace varnel
