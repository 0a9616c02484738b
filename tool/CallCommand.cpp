// The `call` command: one transaction to a named service, with a request
// built from the command line, and its reply printed.
#include "CallCommand.h"

#include <cstdint>
#include <cstring>

#include "InterfaceQuery.h"
#include "IntentRecord.h"
#include "ManagerFailure.h"
#include "NumberText.h"
#include "varnel/IVarnel.h"
#include "varnel/Parcel.h"
#include "varnel/Status.h"
#include "varnel/String16.h"
#include "varnel/TextOutput.h"

namespace quarn {

namespace {

// Status 10 plus the usage flag, so the driver writes the usage text after the command returns.
void reportArgumentError(RunState& state) {
  state.exitStatus = kExitBadArguments;
  state.usageRequested = true;
}

}  // namespace

// Each branch moves the cursor past what it consumed. "intent" stops at an argument without a key
// and leaves it under the cursor. The next pass then reports it as an unknown option: for "intent
// =", that is "unknown option =".
void writeCallArguments(varnel::Parcel& request, RunState& state) {
  using varnel::aerr;
  while (state.hasArgument()) {
    const char* word = state.currentArgument();
    if (std::strcmp(word, "i32") == 0) {
      // Step past the keyword first, so that a keyword given as the last argument is caught as
      // having no value.
      ++state.cursor;
      if (!state.hasArgument()) {
        aerr << "quarn: no integer supplied for 'i32'" << "\n";
        reportArgumentError(state);
        return;
      }
      request.writeInt32(numberFromText(state.currentArgument()));
      ++state.cursor;
    } else if (std::strcmp(word, "s16") == 0) {
      ++state.cursor;
      if (!state.hasArgument()) {
        aerr << "quarn: no string supplied for 's16'" << "\n";
        reportArgumentError(state);
        return;
      }
      request.writeString16(varnel::String16(state.currentArgument()));
      ++state.cursor;
    } else if (std::strcmp(word, "null") == 0) {
      request.writeStrongVarnel(varnel::sp<varnel::IVarnel>());
      ++state.cursor;
    } else if (std::strcmp(word, "intent") == 0) {
      writeIntentRecord(request, state);
    } else {
      aerr << "quarn: unknown option " << word << "\n";
      reportArgumentError(state);
      return;
    }
  }
}

void runCall(RunState& state) {
  using varnel::aerr;
  using varnel::aout;
  ++state.cursor;  // past "call"
  // Both SERVICE and CODE must remain. For "quarn call foo", argc is 3 and the cursor is 2, which
  // leaves 1, so the message is "No code specified".
  if (state.argc - state.cursor < 2) {
    if (!state.hasArgument()) {
      aerr << "quarn: No service specified for call" << "\n";
    } else {
      aerr << "quarn: No code specified for call" << "\n";
    }
    reportArgumentError(state);
    return;
  }

  const char* serviceName = state.currentArgument();
  ++state.cursor;
  varnel::sp<varnel::IVarnel> service;
  // Only a failed answer counts as a manager failure. An unregistered name still gives OK with a
  // null service, which is handled below.
  if (state.serviceManager->lookupService(varnel::String16(serviceName), &service) !=
      varnel::OK) {
    reportNoUsableAnswer(state);
    return;
  }
  const varnel::String16 interfaceName = queryInterfaceName(service);

  const int32_t code = numberFromText(state.currentArgument());
  ++state.cursor;

  // A service that reports no interface name is treated as one that does not exist.
  if (service == nullptr || interfaceName.empty()) {
    aerr << "quarn: Service " << serviceName << " does not exist" << "\n";
    state.exitStatus = kExitBadArguments;
    return;
  }

  varnel::Parcel request;
  varnel::Parcel reply;
  // The token goes first, so every argument item follows it.
  request.writeInterfaceToken(interfaceName);
  // An argument error here does not stop the call: the items written before it are still sent and
  // the reply printed.
  writeCallArguments(request, state);

  // The status is not examined: a failed call still shows its reply.
  (void)service->invoke(static_cast<uint32_t>(code), request, &reply, 0);
  aout << "Result: ";
  reply.print(aout, 0);
  aout << "\n";
}

}  // namespace quarn
