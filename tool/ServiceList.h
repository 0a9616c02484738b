// The `list` command.
#pragma once

#include "RunState.h"

namespace quarn {

// Writes "Found N services:" and then one line per registered service, in
// the order the service manager gives the names, numbered from 0:
// "INDEX\tNAME: [INTERFACE]". The brackets are empty for a service that is
// gone or does not answer the interface-name query. Entered with the cursor
// on "list"; any further arguments are ignored. Leaves the exit status and
// the usage flag as they are, unless the service manager fails to answer the
// enumeration or a lookup: then reportNoUsableAnswer ends the listing, after
// any lines already written. Once a write to aout has failed, no further
// name is looked up or written.
void runList(RunState& state);

}  // namespace quarn
