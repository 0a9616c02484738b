// CallBatch on a fake clock over real listeners in this process: the peers'
// answers are scripted as events on the clock, and each case checks what
// every call gave, when the batch ended, what it sent and which addresses
// rest.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CaseNames.h"
#include "FakeSystem.h"
#include "ListeningSocket.h"
#include "RawFrames.h"
#include "RawSockets.h"
#include "RemoteVarnel.h"
#include "RuntimeParts.h"
#include "varnel/CallBatch.h"
#include "varnel/String8.h"

namespace varnel::unit {
namespace {

using namespace std::chrono_literals;
using namespace test;

// A serving process played by the test: its listener, and the connection
// the batch opened there.
struct Peer {
  Peer() { EXPECT_EQ(listener.openFresh(nullptr), OK); }
  ~Peer() {
    if (fd >= 0) ::close(fd);
  }
  // The numbers of the requests that have come (accepting first).
  std::vector<uint16_t> read() {
    if (fd < 0) fd = ::accept(listener.fd(), nullptr, nullptr);
    std::vector<uint16_t> numbers;
    FrameHeader header;
    while (::recv(fd, &header, sizeof header, MSG_DONTWAIT) == sizeof header) {
      numbers.push_back(header.number());
    }
    return numbers;
  }
  std::vector<uint8_t> reply(uint16_t number, status_t status, const std::u16string& text) {
    return replyFrame(number, status, RawParcel().string16(text).bytes());
  }
  void answer(uint16_t number, status_t status, const std::u16string& text) {
    sendAll(fd, reply(number, status, text));
  }
  ListeningSocket listener;
  int fd = -1;
};

// Built piece by piece: `" " + std::string(...)` makes GCC 12 at -O3 warn
// of overlapping copies.
std::string describe(const CallBatch::Result& result) {
  std::string text = result.answered ? "answered " : "failed ";
  text += statusToString(result.status);
  if (!result.reply.empty()) text.append(" ").append(String8(result.reply.readString16()).c_str());
  return text;
}

class Batch {
 public:
  explicit Batch(size_t peers) : peers_(peers) {
    Runtime::Options options;
    options.callTimeoutMs = 1000;
    runtime_ = RuntimeAccess::make(options, clock);
  }
  sp<IVarnel> objectAt(size_t peer) {
    sp<IVarnel> object;
    EXPECT_EQ(RuntimeAccess::partsOf(*runtime_)
                  .resolve(ObjectAddress{peers_[peer].listener.address(), 1}, &object),
              OK);
    return object;
  }
  bool rests(size_t peer) {
    return objectAt(peer)->remoteVarnel()->connection()->restsAt(clock.now());
  }
  // Adds a call to each peer named in `calls`, in order, and takes every
  // result; gives their descriptions and the time the batch took.
  // The caller spends `away` after each result before it asks for the next.
  std::vector<std::string> run(CallBatch& batch, const std::vector<size_t>& calls,
                               std::chrono::milliseconds* took,
                               std::chrono::milliseconds away = {}) {
    for (const size_t peer : calls) batch.add(objectAt(peer));
    const auto start = clock.now();
    std::vector<std::string> results;
    for (CallBatch::Result result; batch.next(&result); clock.advance(away)) {
      results.push_back(describe(result));
    }
    *took = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start);
    return results;
  }
  Peer& peer(size_t index) { return peers_[index]; }
  FakeSystem clock;

 private:
  std::vector<Peer> peers_;
  sp<Runtime> runtime_;
};

// At `at`, peer `peer` reads what came and answers each request with
// `status` and `text` (nothing when `text` is null).
struct Step {
  std::chrono::milliseconds at;
  size_t peer;
  status_t status = OK;
  const char16_t* text = u"";
};

struct TimeCase {
  const char* name;
  size_t perConnection;
  size_t connections;
  std::vector<size_t> calls;  // the peer of each call, in order
  std::vector<Step> steps;
  std::vector<std::string> results;
  std::chrono::milliseconds ends;
  size_t sent;
  std::vector<bool> rests;  // for each of two peers
  std::chrono::milliseconds away{};  // the caller's time after each result
};

const TimeCase kTimeCases[] = {
    // A silent peer fails its calls one deadline (1 s) after they went,
    // and rests; the other answers meanwhile.
    {"SilentPeerFailsAtItsDeadline", 64, 0, {0, 1, 0},
     {{300ms, 1, OK, u"b"}},
     {"failed timed out", "answered ok b", "failed timed out"}, 1000ms, 3, {true, false}},
    // A service's own TIMED_OUT is an answer, not a time-out: no rest.
    {"AnsweredTimedOutIsNoTimeOut", 64, 0, {0},
     {{10ms, 0, TIMED_OUT, u"x"}}, {"answered timed out x"}, 10ms, 1, {false, false}},
    // One request at a time, each answered 600 ms after it went: a peer
    // that answers just inside each deadline still has one in all.
    {"ASlowPeerHasOneDeadlineInAll", 1, 0, {0, 0, 0},
     {{600ms, 0, OK, u"1"}, {1200ms, 0, OK, u"2"}, {1800ms, 0, OK, u"3"}},
     {"answered ok 1", "failed timed out", "failed timed out"}, 1000ms, 2, {true, false}},
    // One connection at a time: the silent peer holds it for a deadline, and
    // the call that could not go fails then, never sent.
    {"UnsentFailAtTheBatchsDeadline", 64, 1, {0, 1},
     {{1500ms, 1, OK, u"late"}},
     {"failed timed out", "failed timed out"}, 1000ms, 1, {true, false}},
    // The caller away for 2 s after the first result: the second answer
    // came meanwhile (at 1.5 s) and is taken, not timed out.
    {"TimeAwayKeepsNobodyWaiting", 64, 0, {0, 1},
     {{10ms, 0, OK, u"a"}, {1500ms, 1, OK, u"b"}},
     {"answered ok a", "answered ok b"}, 4010ms, 2, {false, false}, 2000ms},
};

class CallBatchTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(CallBatchTime, EachCallEndsWhenItShould) {
  const TimeCase& c = GetParam();
  Batch fixture(2);
  for (const Step& step : c.steps) {
    fixture.clock.after(step.at, [&fixture, step] {
      Peer& peer = fixture.peer(step.peer);
      for (const uint16_t number : peer.read()) peer.answer(number, step.status, step.text);
    });
  }
  CallBatch batch(IVarnel::INTERFACE_NAME_QUERY, Parcel(),
                  {.perConnection = c.perConnection, .connections = c.connections});
  std::chrono::milliseconds took{};
  EXPECT_EQ(fixture.run(batch, c.calls, &took, c.away), c.results);
  EXPECT_EQ(took, c.ends);
  EXPECT_EQ(batch.sent(), c.sent);
  EXPECT_EQ(fixture.rests(0), c.rests[0]);
  EXPECT_EQ(fixture.rests(1), c.rests[1]);
}

INSTANTIATE_TEST_SUITE_P(Cases, CallBatchTime, ::testing::ValuesIn(kTimeCases), caseName);

// Answers come in any order, a stale number and a second copy answer
// nothing, and an unnumbered reply answers a connection's first request:
// the results keep the order of the calls.
TEST(CallBatch, ResultsKeepTheOrderOfTheCalls) {
  Batch fixture(2);
  fixture.clock.after(10ms, [&fixture] {
    Peer& a = fixture.peer(0);
    const std::vector<uint16_t> numbers = a.read();
    ASSERT_EQ(numbers.size(), 2u);
    a.answer(numbers[1], OK, u"second");
    a.answer(static_cast<uint16_t>(numbers[1] + 100), OK, u"stale");
    a.answer(numbers[0], OK, u"first");
    a.answer(numbers[0], OK, u"copy");
    Peer& b = fixture.peer(1);
    ASSERT_EQ(b.read().size(), 1u);
    b.answer(0, OK, u"unnumbered");
  });
  CallBatch batch(IVarnel::INTERFACE_NAME_QUERY, Parcel());
  std::chrono::milliseconds took{};
  EXPECT_EQ(fixture.run(batch, {0, 1, 0}, &took),
            (std::vector<std::string>{"answered ok first", "answered ok unnumbered",
                                      "answered ok second"}));
  EXPECT_EQ(took, 10ms);
}

// Past the bytes allowed ahead, a connection whose answers would wait is
// not read until the next call in order is answered.
TEST(CallBatch, AnswersAheadStopAtTheBudget) {
  Batch fixture(2);
  size_t unreadWhenHeadAnswered = 0;
  size_t expectedUnread = 0;
  fixture.clock.after(10ms, [&] {
    Peer& b = fixture.peer(1);
    const std::vector<uint16_t> numbers = b.read();
    ASSERT_EQ(numbers.size(), 2u);
    b.answer(numbers[0], OK, u"ahead");
    fixture.clock.after(10ms, [&b, &expectedUnread, numbers] {
      const std::vector<uint8_t> big = b.reply(numbers[1], OK, std::u16string(4000, u'x'));
      expectedUnread = big.size();
      sendAll(b.fd, big);
    });
  });
  fixture.clock.after(500ms, [&] {
    int unread = 0;
    ::ioctl(fixture.objectAt(1)->remoteVarnel()->connection()->fd(), FIONREAD, &unread);
    unreadWhenHeadAnswered = static_cast<size_t>(unread);
    Peer& a = fixture.peer(0);
    for (const uint16_t number : a.read()) a.answer(number, OK, u"head");
  });
  CallBatch batch(IVarnel::INTERFACE_NAME_QUERY, Parcel(), {.aheadBytes = 1});
  std::vector<std::string> results;
  for (const size_t peer : {0u, 1u, 1u}) batch.add(fixture.objectAt(peer));
  for (CallBatch::Result result; batch.next(&result);) {
    results.push_back(describe(result).substr(0, 20));
  }
  EXPECT_EQ(unreadWhenHeadAnswered, expectedUnread);
  EXPECT_EQ(results, (std::vector<std::string>{"answered ok head", "answered ok ahead",
                                                "answered ok xxxxxxxx"}));
}

}  // namespace
}  // namespace varnel::unit
