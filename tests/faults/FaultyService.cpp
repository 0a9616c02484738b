// varnel-faulty-service: a service that misbehaves on purpose, for the fault
// tests. It publishes one object under NAME (default "faulty") with the
// service manager at VARNEL_SERVICE_MANAGER, prints "ready" and serves until
// killed. The object reports the interface "varnel.test.IFaulty" and answers
// every code like echo (int32 CODE, then the request's items), except code 1,
// which MODE spoils:
//
//   exit-in-call       the process exits (status 3) while handling it
//   kill-in-call       the process kills itself with SIGKILL while handling it
//   well               nothing: code 1 is answered like the others
//
// and, with the process speaking frames on its own socket instead of through
// a serving loop:
//
//   close-at-once      every connection is closed as soon as it is accepted
//   close-in-call      the connection is closed instead of a reply
//   truncated-header   10 bytes of a reply header, then the close
//   truncated-reply    a header declaring 64 payload bytes, 20 of them, close
//   malformed-reply    a whole reply whose parcel does not decode
//   oversized-reply    a reply header declaring more than a parcel may hold
//   bad-magic-reply    a reply whose header has the wrong magic
//   request-reply      a frame of the request kind instead of a reply
//   two-replies        two whole replies to one request, in one write
//   late-reply         its reply, then 50 ms later a second one, separately
//   trickle-reply      a reply sent a byte every 200 ms (about 10 seconds)
//   slow-reader        nothing spoiled, but every request is read 64 KiB at
//                      a time with 2 ms between reads
//
// In the raw modes the connection stays open after a spoiled reply unless
// the mode closes it, so a client can be seen to resynchronise; they listen
// at the filesystem path PATH when it is given. In mode `well` the third
// argument is instead the interface the object reports.
//
//   varnel-faulty-service MODE [NAME [PATH | INTERFACE]]
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ManagerRequests.h"
#include "RawFrames.h"
#include "RawSockets.h"
#include "varnel/LocalVarnel.h"
#include "varnel/ServiceManager.h"
#include "varnel/ServingLoop.h"
#include "varnel/TextOutput.h"

using namespace varnel;
using namespace varnel::test;

namespace {

const char* gInterface = "varnel.test.IFaulty";

// The number of the request being answered, which every reply repeats in
// the high half of its kind word.
uint32_t gRequestNumber = 0;
constexpr uint32_t kSpoiledCode = 1;

const char* gMode = "";

bool modeIs(const char* mode) { return std::strcmp(gMode, mode) == 0; }

// The echo-like answer: int32 CODE, then the request's items.
status_t answerLikeEcho(uint32_t code, const Parcel& data, Parcel* reply) {
  if (code == IVarnel::INTERFACE_NAME_QUERY) return reply->writeString16(String16(gInterface));
  if (const status_t status = reply->writeInt32(static_cast<int32_t>(code)); status != OK) {
    return status;
  }
  return reply->appendItems(data);
}

// The modes served by the platform's own serving loop.
class DyingService final : public LocalVarnel {
 public:
  DyingService() : LocalVarnel(String16(gInterface)) {}

 protected:
  status_t onInvoke(uint32_t code, const Parcel& data, Parcel* reply, const CallContext&) override {
    if (code == kSpoiledCode && modeIs("exit-in-call")) ::_exit(3);
    if (code == kSpoiledCode && modeIs("kill-in-call")) ::raise(SIGKILL);
    return answerLikeEcho(code, data, reply);
  }
};

// A reply frame to the request being answered, declaring `size` bytes and
// holding `payload`.
std::vector<uint8_t> reply(uint32_t size, status_t status, const std::vector<uint8_t>& payload) {
  return frameBytes(kFrameMagic, kReplyKind | gRequestNumber << 16, size,
                    static_cast<uint32_t>(status), 0, payload);
}

std::vector<uint8_t> replyFrame(status_t status, const Parcel& parcel) {
  return test::replyFrame(static_cast<uint16_t>(gRequestNumber), status, bytesOf(parcel));
}

// Reads `count` bytes; in the mode slow-reader 64 KiB at a time, 2 ms
// before each.
bool receive(int fd, uint8_t* into, size_t count) {
  if (!modeIs("slow-reader")) return receiveAll(fd, into, count);
  for (size_t got = 0; got < count; got += 64 * 1024) {
    ::usleep(2 * 1000);
    if (!receiveAll(fd, into + got, std::min<size_t>(64 * 1024, count - got))) return false;
  }
  return true;
}

// What the raw modes send for the spoiled code; false when the connection is
// to close instead (after whatever was sent).
bool spoil(int fd) {
  if (modeIs("close-in-call")) return false;
  if (modeIs("truncated-header")) {
    std::vector<uint8_t> part = reply(0, OK, {});
    part.resize(10);
    sendAll(fd, part);
    return false;
  }
  if (modeIs("truncated-reply")) {
    sendAll(fd, reply(64, OK, std::vector<uint8_t>(20)));
    return false;
  }
  if (modeIs("malformed-reply")) {
    // A string item that claims far more code units than follow.
    return sendAll(fd, reply(12, OK, RawParcel().word(3).word(0x7FFFFFFF).word(0).bytes()));
  }
  if (modeIs("oversized-reply")) return sendAll(fd, reply(16u * 1024 * 1024 + 4, OK, {}));
  const Parcel one = RawParcel().int32(1).parcel();
  std::vector<uint8_t> frame = replyFrame(OK, one);
  if (modeIs("bad-magic-reply")) {
    frame[0] ^= 0xFF;
    return sendAll(fd, frame);
  }
  if (modeIs("request-reply")) {
    const uint32_t kind = kRequestKind | gRequestNumber << 16;
    std::memcpy(frame.data() + 4, &kind, 4);
    return sendAll(fd, frame);
  }
  if (modeIs("late-reply")) {
    if (!sendAll(fd, frame)) return false;
    ::usleep(50 * 1000);
    return sendAll(fd, replyFrame(OK, RawParcel().int32(-1).parcel()));
  }
  if (modeIs("trickle-reply")) {
    for (const uint8_t byte :
         replyFrame(OK, RawParcel().int32(1).string16(u"slowly").parcel())) {
      if (!sendAll(fd, std::vector<uint8_t>{byte})) return false;
      ::usleep(200 * 1000);
    }
    return true;
  }
  if (modeIs("two-replies")) {
    std::vector<uint8_t> both = frame;
    both.insert(both.end(), frame.begin(), frame.end());
    return sendAll(fd, both);
  }
  return false;
}

// Serves one connection, one request at a time, until it closes.
void serveRaw(int fd) {
  if (modeIs("close-at-once")) return;
  for (;;) {
    uint8_t bytes[kFrameHeaderSize];
    if (!receive(fd, bytes, kFrameHeaderSize)) return;
    uint32_t words[6];
    std::memcpy(words, bytes, kFrameHeaderSize);
    if (words[0] != kFrameMagic || (words[1] & 0xFFFF) != kRequestKind ||
        words[2] > Parcel::kMaxDataSize) {
      return;
    }
    gRequestNumber = words[1] >> 16;
    std::vector<uint8_t> payload(words[2]);
    if (!receive(fd, payload.data(), payload.size())) return;
    const uint32_t code = words[4];
    if (code == kSpoiledCode && !modeIs("slow-reader")) {
      if (!spoil(fd)) return;
      continue;
    }
    Parcel data;
    Parcel reply;
    status_t status = data.setData(payload.data(), payload.size());
    if (status == OK) status = answerLikeEcho(code, data, &reply);
    if (!sendAll(fd, replyFrame(status, reply))) return;
  }
}

// Publishes object 1 at `address` under `name`, as a reference built by hand.
status_t publishRaw(ServiceManager& manager, const char* name, const std::string& address) {
  Parcel reply;
  return manager.managerObject()->invoke(
      manager::PUBLISH,
      managerRequest(RawParcel().string16(String16(name).view()).object(1, address)), &reply);
}

int fail(const char* what, const char* name, status_t status) {
  aerr << "varnel-faulty-service: cannot " << what << " " << name << ": " << statusToString(status)
       << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    aerr << "Usage: varnel-faulty-service MODE [NAME [PATH | INTERFACE]]\n";
    return 2;
  }
  gMode = argv[1];
  static const char* const kModes[] = {
      "exit-in-call",    "kill-in-call",    "well",           "close-at-once",
      "close-in-call",   "truncated-header", "truncated-reply", "malformed-reply",
      "oversized-reply", "bad-magic-reply", "request-reply",  "two-replies",
      "late-reply",      "trickle-reply",   "slow-reader"};
  bool known = false;
  for (const char* mode : kModes) known = known || modeIs(mode);
  if (!known) {
    aerr << "varnel-faulty-service: unknown mode \"" << gMode << "\"\n";
    return 2;
  }
  const char* name = argc >= 3 ? argv[2] : "faulty";
  if (modeIs("well") && argc == 4) gInterface = argv[3];
  sp<ServiceManager> manager = defaultServiceManager();
  if (manager == nullptr) {
    aerr << "varnel-faulty-service: no service manager\n";
    return 1;
  }

  if (modeIs("exit-in-call") || modeIs("kill-in-call") || modeIs("well")) {
    ServingLoop loop(manager->runtime());
    ServingLoop::Options options;
    options.watchedDescriptor = manager->connectionDescriptor();
    if (const status_t status = loop.listen(options); status != OK) {
      return fail("serve", name, status);
    }
    if (const status_t status = manager->publishService(String16(name), sp<IVarnel>(new DyingService()));
        status != OK) {
      return fail("publish", name, status);
    }
    aout << "ready\n";
    aout.flush();
    return loop.run() == OK ? 0 : 1;
  }

  const std::string address = argc == 4 ? argv[3] : uniqueAddress();
  const int listenFd = listenAt(address, 16);
  if (listenFd < 0) return fail("listen for", name, BAD_VALUE);
  if (const status_t status = publishRaw(*manager, name, address); status != OK) {
    return fail("publish", name, status);
  }
  aout << "ready\n";
  aout.flush();
  for (;;) {
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return 1;
    }
    serveRaw(fd);
    ::close(fd);
  }
}
