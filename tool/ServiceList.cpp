// The `list` command: every registered service with its index, its name and
// the interface name it reports. Every service is asked at once (CallBatch),
// so the listing waits about as long as its slowest answer, not the sum of
// all; the lines keep the manager's order whatever order the answers come in.
#include "ServiceList.h"

#include <sys/resource.h>

#include <cstddef>

#include "InterfaceQuery.h"
#include "ManagerFailure.h"
#include "NarrowString.h"
#include "varnel/CallBatch.h"
#include "varnel/IVarnel.h"
#include "varnel/NameList.h"
#include "varnel/Parcel.h"
#include "varnel/Status.h"
#include "varnel/String16.h"
#include "varnel/TextOutput.h"

namespace quarn {
namespace {

// Lookups between two releases of the registry pages they made resident,
// so that quarn's memory follows the names it holds, not the registry's.
constexpr size_t kLookupsPerRelease = 64;

// A listing may hold a connection to every serving process at once: the
// soft descriptor limit goes up to the hard one (for this run only).
void allowAllDescriptors() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

void runList(RunState& state) {
  using varnel::aout;
  ++state.cursor;  // past "list"; nothing after it is read
  varnel::NameList names;
  if (state.serviceManager->enumerateServices(&names) != varnel::OK) {
    reportNoUsableAnswer(state);
    return;
  }
  const size_t count = names.size();
  aout << "Found " << count << " services:" << "\n";
  allowAllDescriptors();
  varnel::CallBatch batch(INTERFACE_QUERY_CODE, varnel::Parcel());
  // Every name is looked up and its question queued before any answer is
  // awaited. A name that has gone since the enumeration gives empty
  // brackets; a manager that fails to answer a lookup ends the listing
  // after the lines before that name.
  size_t asked = 0;
  bool managerFailed = false;
  for (; asked < count; ++asked) {
    varnel::sp<varnel::IVarnel> service;
    if (state.serviceManager->lookupService(varnel::String16(names[asked]), &service) !=
        varnel::OK) {
      managerFailed = true;
      break;
    }
    batch.add(service);
    if ((asked + 1) % kLookupsPerRelease == 0) state.serviceManager->releaseLookupMemory();
  }
  state.serviceManager->releaseLookupMemory();
  // Output that cannot be written ends the listing: the driver reports it,
  // and no further question is sent.
  // Each line's start goes out before its answer is awaited, so that on a
  // terminal the lines before a slow service show meanwhile.
  size_t written = 0;
  varnel::CallBatch::Result answer;
  for (; written < asked && aout.firstWriteError() == 0; ++written) {
    aout << written << "\t" << toNarrowString(names[written]) << ": [";
    batch.next(&answer);
    aout << toNarrowString(interfaceNameIn(answer.status, answer.reply)) << "]" << "\n";
  }
  if (managerFailed && written == asked) reportNoUsableAnswer(state);
}

}  // namespace quarn
