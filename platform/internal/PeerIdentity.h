// PeerIdentity: who must be listening at an object's address, as the kernel
// tells it: the process id and user id that a listening socket's owner had
// when it began to listen. The service manager records them for each name
// when it verifies the publisher, and a client checks them on every socket
// it opens to that name, so a socket swapped in at the same path afterwards
// is never written to.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <vector>

namespace varnel {

struct PeerIdentity {
  pid_t pid = 0;
  uid_t uid = 0;
  bool operator==(const PeerIdentity& other) const = default;
};

// The identity of the process at the other end of the connected Unix socket
// `fd` (SO_PEERCRED); false when the kernel does not say.
inline bool peerIdentityOf(int fd, PeerIdentity* out) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      length != sizeof credentials) {
    return false;
  }
  *out = PeerIdentity{credentials.pid, credentials.uid};
  return true;
}

// The supplementary groups of the process at the other end of the Unix
// socket `fd` as the kernel recorded them when it connected or began to
// listen (SO_PEERGROUPS), into `*out`; false, with `*out` empty, when the
// kernel does not say.
bool peerGroupsOf(int fd, std::vector<gid_t>* out);

}  // namespace varnel
