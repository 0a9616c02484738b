// ServingEvent: what a serving loop tells its event listener of the peers it
// turns away or closes of its own accord (ServingLoop::setEventListener).
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "varnel/Status.h"

namespace varnel {

// Something the loop did to a peer that whoever runs it may want to log: a
// connection turned away, or closed by the loop for what it did or to make
// room for others. A peer hanging up by itself is no event.
struct ServingEvent {
  enum class What {
    Refused,              // turned away; `status` says why
    MessageNotWhole,      // a request not whole stallTimeoutMs after its first byte
    ReplyNotTaken,        // a reply not wholly read stallTimeoutMs after it was made
    OverConnectionShare,  // closed for a newcomer: its user held more than its share
    LongestIdle,          // closed for a newcomer whose user held none: idle the longest
    ForPrivileged,        // closed for root or the loop's own user, who found no place
    BufferBytesTaken,     // closed so that a user holding fewer bytes had room
    FrameTooLarge,        // a request declared more than the cap (refused first)
    MalformedFrame,       // bytes that are no request frame
    ReplyNotHeld,         // its reply went out in part, and the rest had no room
  };
  What what = What::Refused;
  // For Refused: TOO_MANY_CONNECTIONS or USER_CONNECTION_LIMIT.
  status_t status = OK;
  uid_t uid = 0;
  pid_t pid = 0;
  uint64_t connectionId = 0;
};

}  // namespace varnel
