// Answering one request apart from the sockets.
#include "RequestDispatch.h"

#include "RuntimeParts.h"
#include "varnel/CallContext.h"
#include "varnel/LocalVarnel.h"

namespace varnel {

status_t RequestDispatch::answer(const FrameHeader& header, const uint8_t* payload,
                                 const CallerInfo& caller, Parcel* reply, int* replyDescriptor) {
  *replyDescriptor = -1;
  // Emptied first, so every return carries only what this request produced.
  reply->clear();
  Parcel data;
  status_t status = data.setData(payload, header.size);
  RuntimeParts& parts = RuntimeAccess::partsOf(*runtime_);
  // Incoming addresses become objects before the target reads the data; a payload that does not
  // decode skips binding and answering.
  if (status == OK && data.holdsObjects()) parts.bind(data);
  if (status == OK) {
    const sp<IVarnel> object = parts.objects().find(header.target);
    LocalVarnel* local = object == nullptr ? nullptr : object->localVarnel();
    // A number missing from the table, or one holding a proxy rather than a local object, answers
    // DEAD_OBJECT.
    if (local == nullptr) {
      status = DEAD_OBJECT;
    } else {
      const CallContext context(header.flags, caller, replyDescriptor);
      status = local->answer(header.code, data, reply, context);
    }
  }
  if (reply->holdsObjects()) {
    // The reply leaves the process: its objects become addresses.
    Parcel flattened;
    const status_t flattenStatus = parts.flatten(*reply, &flattened);
    *reply = std::move(flattened);
    // A flattening failure overrides the answer's status, yet the reply still becomes the
    // flattened parcel.
    if (flattenStatus != OK) status = flattenStatus;
  }
  // An oversized reply is discarded even after an OK answer.
  if (reply->dataSize() > Parcel::kMaxDataSize) {
    status = FRAME_TOO_LARGE;
    reply->clear();
  }
  return status;
}

}  // namespace varnel
