// Fuzz target: the service manager answering what arbitrary clients send.
// The input is a script of steps, each on one of four connections:
//
//   byte S: connection S % 4; with S's top bit set, that connection closes
//           (and a fresh one takes its place); otherwise a request follows:
//   24 bytes: a frame header, then as many payload bytes as it declares.
//
// Each request goes through the daemon's own path: the header is checked
// against the manager's cap as the serving loop checks it (a bad or
// oversized header ends that connection, as it does there), and the payload
// reaches the registry through answerRequest with that connection as the
// caller. A script that ends mid-frame is a client that stalled. In the end
// every connection closes, and no name may be left.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Frame.h"
#include "RequestDispatch.h"
#include "ServiceRegistry.h"
#include "System.h"
#include "varnel/Parcel.h"
#include "varnel/ServingLoop.h"
#include "varnel/TextOutput.h"

using namespace varnel;

namespace {

constexpr size_t kConnections = 4;

class NullOutput final : public TextOutput {
 public:
  status_t writeText(const char*, size_t) override { return OK; }
};

void check(bool condition) {
  if (!condition) std::abort();
}

// The caller whose request is being answered, and the stand-in for the
// connect that finds who serves an address: that caller serves every one.
const CallerInfo* gCaller = nullptr;
status_t callerServesEveryAddress(const std::string&, System&, EndpointOwner* owner) {
  owner->pid = gCaller->pid;
  owner->uid = gCaller->uid;
  return OK;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A loop that never listens: it knows no peers, so the registry takes
  // every publisher but the caller for gone (their names are free) until it
  // closes here. The manager's user is the first of the two users, so the
  // other is refused by the policy; every object counts as its publisher's
  // own, without a connect.
  const sp<Runtime> runtime = Runtime::make(Runtime::Options());
  ServingLoop loop(runtime);
  RequestDispatch dispatch(runtime);
  sp<ServiceRegistry> registry =
      sp<ServiceRegistry>::make(&loop, realSystem(), PublishPolicy(1000), NameQuotas(),
                                callerServesEveryAddress);
  check(loop.setRootObject(registry) == OK);

  CallerInfo callers[kConnections];
  uint64_t nextId = 16;
  for (size_t i = 0; i < kConnections; ++i) {
    callers[i].connectionId = nextId++;
    callers[i].uid = static_cast<uid_t>(1000 + i % 2);  // two users
    callers[i].pid = static_cast<pid_t>(100 + i);
  }
  auto reconnect = [&](size_t i) {
    registry->connectionClosed(callers[i].connectionId);
    callers[i].connectionId = nextId++;
  };

  size_t offset = 0;
  while (offset < size) {
    const uint8_t step = data[offset++];
    const size_t connection = step % kConnections;
    if ((step & 0x80) != 0) {
      reconnect(connection);
      continue;
    }
    if (size - offset < sizeof(FrameHeader)) break;  // stalls mid-header
    FrameHeader header;
    const status_t status = decodeFrameHeader(data + offset, kMaxManagerRequest, &header);
    offset += sizeof(FrameHeader);
    if (status != OK || header.frameKind() != FrameHeader::Request) {
      // Garbage or a frame over the cap: the loop ends the connection.
      reconnect(connection);
      continue;
    }
    if (size - offset < header.size) break;  // stalls mid-payload
    Parcel reply;
    int descriptor = -1;
    gCaller = &callers[connection];
    dispatch.answer(header, data + offset, callers[connection], &reply, &descriptor);
    offset += header.size;
    if (descriptor >= 0) ::close(descriptor);
    check(reply.dataSize() <= Parcel::kMaxDataSize);
    NullOutput out;
    reply.print(out, 0);
  }

  for (size_t i = 0; i < kConnections; ++i) registry->connectionClosed(callers[i].connectionId);
  check(registry->size() == 0);
  return 0;
}
