// The state of one run of quarn: the service-manager handle, the command
// line, the argument cursor, the exit status and the usage flag. The driver
// owns it and hands it to the commands, which move the cursor and may change
// the status and the flag.
#pragma once

#include "varnel/RefBase.h"
#include "varnel/ServiceManager.h"

namespace quarn {

// The exit statuses a run can end with.
enum ExitStatus : int {
  kExitSuccess = 0,
  // Standard output could not be written.
  kExitOutputFailed = 1,
  // An unknown command, a missing or unknown argument, or a called service
  // that does not exist.
  kExitBadArguments = 10,
  // No service manager answers.
  kExitNoServiceManager = 20,
};

struct RunState {
  varnel::sp<varnel::ServiceManager> serviceManager;
  int argc = 0;
  char** argv = nullptr;
  // The index of the next unread argument.
  int cursor = 0;
  int exitStatus = kExitSuccess;
  // When set at the end of the command, the usage text is written last.
  bool usageRequested = false;

  // Whether an unread argument is left.
  bool hasArgument() const { return cursor < argc; }
  // The argument at the cursor; only valid while hasArgument().
  const char* currentArgument() const { return argv[cursor]; }
};

}  // namespace quarn
