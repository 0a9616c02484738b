// EndpointOwner: which process serves at an object's address. The manager
// asks before it accepts a publish, so that a name can only lead to an object
// that its publisher serves itself, never to someone else's socket.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "System.h"
#include "varnel/Status.h"

namespace varnel {

struct EndpointOwner {
  pid_t pid = 0;
  uid_t uid = 0;
  std::vector<gid_t> groups;  // its supplementary groups when it began listening
};

// Connects to the socket at `address` without blocking, reads the
// credentials that the listening process had when it began to listen, and
// closes again; nothing is ever written. PERMISSION_DENIED when the address
// cannot be reached at once (nothing listens there, the socket is not ours to
// reach, or its backlog is full: a connect that would wait is a refusal),
// BAD_VALUE for an address that is not one, NO_MEMORY when descriptors run
// out. The connect goes through `system`.
status_t findEndpointOwner(const std::string& address, System& system, EndpointOwner* out);

}  // namespace varnel
