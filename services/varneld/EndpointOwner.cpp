// Asking a listening socket who it belongs to; see EndpointOwner.h.
#include "EndpointOwner.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "PeerIdentity.h"
#include "SocketAddress.h"

namespace varnel {

status_t findEndpointOwner(const std::string& address, EndpointOwner* out) {
  SocketAddress parsed;
  if (parseSocketAddress(address, &parsed) != OK) return BAD_VALUE;
  // A connect that would wait (a full backlog) is a refusal too: the
  // manager never waits on a publisher's socket.
  Failure failure;
  const int fd = connectToSocket(parsed, Deadline::passed(), realSystem(), &failure);
  if (fd < 0) return failure.status == NO_MEMORY ? NO_MEMORY : PERMISSION_DENIED;
  status_t status = OK;
  PeerIdentity listener;
  if (!peerIdentityOf(fd, &listener) || listener.pid <= 0) status = PERMISSION_DENIED;
  if (status == OK) {
    out->pid = listener.pid;
    out->uid = listener.uid;
    // The kernel says how much room the groups need when the first guess is
    // short; it never needs more than the system's cap on groups.
    out->groups.assign(64, 0);
    for (int attempt = 0; attempt < 2; ++attempt) {
      socklen_t bytes = static_cast<socklen_t>(out->groups.size() * sizeof(gid_t));
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, out->groups.data(), &bytes) == 0) {
        out->groups.resize(bytes / sizeof(gid_t));
        break;
      }
      if (errno != ERANGE || attempt == 1 || bytes / sizeof(gid_t) > 65536) {
        out->groups.clear();  // no supplementary groups known: only rules by user or
        break;                // primary group can then grant anything
      }
      out->groups.assign(bytes / sizeof(gid_t), 0);
    }
  }
  ::close(fd);
  return status;
}

}  // namespace varnel
