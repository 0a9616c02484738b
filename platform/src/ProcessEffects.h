// ProcessEffects: what serving loops change about the whole process, owned
// once. The stop signals' dispositions and the soft limit on open
// descriptors belong to the process, not to a loop, and a process may run
// several loops (on several runtimes) on several threads. So this module is
// process-wide state by nature: one mutex, one count of holders per effect;
// the first holder makes the change, remembering what it found, and only
// the last to let go puts that back, whichever loops come and go between.
//
// Stop signals: while held, SIGINT and SIGTERM run a handler of the
// platform's, whichever thread they are delivered to; it counts the signal
// and writes to one event descriptor that every holder watches, so every
// loop learns of each signal. No thread's signal mask is touched: a thread
// that blocks the signals never runs the handler, and one that does is
// interrupted only for the write. The dispositions found (default, ignored
// or the program's own handler) come back when the last holder lets go.
//
// Descriptor limit: while held, the soft limit is raised to the hard one;
// the soft limit found comes back when the last holder lets go.
//
// Threading: any thread. On failure nothing is held and nothing changed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "varnel/Failure.h"
#include "varnel/Status.h"

namespace varnel {

// Holds the stop signals once more. On success `*fd` is the descriptor that
// becomes readable at each stop signal; it is never drained, so watch it
// edge-triggered and ask stopSignalsReceived() what came. It stays open
// while any hold lasts. NO_MEMORY, the cause in `*failure` (when given),
// when it cannot be made or the handler cannot be installed.
status_t holdStopSignals(int* fd, Failure* failure);
// Lets go of one hold of the stop signals; the last puts back the
// dispositions found and closes the descriptor.
void releaseStopSignals();
// How many stop signals the process's handler has counted, ever (it wraps):
// compare two readings for inequality.
uint32_t stopSignalsReceived();

// Holds the raised descriptor limit once more, and gives the soft limit in
// force, at most 2^20 (1024 when it cannot be read).
size_t holdDescriptorLimit();
// Lets go of one hold; the last puts back the soft limit found.
void releaseDescriptorLimit();

}  // namespace varnel
