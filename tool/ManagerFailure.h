// How a run ends when the service manager stops answering usefully after its
// handle was obtained.
#pragma once

#include "RunState.h"

namespace quarn {

// Writes "quarn: No usable answer from the service manager!" and a line end
// to aerr and sets the exit status to 20, as when there is no manager at
// all. For a manager whose own answer failed (it went away, or what it sent
// is not an answer), not for a name that is simply not registered. The
// command writes nothing further to aout after this.
void reportNoUsableAnswer(RunState& state);

}  // namespace quarn
