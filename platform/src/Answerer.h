// Answerer: what answers the requests of a serving process's peers, as the
// serving half sees it. A PeerConnection hands each whole request to one;
// what the answer is made of (a runtime's objects, a test's canned replies)
// is the answerer's own business. One thread, the loop's.
#pragma once

#include <cstdint>

#include "Frame.h"
#include "varnel/CallerInfo.h"
#include "varnel/Parcel.h"
#include "varnel/Status.h"

namespace varnel {

class Answerer {
 public:
  // Answers the request `header`, whose header.size payload bytes are at
  // `payload`, on behalf of `caller`. Gives the status to send back, with
  // the reply in `reply` (left empty when it would not fit in a frame). A
  // descriptor that the handler attached to its reply lands in
  // `*replyDescriptor`, owned by the caller; -1 when there is none.
  virtual status_t answer(const FrameHeader& header, const uint8_t* payload,
                          const CallerInfo& caller, Parcel* reply, int* replyDescriptor) = 0;

 protected:
  ~Answerer() = default;
};

}  // namespace varnel
