// The per-peer state machine of the serving loop, driven over a socketpair
// without a reactor: framing, one reply in flight, the buffer budget, the
// descriptor hand-over and refusals, with the exact replies the peer reads.
#include <fcntl.h>
#include <sys/socket.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "CaseNames.h"
#include "PeerConnection.h"
#include "RawFrames.h"
#include "RawSockets.h"

namespace varnel::unit {
namespace {

using namespace test;

constexpr uint32_t kSmall = 1;       // a reply of one int32
constexpr uint32_t kLarge = 2;       // a reply of 4 MiB
constexpr uint32_t kDescriptor = 3;  // an empty reply with a descriptor
// An empty reply with a descriptor that the kernel will not pass (not open).
constexpr uint32_t kUnsendableDescriptor = 4;
constexpr uint32_t kMedium = 5;  // a reply of 64,000 bytes

class FakeAnswers final : public Answerer {
 public:
  status_t answer(const FrameHeader& header, const uint8_t*, const CallerInfo&, Parcel* reply,
                  int* descriptor) override {
    *descriptor = -1;
    if (header.code == kLarge) {
      for (int i = 0; i < 512 * 1024; ++i) reply->writeInt32(i);
    } else if (header.code == kDescriptor) {
      *descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    } else if (header.code == kUnsendableDescriptor) {
      *descriptor = 1 << 20;
    } else if (header.code == kMedium) {
      for (int i = 0; i < 8000; ++i) reply->writeInt32(i);
    } else {
      reply->writeInt32(7);
    }
    return OK;
  }
};
FakeAnswers fakeAnswers;
PeerConnection::Scratch scratch;

std::vector<uint8_t> request(uint32_t code, uint16_t number = 0,
                             uint32_t magic = FrameHeader::kMagic, uint32_t size = 0) {
  return frameBytes(magic, kRequestKind | uint32_t{number} << 16, size, 0, code, {});
}

// A request frame with `size` bytes of payload.
std::vector<uint8_t> requestCarrying(uint32_t code, uint32_t size) {
  return frameBytes(kFrameMagic, kRequestKind, size, 0, code, std::vector<uint8_t>(size));
}

// The frames one after another.
std::vector<uint8_t> joined(const std::vector<std::vector<uint8_t>>& frames) {
  std::vector<uint8_t> bytes;
  for (const auto& frame : frames) bytes.insert(bytes.end(), frame.begin(), frame.end());
  return bytes;
}

struct Received {
  std::vector<status_t> statuses;  // of the whole reply frames
  std::vector<uint16_t> numbers;   // the request numbers they repeat
  std::vector<bool> withDescriptor;
};

// Reads what the peer can read now and cuts it into reply frames; a partial
// frame waits for the next call.
class ReplyReader {
 public:
  Received read(int fd) {
    Received received;
    for (;;) {
      uint8_t chunk[65536];
      bool descriptor = false;
      const ssize_t got =
          receiveClosingDescriptors(fd, chunk, sizeof chunk, MSG_DONTWAIT, &descriptor);
      if (got <= 0) break;
      if (descriptor) {
        // A descriptor comes with the first byte of its reply.
        received.withDescriptor.resize(received.statuses.size() + 1);
        received.withDescriptor.back() = true;
      }
      pending_.insert(pending_.end(), chunk, chunk + got);
      while (pending_.size() >= sizeof(FrameHeader)) {
        FrameHeader header;
        std::memcpy(&header, pending_.data(), sizeof header);
        if (pending_.size() < sizeof header + header.size) break;
        received.statuses.push_back(static_cast<status_t>(header.target));
        received.numbers.push_back(header.number());
        pending_.erase(pending_.begin(),
                       pending_.begin() + static_cast<long>(sizeof header + header.size));
      }
    }
    received.withDescriptor.resize(received.statuses.size());
    return received;
  }

 private:
  std::vector<uint8_t> pending_;
};

using Next = PeerConnection::Next;
using Clock = PeerConnection::Clock;

// A budget of `total` bytes that one user may spend alone; the other user
// of these tests (1000) is the process's own, so that it may too.
MemoryBudget::Limits wholeBudget(size_t total) { return {total, total, 0, 1000}; }

struct PeerCase {
  const char* name;
  std::vector<std::vector<uint8_t>> frames;  // sent in one write
  size_t budget;
  status_t refusal;            // OK: an ordinary peer
  bool peerClosesAfterWrite;
  Next next;                   // after one readable event
  std::vector<status_t> replies;
  std::vector<bool> descriptors;
  std::vector<uint16_t> numbers = std::vector<uint16_t>(replies.size());
  size_t othersHold = 0;  // held in the budget by another user's peer first
  int sendBuffer = 0;     // the serving end's SO_SNDBUF, when not 0
};

constexpr size_t kMiB = 1024 * 1024;

const PeerCase kPeerCases[] = {
    {"OneRequest", {request(kSmall)}, 64 * kMiB, OK, false, Next::Read, {OK}, {false}},
    // Each reply repeats its request's number.
    {"TwoRequestsInOneWrite", {request(kSmall, 1), request(kSmall, 65535)}, 64 * kMiB, OK, false,
     Next::Read, {OK, OK}, {false, false}, {1, 65535}},
    // The first large reply fills the socket: the second request waits unread.
    {"OneReplyInFlight", {request(kLarge), request(kSmall)}, 64 * kMiB, OK, false, Next::Write, {}, {}},
    {"ReplyOverTheBudget", {request(kLarge)}, 2 * kMiB, OK, false, Next::Read, {NO_MEMORY}, {false}},
    {"SecondDescriptorWhileTheFirstIsUnread", {request(kDescriptor), request(kDescriptor)}, 64 * kMiB,
     OK, false, Next::Read, {OK, LIMIT_EXCEEDED}, {true, false}},
    // The kernel refuses the hand-over (here: the descriptor is not open;
    // in life, too many in flight): an error status, and the peer stays.
    {"DescriptorTheKernelRefuses", {request(kUnsendableDescriptor, 3), request(kSmall, 4)},
     64 * kMiB, OK, false, Next::Read, {LIMIT_EXCEEDED, OK}, {false, false}, {3, 4}},
    // With the budget spent by someone else, a small request that arrived
    // whole needs no buffer and is answered; anything else waits unread.
    {"BudgetSpentStillAnswersAWholeSmallRequest", {requestCarrying(kSmall, 65536)}, kMiB, OK,
     false, Next::Read, {OK}, {false}, {0}, kMiB},
    {"BudgetSpentStillSendsASmallReply", {request(kMedium)}, kMiB, OK, false, Next::Read, {OK},
     {false}, {0}, kMiB},
    // One the socket takes only in part goes with its connection instead.
    {"BudgetSpentClosesOnASmallReplyTakenInPart", {request(kMedium)}, kMiB, OK, false, Next::Close,
     {}, {}, {}, kMiB, 4096},
    {"BudgetSpentLeavesALargerRequestUnread", {requestCarrying(kSmall, 65540)}, kMiB, OK,
     false, Next::WaitForMemory, {}, {}, {}, kMiB},
    {"BudgetSpentLeavesAPartHeaderUnread", {{0x56, 0x4E}}, kMiB, OK, false,
     Next::WaitForMemory, {}, {}, {}, kMiB},
    {"BadMagic", {request(kSmall, 0, 0x12345678)}, 64 * kMiB, OK, false, Next::Close, {}, {}},
    {"DeclaresMoreThanTheCap", {request(kSmall, 9, FrameHeader::kMagic, 32 * kMiB)}, 64 * kMiB, OK,
     false, Next::Close, {FRAME_TOO_LARGE}, {false}, {9}},
    {"RefusedPeer", {request(kSmall, 5)}, 64 * kMiB, TOO_MANY_CONNECTIONS, false, Next::Close,
     {TOO_MANY_CONNECTIONS}, {false}, {5}},
    // A refused peer that sent no whole header gets an unnumbered refusal.
    {"RefusedPeerMidHeader", {{0x56, 0x4E}}, 64 * kMiB, TOO_MANY_CONNECTIONS, false, Next::Close,
     {TOO_MANY_CONNECTIONS}, {false}, {0}},
    {"HangUpWithNothingSent", {}, 64 * kMiB, OK, true, Next::Close, {}, {}},
};

class PeerConnectionCases : public ::testing::TestWithParam<PeerCase> {};

TEST_P(PeerConnectionCases, AnswersExactly) {
  const PeerCase& c = GetParam();
  SocketPair sockets;
  const int client = sockets.ends[1];
  ASSERT_GE(client, 0);
  MemoryBudget budget(wholeBudget(c.budget));
  MemoryBudget::Account others(&budget, 1000);
  ASSERT_TRUE(others.grow(c.othersHold));
  if (c.sendBuffer != 0) ::setsockopt(sockets.ends[0], SOL_SOCKET, SO_SNDBUF, &c.sendBuffer, sizeof c.sendBuffer);
  {
    PeerConnection peer(sockets.take(0), CallerInfo{}, &budget, 16 * kMiB, &fakeAnswers, &scratch, Clock::now());
    if (c.refusal != OK) peer.refuseWith(c.refusal);
    ASSERT_TRUE(sendAll(client, joined(c.frames)));
    if (c.peerClosesAfterWrite) ::shutdown(client, SHUT_WR);
    EXPECT_EQ(peer.onReady(true, false, Clock::now()), c.next);
    const Received received = ReplyReader().read(client);
    EXPECT_EQ(received.statuses, c.replies);
    EXPECT_EQ(received.withDescriptor, c.descriptors);
    EXPECT_EQ(received.numbers, c.numbers);
    EXPECT_LE(budget.used(), c.budget);
  }
  // Whatever the peer held went back to the budget with it.
  EXPECT_EQ(budget.used(), c.othersHold);
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerConnectionCases, ::testing::ValuesIn(kPeerCases),
                         caseName);

// Once the peer takes the large reply, the request queued behind it is
// answered, in order, and the socket is read again.
TEST(PeerConnection, AnswersWhatWaitedOnceTheReplyIsTaken) {
  SocketPair sockets;
  const int client = sockets.ends[1];
  ASSERT_GE(client, 0);
  MemoryBudget budget(wholeBudget(64 * kMiB));
  PeerConnection peer(sockets.take(0), CallerInfo{}, &budget, 16 * kMiB, &fakeAnswers, &scratch, Clock::now());
  ASSERT_TRUE(sendAll(client, joined({request(kLarge), request(kSmall)})));
  Next next = peer.onReady(true, false, Clock::now());
  ReplyReader reader;
  std::vector<status_t> statuses;
  for (int rounds = 0; rounds < 10000 && next == Next::Write; ++rounds) {
    const Received received = reader.read(client);
    statuses.insert(statuses.end(), received.statuses.begin(), received.statuses.end());
    next = peer.onReady(false, true, Clock::now());
  }
  const Received rest = reader.read(client);
  statuses.insert(statuses.end(), rest.statuses.begin(), rest.statuses.end());
  EXPECT_EQ(next, Next::Read);
  EXPECT_EQ(statuses, (std::vector<status_t>{OK, OK}));
}

// A frame's bytes are counted as they arrive, never by the size its header
// declares: a header's worth for a byte of one, then what arrived, grown at
// most twofold with each read.
struct HeldCase {
  const char* name;
  std::vector<size_t> sends;  // bytes of a frame declaring 16 MiB less 4 KiB, read after each
  size_t mostHeld;
};

const HeldCase kHeldCases[] = {
    {"AByteOfAHeader", {1}, 24},
    {"AHeaderAndAHundredBytes", {124}, 124},
    {"ThenAHundredMore", {124, 100}, 248},
};

class HeldBytes : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldBytes, FollowWhatArrived) {
  SocketPair sockets;
  const int client = sockets.ends[1];
  ASSERT_GE(client, 0);
  MemoryBudget budget(wholeBudget(64 * kMiB));
  PeerConnection peer(sockets.take(0), CallerInfo{}, &budget, 16 * kMiB, &fakeAnswers, &scratch, Clock::now());
  const std::vector<uint8_t> frame = frameBytes(kFrameMagic, kRequestKind, 16 * kMiB - 4096, 0,
                                                kSmall, std::vector<uint8_t>(1000));
  size_t sent = 0;
  for (const size_t bytes : GetParam().sends) {
    ASSERT_TRUE(sendAll(client, {frame.begin() + static_cast<long>(sent),
                                  frame.begin() + static_cast<long>(sent + bytes)}));
    sent += bytes;
    EXPECT_EQ(peer.onReady(true, false, Clock::now()), Next::Read);
  }
  EXPECT_TRUE(peer.hasUnfinishedWork());
  EXPECT_EQ(budget.used(), GetParam().mostHeld);
}

INSTANTIATE_TEST_SUITE_P(Peers, HeldBytes, ::testing::ValuesIn(kHeldCases), caseName);

}  // namespace
}  // namespace varnel::unit
