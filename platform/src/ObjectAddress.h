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
#include "varnel/Status.h"

namespace varnel {

struct ObjectAddress {
  std::string address;
  uint32_t objectNumber = 0;
  std::optional<PeerIdentity> owner = std::nullopt;
};

// The object at `where`: this process's own object when the address is this
// process's endpoint (NAME_NOT_FOUND if it holds no such object), else a proxy
// that reaches the other process through the connection pool, on a
// connection that expects `where.owner` when it is given.
status_t resolveObjectAddress(const ObjectAddress& where, sp<IVarnel>* out);

}  // namespace varnel
