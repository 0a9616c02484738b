// CallContext: the descriptor a handler sends with its reply, and the
// caller's groups.
#include "varnel/CallContext.h"

#include <fcntl.h>
#include <unistd.h>

#include "PeerIdentity.h"

namespace varnel {

status_t CallContext::attachDescriptorToReply(int fd) const {
  if (replyDescriptor_ == nullptr || fd < 0) return BAD_VALUE;
  // Never on 0, 1 or 2, where a closed standard stream would take it.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return BAD_VALUE;
  if (*replyDescriptor_ >= 0) ::close(*replyDescriptor_);
  *replyDescriptor_ = copy;
  return OK;
}

status_t CallContext::callerGroups(std::vector<gid_t>* groups) const {
  groups->clear();
  if (caller_ == nullptr || caller_->socket < 0) return NAME_NOT_FOUND;
  return peerGroupsOf(caller_->socket, groups) ? OK : NAME_NOT_FOUND;
}

}  // namespace varnel
