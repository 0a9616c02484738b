// Internal access to the default service manager's connection, so that a
// serving process can notice when the manager goes away.
#pragma once

namespace varnel {

// The socket of the connection behind defaultServiceManager(), or -1 when
// there is none or it is not connected.
int defaultManagerConnectionFd();

}  // namespace varnel
