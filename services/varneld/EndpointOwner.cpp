// Asking a listening socket who it belongs to; see EndpointOwner.h.
#include "EndpointOwner.h"

#include <sys/socket.h>
#include <unistd.h>

#include "PeerIdentity.h"
#include "SocketAddress.h"

namespace varnel {

status_t findEndpointOwner(const std::string& address, System& system, EndpointOwner* out) {
  SocketAddress parsed;
  if (parseSocketAddress(address, &parsed) != OK) return BAD_VALUE;
  // A connect that would wait (a full backlog) is a refusal too: the
  // manager never waits on a publisher's socket.
  Failure failure;
  const int fd = connectToSocket(parsed, Deadline::passed(), system, &failure);
  if (fd < 0) return failure.status == NO_MEMORY ? NO_MEMORY : PERMISSION_DENIED;
  status_t status = OK;
  PeerIdentity listener;
  if (!peerIdentityOf(fd, &listener) || listener.pid <= 0) status = PERMISSION_DENIED;
  if (status == OK) {
    out->pid = listener.pid;
    out->uid = listener.uid;
    // Without them only rules by user or primary group can grant anything.
    peerGroupsOf(fd, &out->groups);
  }
  ::close(fd);
  return status;
}

}  // namespace varnel
