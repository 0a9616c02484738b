// Reading a peer's supplementary groups from its socket.
#include "PeerIdentity.h"

#include <cerrno>

namespace varnel {

bool peerGroupsOf(int fd, std::vector<gid_t>* out) {
  // The kernel says how much room the groups need when the first guess is
  // short; it never needs more than the system's cap on groups.
  constexpr size_t kMostGroups = 65536;
  out->assign(64, 0);
  for (int attempt = 0; attempt < 2; ++attempt) {
    socklen_t bytes = static_cast<socklen_t>(out->size() * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, out->data(), &bytes) == 0) {
      out->resize(bytes / sizeof(gid_t));
      return true;
    }
    if (errno != ERANGE || attempt == 1 || bytes / sizeof(gid_t) > kMostGroups) break;
    out->assign(bytes / sizeof(gid_t), 0);
  }
  out->clear();
  return false;
}

}  // namespace varnel
