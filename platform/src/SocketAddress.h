// SocketAddress: a Unix domain socket address given as text. A text beginning
// with '@' names a socket in the Linux abstract namespace (the rest of the
// text is the name); anything else is a filesystem path. The functions keep
// no state and may be called from any thread.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <string>
#include <string_view>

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

// For connectToSocket: fail at once when the listener's backlog is full.
inline constexpr uint32_t kNoConnectWait = UINT32_MAX;

// Opens a non-blocking, close-on-exec stream socket connected to `address`.
// While the listener's backlog is full the connect is retried for up to
// `timeoutMs` milliseconds (0: for ever; kNoConnectWait: not at all).
// Returns the descriptor, or -1 with `*status` set (DEAD_OBJECT when nothing
// listens there, TIMED_OUT when the listener took no connection in time,
// NO_MEMORY when descriptors run out).
int connectToSocket(const SocketAddress& address, status_t* status, uint32_t timeoutMs);

}  // namespace varnel
