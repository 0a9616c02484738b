// Answering one request apart from the sockets: the payload is checked and
// decoded, the target object is found among this process's objects and
// invoked with the sender as the current caller. ServingLoop answers every
// request frame through here; the daemon's fuzz target drives it directly,
// in-process.
#pragma once

#include <cstdint>

#include "Frame.h"
#include "varnel/Parcel.h"
#include "varnel/ServingLoop.h"
#include "varnel/Status.h"

namespace varnel {

// Answers the request `header`, whose header.size payload bytes are at
// `payload`, on behalf of `caller`. Gives the status to send back, with the
// reply in `reply` (left empty when it would not fit in a frame). A
// descriptor that the handler attached to its reply lands in
// `*replyDescriptor`, owned by the caller; -1 when there is none.
status_t answerRequest(const FrameHeader& header, const uint8_t* payload, const CallerInfo& caller,
                       Parcel* reply, int* replyDescriptor);

}  // namespace varnel
