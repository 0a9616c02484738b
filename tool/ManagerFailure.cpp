// The report for a service manager that stopped answering mid-run.
#include "ManagerFailure.h"

#include "varnel/TextOutput.h"

namespace quarn {

void reportNoUsableAnswer(RunState& state) {
  varnel::aerr << "quarn: No usable answer from the service manager!" << "\n";
  state.exitStatus = kExitNoServiceManager;
}

}  // namespace quarn
