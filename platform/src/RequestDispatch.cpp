// Answering one request apart from the sockets, with the sender as the
// current caller, and the reply descriptor a handler may attach.
#include "RequestDispatch.h"

#include <fcntl.h>
#include <unistd.h>

#include "LocalEndpoint.h"

namespace varnel {
namespace {

thread_local const CallerInfo* tCurrentCaller = nullptr;
// A descriptor that the handler now running wants sent with its reply.
thread_local int tReplyDescriptor = -1;

}  // namespace

const CallerInfo* currentCaller() { return tCurrentCaller; }

status_t answerRequest(const FrameHeader& header, const uint8_t* payload, const CallerInfo& caller,
                       Parcel* reply, int* replyDescriptor) {
  *replyDescriptor = -1;
  reply->clear();
  Parcel data;
  status_t status = data.setData(payload, header.size);
  LocalEndpoint& endpoint = LocalEndpoint::instance();
  if (status == OK && data.holdsObjects()) data.bindObjects(endpoint);
  if (status == OK) {
    sp<IVarnel> object = LocalEndpoint::instance().findObject(header.target);
    if (object == nullptr) {
      status = DEAD_OBJECT;
    } else {
      const CallerInfo* outer = tCurrentCaller;
      tCurrentCaller = &caller;
      status = object->invoke(header.code, data, reply, header.flags);
      tCurrentCaller = outer;
      *replyDescriptor = tReplyDescriptor;
      tReplyDescriptor = -1;
    }
  }
  if (reply->holdsObjects()) {
    // The reply leaves the process: its objects become addresses.
    Parcel flattened;
    const status_t flattenStatus = reply->flattenObjects(endpoint, &flattened);
    *reply = std::move(flattened);
    if (flattenStatus != OK) status = flattenStatus;
  }
  if (reply->dataSize() > Parcel::kMaxDataSize) {
    status = FRAME_TOO_LARGE;
    reply->clear();
  }
  return status;
}

status_t attachDescriptorToReply(int fd) {
  if (tCurrentCaller == nullptr || fd < 0) return BAD_VALUE;
  // Never on 0, 1 or 2 (see AboveStandardStreams.h).
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return BAD_VALUE;
  if (tReplyDescriptor >= 0) ::close(tReplyDescriptor);
  tReplyDescriptor = copy;
  return OK;
}

}  // namespace varnel
