// Asking a listening socket who it belongs to; see EndpointOwner.h.
#include "EndpointOwner.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "AboveStandardStreams.h"
#include "SocketAddress.h"

namespace varnel {

status_t findEndpointOwner(const std::string& address, EndpointOwner* out) {
  SocketAddress parsed;
  if (parseSocketAddress(address, &parsed) != OK) return BAD_VALUE;
  const int fd =
      moveAboveStandardStreams(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd < 0) return NO_MEMORY;
  int result;
  do {
    result = ::connect(fd, reinterpret_cast<const sockaddr*>(&parsed.address), parsed.length);
  } while (result < 0 && errno == EINTR);
  status_t status = OK;
  if (result != 0) status = (errno == EMFILE || errno == ENFILE) ? NO_MEMORY : PERMISSION_DENIED;
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (status == OK && (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
                       length != sizeof credentials || credentials.pid <= 0)) {
    status = PERMISSION_DENIED;
  }
  if (status == OK) {
    out->pid = credentials.pid;
    out->uid = credentials.uid;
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
