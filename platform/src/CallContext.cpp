// CallContext: the descriptor a handler sends with its reply.
#include "varnel/CallContext.h"

#include <fcntl.h>
#include <unistd.h>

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

}  // namespace varnel
