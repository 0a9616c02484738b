// CallContext: what a handler is told about the call it answers besides the
// code and the data: the call's flags, who made it, and a way to send a
// descriptor along with the reply. The platform makes one for each call it
// hands to a handler; it is valid until the handler returns. One thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "varnel/CallerInfo.h"
#include "varnel/Status.h"

namespace varnel {

class CallContext {
 public:
  // A call made inside this process: no caller, and no descriptor can go
  // with its reply.
  explicit CallContext(uint32_t flags = 0) : flags_(flags) {}
  // A call from `caller`; a descriptor attached to the reply lands in
  // `*replyDescriptor` (owned by whoever made the context).
  CallContext(uint32_t flags, const CallerInfo& caller, int* replyDescriptor)
      : flags_(flags), caller_(&caller), replyDescriptor_(replyDescriptor) {}

  uint32_t flags() const { return flags_; }
  // The caller as the kernel knows it; null for a call inside this process.
  // Decide access from it, never from what the request says.
  const CallerInfo* caller() const { return caller_; }
  // The caller's supplementary groups as the kernel recorded them when it
  // connected, into `*groups`. OK; NAME_NOT_FOUND, with `*groups` empty, for
  // a call inside this process or when the kernel does not say. It asks the
  // kernel each time: a handler that needs them reads them once.
  status_t callerGroups(std::vector<gid_t>* groups) const;

  // Sends a copy of the descriptor `fd` along with the reply. BAD_VALUE for
  // a call inside this process or a descriptor that cannot be copied. At
  // most one per reply; a later call replaces an earlier one. A peer has at
  // most one descriptor in flight: when it has not yet read everything sent
  // to it before, or the system refuses the hand-over, the reply is replaced
  // by LIMIT_EXCEEDED with an empty parcel and no descriptor, and the
  // connection stays.
  status_t attachDescriptorToReply(int fd) const;

 private:
  uint32_t flags_;
  const CallerInfo* caller_ = nullptr;
  int* replyDescriptor_ = nullptr;
};

}  // namespace varnel
