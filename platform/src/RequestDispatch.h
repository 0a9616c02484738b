// RequestDispatch: answering one request apart from the sockets. The payload
// is checked and decoded, the target object is found in the runtime's table
// and answers with the sender as its caller, and the reply's objects become
// addresses. The serving loop answers every request frame through here; the
// daemon's fuzz target drives it directly, in-process. One thread.
#pragma once

#include <cstdint>

#include "Frame.h"
#include "varnel/CallerInfo.h"
#include "varnel/Parcel.h"
#include "varnel/Runtime.h"
#include "varnel/Status.h"

namespace varnel {

// What answers a peer's requests (a PeerConnection's counterpart).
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

class RequestDispatch final : public Answerer {
 public:
  // Answers with the objects of `runtime`.
  explicit RequestDispatch(const sp<Runtime>& runtime) : runtime_(runtime) {}

  status_t answer(const FrameHeader& header, const uint8_t* payload, const CallerInfo& caller,
                  Parcel* reply, int* replyDescriptor) override;

 private:
  sp<Runtime> runtime_;
};

}  // namespace varnel
