// StopSignals: a loop's hold on the process's stop signals.
#include "StopSignals.h"

#include "ProcessEffects.h"

namespace varnel {

status_t StopSignals::open(Failure* failure) {
  if (fd_ >= 0) return OK;
  // Counted before the handler is ours, so that a signal that comes while
  // the hold is being taken stops this loop too.
  seen_ = stopSignalsReceived();
  return holdStopSignals(&fd_, failure);
}

void StopSignals::close() {
  if (fd_ < 0) return;
  fd_ = -1;
  releaseStopSignals();
}

bool StopSignals::takeOne() {
  const uint32_t received = stopSignalsReceived();
  if (fd_ < 0 || received == seen_) return false;
  seen_ = received;
  return true;
}

}  // namespace varnel
