// SocketAddress: a Unix domain socket address given as text. A text beginning
// with '@' names a socket in the Linux abstract namespace (the rest of the
// text is the name); anything else is a filesystem path. And the one way the
// platform connects to such an address. The functions keep no state; any
// thread.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "Deadline.h"
#include "System.h"
#include "varnel/Failure.h"
#include "varnel/Status.h"

namespace varnel {

struct SocketAddress {
  sockaddr_un address{};
  socklen_t length = 0;
  bool isAbstract = false;
  std::string text;  // as given
};

// Parses `text`. BAD_VALUE when it is empty, holds a NUL byte, names an empty
// abstract socket or does not fit in a socket address.
status_t parseSocketAddress(std::string_view text, SocketAddress* out);

// Opens a non-blocking, close-on-exec stream socket connected to `address`
// (never on descriptor 0, 1 or 2). While the listener's backlog is full the
// connect is tried again, at growing intervals, until `deadline` (a deadline
// already passed: not at all). Returns the descriptor, or -1 with the status
// and the system error in `*failure` (when given): DEAD_OBJECT when nothing
// listens there (ENOENT, ECONNREFUSED), PERMISSION_DENIED when the socket
// may not be reached (EACCES, EPERM), TIMED_OUT when the listener took no
// connection in time, NO_MEMORY when descriptors run out.
int connectToSocket(const SocketAddress& address, Deadline deadline, System& system,
                    Failure* failure);

}  // namespace varnel
