// RequestDispatch: answering one request with a runtime's objects, apart
// from the sockets. The payload is checked and decoded, the target object is
// found in the runtime's table and answers with the sender as its caller,
// and the reply's objects become addresses. It joins the serving half (an
// Answerer) to the runtime: the serving loop answers every request frame
// through here; the daemon's fuzz target drives it directly, in-process.
// One thread.
#pragma once

#include <cstdint>

#include "Answerer.h"
#include "varnel/Runtime.h"

namespace varnel {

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
