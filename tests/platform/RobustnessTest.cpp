// Hostile peers against the daemon and against a serving process: clients
// that stall mid-frame, send garbage, declare oversized frames, flood,
// disconnect mid-message or send malformed parcels. While each is in place,
// a normal client must still be served correctly.
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "CaseNames.h"
#include "LiveTest.h"
#include "ManagerRequests.h"
#include "RawClient.h"
#include "RawSockets.h"
#include "StringOutput.h"

namespace varnel::platformtest {
namespace {

using namespace test;
using test::PrintTo;

// echo's request: its token and int32 5.
Parcel echoRequest() { return RawParcel().token(u"varnel.demo.IEcho").int32(5).parcel(); }

// What a normal client checks: the listing, a lookup and calls to echo and
// the calculator, all exact.
void expectNormalClientServed(const std::string& managerAddress) {
  sp<ServiceManager> handle = connectServiceManager(managerAddress.c_str());
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(namesOf(handle->enumerateServices()), fixtureNames());
  sp<IVarnel> echo = handle->lookupService(String16("echo"));
  ASSERT_NE(echo, nullptr);
  Parcel reply;
  EXPECT_EQ(echo->invoke(1, echoRequest(), &reply), OK);
  EXPECT_EQ(rendering(reply), "Parcel(int32 1, token \"varnel.demo.IEcho\", int32 5)");
  sp<IVarnel> calculator = handle->lookupService(String16("calculator"));
  ASSERT_NE(calculator, nullptr);
  const Parcel sum = RawParcel().token(u"varnel.demo.ICalculator").int32(20).int32(22).parcel();
  EXPECT_EQ(calculator->invoke(1, sum, &reply), OK);
  EXPECT_EQ(rendering(reply), "Parcel(int32 42)");
}

// Where the hostile client connects, and a valid request for it.
struct Target {
  std::string address;
  std::vector<uint8_t> request;  // answered with status 0
};

// What the hostile client should see in the end.
enum class Outcome {
  StaysOpen,           // nothing comes back, the connection stays
  Closed,              // the connection is closed without a word
  RefusedTooLarge,     // one FRAME_TOO_LARGE reply, then the close
  RefusedStaysUsable,  // a non-zero reply; a valid request then gets its answer
  Answered,            // replies with status 0 come back
  AnsweredThenClosed,  // one reply with status 0, then the close
  Gone,                // the client left by itself
};

// What the hostile client does after it sent its bytes.
enum class Then { Waits, Floods, ShutsDownWriting, Closes };

struct HostileCase {
  const char* name;
  // The bytes the hostile client sends at `target`.
  std::vector<uint8_t> (*bytes)(const Target& target);
  Then then;
  Outcome outcome;
};

std::vector<uint8_t> withHeaderWord(std::vector<uint8_t> frame, size_t word, uint32_t value) {
  std::memcpy(frame.data() + 4 * word, &value, 4);
  return frame;
}

std::vector<uint8_t> firstBytes(const std::vector<uint8_t>& bytes, size_t count) {
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(count));
}

using Bytes = std::vector<uint8_t>;
using enum Then;

const HostileCase kHostileCases[] = {
    {"ConnectsAndSaysNothing", [](const Target&) { return Bytes(); }, Waits, Outcome::StaysOpen},
    {"HalfAHeader", [](const Target& t) { return firstBytes(t.request, 10); }, Waits,
     Outcome::StaysOpen},
    {"HeaderAndHalfThePayload",
     [](const Target& t) {
       return firstBytes(t.request, kFrameHeaderSize + (t.request.size() - kFrameHeaderSize) / 2);
     },
     Waits, Outcome::StaysOpen},
    {"WholeRequestLessOneByte",
     [](const Target& t) { return firstBytes(t.request, t.request.size() - 1); }, Waits,
     Outcome::StaysOpen},
    {"TextGarbage",
     [](const Target&) {
       const std::string text = "GET / HTTP/1.1\r\nHost: varnel\r\nAccept: */*\r\n\r\n";
       return Bytes(text.begin(), text.end());
     },
     Waits, Outcome::Closed},
    {"BinaryGarbage",
     [](const Target&) {
       Bytes noise(4096);
       for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 131 + 7);
       return noise;
     },
     Waits, Outcome::Closed},
    {"BadMagic", [](const Target& t) { return withHeaderWord(t.request, 0, kFrameMagic + 1); },
     Waits, Outcome::Closed},
    {"ReplyKind", [](const Target& t) { return withHeaderWord(t.request, 1, kReplyKind); }, Waits,
     Outcome::Closed},
    {"UnknownKind", [](const Target& t) { return withHeaderWord(t.request, 1, 7); }, Waits,
     Outcome::Closed},
    {"SizeNotAMultipleOfFour",
     [](const Target&) { return frameBytes(kFrameMagic, kRequestKind, 5, 0, 1, {2, 0, 0, 0, 9}); },
     Waits, Outcome::Closed},
    {"DeclaresFourGigabytes",
     [](const Target&) { return frameBytes(kFrameMagic, kRequestKind, 0xFFFFFFFC, 0, 1, {}); },
     Waits, Outcome::RefusedTooLarge},
    {"DeclaresJustPastTheParcelCap",
     [](const Target&) {
       const auto size = static_cast<uint32_t>(Parcel::kMaxDataSize + 4);
       return frameBytes(kFrameMagic, kRequestKind, size, 0, 1, Bytes(4096));
     },
     Waits, Outcome::RefusedTooLarge},
    {"MalformedParcel",
     [](const Target& t) {
       Bytes frame = firstBytes(t.request, kFrameHeaderSize);
       const Bytes bad = RawParcel().word(3).word(0x7FFFFFFF).word(0).bytes();
       frame.insert(frame.end(), bad.begin(), bad.end());
       return withHeaderWord(frame, 2, static_cast<uint32_t>(bad.size()));
     },
     Waits, Outcome::RefusedStaysUsable},
    {"UnknownObjectNumber", [](const Target& t) { return withHeaderWord(t.request, 3, 0xFFFF); },
     Waits, Outcome::RefusedStaysUsable},
    {"TwoRequestsInOneWrite",
     [](const Target& t) {
       Bytes both = t.request;
       both.insert(both.end(), t.request.begin(), t.request.end());
       return both;
     },
     Waits, Outcome::Answered},
    {"FloodsWithoutReading", [](const Target& t) { return t.request; }, Floods, Outcome::Answered},
    {"HalfClosesAfterARequest", [](const Target& t) { return t.request; }, ShutsDownWriting,
     Outcome::AnsweredThenClosed},
    {"DisconnectsMidMessage",
     [](const Target& t) { return firstBytes(t.request, t.request.size() - 4); }, Closes,
     Outcome::Gone},
    {"DisconnectsMidHeader", [](const Target& t) { return firstBytes(t.request, 12); }, Closes,
     Outcome::Gone},
    {"DisconnectsBeforeItsReply", [](const Target& t) { return t.request; }, Closes, Outcome::Gone},
};

void expectOutcome(RawClient& client, const Target& target, Outcome outcome) {
  using enum Outcome;
  if (outcome == StaysOpen) {
    EXPECT_TRUE(client.staysSilent());
  }
  if (outcome == StaysOpen || outcome == Gone) return;
  if (outcome != Closed) {
    const std::optional<RawFrame> reply = client.readFrame();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->magic, kFrameMagic);
    EXPECT_EQ(reply->kind, kReplyKind);
    if (outcome == RefusedTooLarge) {
      EXPECT_EQ(reply->status(), FRAME_TOO_LARGE);
      EXPECT_EQ(reply->size, 0u);
    } else if (outcome == RefusedStaysUsable) {
      EXPECT_NE(reply->status(), OK);
      ASSERT_TRUE(client.send(target.request));
      expectOutcome(client, target, Answered);
    } else {
      EXPECT_EQ(reply->status(), OK);
      EXPECT_FALSE(reply->parcel().empty());
    }
  }
  if (outcome == Closed || outcome == RefusedTooLarge || outcome == AnsweredThenClosed) {
    EXPECT_TRUE(client.waitForClose());
    EXPECT_TRUE(client.received().empty()) << client.received().size() << " bytes came back";
  }
}

class HostilePeer
    : public LiveTest,
      public ::testing::WithParamInterface<std::tuple<bool, HostileCase>> {
 protected:
  // The daemon, with an enumeration as the valid request; or the demo
  // services' process, with a call to echo.
  Target target() {
    const bool toServices = std::get<0>(GetParam());
    Target result;
    if (!toServices) {
      result.address = platform_.address();
      result.request = managerFrame(manager::ENUMERATE, RawParcel().int32(0));
      return result;
    }
    uint32_t number = 0;
    result.address = endpointOf(service("echo"), &number);
    result.request = requestFrame(number, 1, echoRequest());
    return result;
  }
};

TEST_P(HostilePeer, DoesNotHoldUpOrHarmOthers) {
  startPlatform();
  const HostileCase& hostile = std::get<1>(GetParam());
  const Target where = target();
  ASSERT_FALSE(where.address.empty());

  // A few of the same kind at once.
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 3; ++i) {
    RawClient& client = *clients.emplace_back(std::make_unique<RawClient>(where.address));
    ASSERT_TRUE(client.connected());
    if (hostile.then == Floods) {
      ASSERT_GT(client.flood(hostile.bytes(where), 200000), 10u);
    } else {
      ASSERT_TRUE(client.send(hostile.bytes(where)));
    }
    if (hostile.then == ShutsDownWriting) client.shutdownWrite();
    if (hostile.then == Closes) client.close();
  }
  expectNormalClientServed(platform_.address());
  for (const auto& client : clients) expectOutcome(*client, where, hostile.outcome);
  expectNormalClientServed(platform_.address());
  clients.clear();
  expectNormalClientServed(platform_.address());
}

INSTANTIATE_TEST_SUITE_P(
    Peers, HostilePeer,
    ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(kHostileCases)),
    [](const ::testing::TestParamInfo<std::tuple<bool, HostileCase>>& param) {
      return std::string(std::get<0>(param.param) ? "Services_" : "Daemon_") +
             std::get<1>(param.param).name;
    });

using DaemonRobustness = LiveTest;

TEST_F(DaemonRobustness, ServesWithManyIdleConnectionsOpen) {
  startPlatform();
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 300; ++i) {
    idle.push_back(std::make_unique<RawClient>(platform_.address()));
    ASSERT_TRUE(idle.back()->connected()) << i;
  }
  expectNormalClientServed(platform_.address());
}

// A publisher that asks the manager something and then closes its sending
// side: it is still owed its answer, and its names go once it is gone.
struct HalfCloseCase {
  const char* name;
  uint32_t code;
  RawParcel request;  // after the manager's token
  status_t status;
};

// The manager accepts only objects that the publisher serves itself, so
// this process listens where its raw references point.
const std::string kOwnAddress = "@varnel-test-elsewhere-" + std::to_string(::getpid());

class PublisherHalfCloses : public LiveTest,
                            public ::testing::WithParamInterface<HalfCloseCase> {
 protected:
  void SetUp() override { ASSERT_GE(own_.fd, 0); }
  const Listener own_{kOwnAddress};
};

TEST_P(PublisherHalfCloses, GetsItsAnswerAndThenLosesItsNames) {
  startPlatform();
  RawClient publisher(platform_.address());
  ASSERT_TRUE(publisher.connected());
  ASSERT_TRUE(publisher.send(
      managerFrame(manager::PUBLISH, RawParcel().string16(u"self").object(1, kOwnAddress))));
  ASSERT_EQ(publisher.readStatus(), OK);
  sp<ServiceManager> handle = manager();
  ASSERT_NE(handle->lookupService(String16("self")), nullptr);

  ASSERT_TRUE(publisher.send(managerFrame(GetParam().code, GetParam().request)));
  publisher.shutdownWrite();
  EXPECT_EQ(publisher.readStatus(), GetParam().status) << "no answer, or a wrong one";
  EXPECT_TRUE(publisher.waitForClose());

  EXPECT_EQ(handle->lookupService(String16("self")), nullptr);
  expectNormalClientServed(platform_.address());
}

const HalfCloseCase kHalfCloseCases[] = {
    {"LookupOfItsOwnName", manager::LOOKUP, RawParcel().string16(u"self"), OK},
    {"Enumerate", manager::ENUMERATE, RawParcel().int32(0), OK},
    {"PublishOfItsOwnNameAgain", manager::PUBLISH,
     RawParcel().string16(u"self").object(2, kOwnAddress), ALREADY_EXISTS}};
INSTANTIATE_TEST_SUITE_P(Requests, PublisherHalfCloses, ::testing::ValuesIn(kHalfCloseCases),
                         caseName);

}  // namespace
}  // namespace varnel::platformtest
