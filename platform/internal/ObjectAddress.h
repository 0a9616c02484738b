// ObjectAddress: where an object can be reached from any process, namely
// the socket address of the process that holds it and the object's number
// within that process, and, when known (from the service manager), who must
// be listening there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "PeerIdentity.h"
#include "varnel/IVarnel.h"
#include "varnel/RefBase.h"

namespace varnel {

struct ObjectAddress {
  std::string address;
  uint32_t objectNumber = 0;
  std::optional<PeerIdentity> owner = std::nullopt;
};

// Where `object` is reached when it lives in another process (a proxy):
// true with `*out` filled in; false for a local or null object.
bool addressOfRemote(const sp<IVarnel>& object, ObjectAddress* out);

}  // namespace varnel
