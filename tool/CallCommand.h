// The `call` command.
#pragma once

#include "RunState.h"
#include "varnel/Parcel.h"

namespace quarn {

// Entered with the cursor on "call": takes SERVICE and CODE, asks the
// service for its interface name, builds a request from the interface token
// and the argument groups that follow (i32 INT, s16 STR, null, intent ...),
// sends it as transaction CODE and writes "Result: ", the reply and a line
// end to aout. A missing service or code, or a service that does not exist
// or reports no interface name, is reported on aerr with status 10 and
// nothing is sent. An argument error is reported on aerr with status 10 and
// the usage flag set; the request built so far is still sent and printed.
// The transaction's own status is not examined. When the service manager
// fails to answer the lookup, reportNoUsableAnswer ends the command and
// nothing is sent.
void runCall(RunState& state);

// The argument walk of `call`: from the cursor to the end of the arguments,
// writes each group (i32 INT, s16 STR, null, intent key=value...) into
// `request`. Stops at the first argument error, which it writes to aerr,
// setting status 10 and the usage flag; the items written before the error
// stay in `request`. Needs no service manager.
void writeCallArguments(varnel::Parcel& request, RunState& state);

}  // namespace quarn
