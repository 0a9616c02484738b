// The `list` command: every registered service with its index, its name and
// the interface name it reports, one lookup and one query at a time.
#include "ServiceList.h"

#include <cstddef>

#include "InterfaceQuery.h"
#include "ManagerFailure.h"
#include "NarrowString.h"
#include "varnel/IVarnel.h"
#include "varnel/Status.h"
#include "varnel/String16.h"
#include "varnel/TextOutput.h"
#include "varnel/Vector.h"

namespace quarn {

void runList(RunState& state) {
  using varnel::aout;
  ++state.cursor;  // past "list"; nothing after it is read
  varnel::Vector<varnel::String16> names;
  if (state.serviceManager->enumerateServices(&names) != varnel::OK) {
    reportNoUsableAnswer(state);
    return;
  }
  const size_t count = names.size();
  aout << "Found " << count << " services:" << "\n";
  // Output that cannot be written ends the listing: the driver reports it.
  for (size_t i = 0; i < count && aout.firstWriteError() == 0; ++i) {
    const varnel::String16 name = names[i];
    varnel::sp<varnel::IVarnel> service;
    // A name that has gone since the enumeration gives empty brackets; a
    // manager that fails to answer ends the listing.
    if (state.serviceManager->lookupService(name, &service) != varnel::OK) {
      reportNoUsableAnswer(state);
      return;
    }
    aout << i << "\t" << toNarrowString(name) << ": [";
    aout << toNarrowString(queryInterfaceName(service)) << "]" << "\n";
  }
}

}  // namespace quarn
