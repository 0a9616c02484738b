// The entry of quarn: the start-up order, option parsing, dispatch on the
// command word, the `check` command and the usage text at the end.
#include "Driver.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "CallCommand.h"
#include "ManagerFailure.h"
#include "RunState.h"
#include "ServiceList.h"
#include "Usage.h"
#include "varnel/IVarnel.h"
#include "varnel/ServiceManager.h"
#include "varnel/Status.h"
#include "varnel/String16.h"
#include "varnel/TextOutput.h"

namespace quarn {

namespace {

using varnel::aerr;
using varnel::aout;

// Parses the options; every option the C library returns (including '?' for
// a letter it does not know, after its own diagnostic) asks for the usage
// text. The leading "+" stops parsing at the first non-option without
// reordering, whatever the environment says.
void parseOptions(RunState& state) {
  while (getopt(state.argc, state.argv, "+h?") != -1) {
    state.usageRequested = true;
  }
  state.cursor = optind;
}

void runCheck(RunState& state) {
  ++state.cursor;  // past "check"
  if (!state.hasArgument()) {
    aerr << "quarn: No service specified for check" << "\n";
    state.exitStatus = kExitBadArguments;
    writeUsage(aout);
    return;
  }
  const char* name = state.currentArgument();
  varnel::sp<varnel::IVarnel> service;
  if (state.serviceManager->lookupService(varnel::String16(name), &service) != varnel::OK) {
    reportNoUsableAnswer(state);
    return;
  }
  aout << "Service " << name << (service != nullptr ? ": found" : ": not found") << "\n";
}

void dispatch(RunState& state) {
  parseOptions(state);
  if (state.usageRequested || !state.hasArgument()) {
    writeUsage(aout);
    return;
  }
  const char* command = state.currentArgument();
  if (std::strcmp(command, "check") == 0) {
    runCheck(state);
    return;
  }
  if (std::strcmp(command, "list") == 0) {
    runList(state);
  } else if (std::strcmp(command, "call") == 0) {
    runCall(state);
  } else {
    aerr << "quarn: Unknown command " << command << "\n";
    state.exitStatus = kExitBadArguments;
    writeUsage(aout);
    return;
  }
  if (state.usageRequested) writeUsage(aout);
}

}  // namespace

int runQuarn(int argc, char** argv) {
  RunState state;
  state.serviceManager = varnel::defaultServiceManager();
  std::fflush(stdout);
  state.argc = argc;
  state.argv = argv;
  if (state.serviceManager == nullptr) {
    aerr << "quarn: Unable to get default service manager!" << "\n";
    state.exitStatus = kExitNoServiceManager;
  } else {
    dispatch(state);
  }
  state.serviceManager = nullptr;
  // Output that did not arrive is a failure whatever the command did; the
  // flush at exit would come too late to tell.
  aout.flush();
  if (const int error = aout.firstWriteError(); error != 0) {
    aerr << "quarn: cannot write the output: " << std::strerror(error) << "\n";
    state.exitStatus = kExitOutputFailed;
  }
  return state.exitStatus;
}

}  // namespace quarn
