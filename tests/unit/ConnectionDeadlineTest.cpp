// A connection's time on a fake clock, over a real listener in this process:
// what the peer sends when, exactly when the call ends, the rest after a
// time-out and the pool that keeps it.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "CaseNames.h"
#include "Connection.h"
#include "ConnectionPool.h"
#include "Deadline.h"
#include "FakeSystem.h"
#include "ListeningSocket.h"
#include "RawFrames.h"
#include "Watchdog.h"

namespace varnel::unit {
namespace {

using namespace std::chrono_literals;
using namespace test;

// The first `bytes` of a 32-byte reply (header and one int32) to request
// `number`, from `from` on.
void sendReply(int fd, uint16_t number, size_t bytes, size_t from = 0) {
  const std::vector<uint8_t> reply = replyFrame(number, OK, RawParcel().int32(0).bytes());
  if (bytes > from) ::send(fd, reply.data() + from, bytes - from, MSG_NOSIGNAL);
}

struct DeadlineCase {
  const char* name;
  int answered;                  // calls answered at once before this one
  size_t early;                  // bytes of its reply already there
  std::chrono::milliseconds at;  // when the peer sends more
  size_t bytes;                  // of its reply, by then
  status_t status;
  std::chrono::milliseconds ends;  // when the call returns
  uint32_t limitMs = 1000;         // the call deadline; 0 waits for ever
};

const DeadlineCase kDeadlineCases[] = {
    {"NoReply", 0, 0, 0ms, 0, TIMED_OUT, 1000ms},
    // A part of the reply stretches nothing: the wait for the rest counts
    // against the same deadline, whether replies are awaited in poll or,
    // from the third call on, in a blocking read.
    {"OneByteAt800", 0, 0, 800ms, 1, TIMED_OUT, 1000ms},
    {"AllButOneByteAt999", 0, 0, 999ms, 31, TIMED_OUT, 1000ms},
    {"WholeReplyAt999", 0, 0, 999ms, 32, OK, 999ms},
    {"ThirdCallOneByteAtOnceOneAt800", 2, 1, 800ms, 2, TIMED_OUT, 1000ms},
    {"ThirdCallWholeReplyAt999", 2, 1, 999ms, 32, OK, 999ms},
    // No limit: a reply an hour late still answers.
    {"NoLimitReplyAfterAnHour", 0, 0, 3600s, 32, OK, 3600s, 0},
    {"NoLimitThirdCallReplyAfterAnHour", 2, 1, 3600s, 32, OK, 3600s, 0},
};

using test::PrintTo;

class ConnectionDeadline : public ::testing::TestWithParam<DeadlineCase> {};

TEST_P(ConnectionDeadline, EndsExactlyWhenItShould) {
  const DeadlineCase& c = GetParam();
  Watchdog watchdog(10s);  // a read that blocks for ever fails here
  ListeningSocket listener;
  ASSERT_EQ(listener.openFresh(nullptr), OK);
  FakeSystem clock;
  sp<Connection> connection = sp<Connection>::make(listener.address(), c.limitMs, clock);
  ASSERT_EQ(connection->ensureConnected(), OK);
  const int peer = ::accept(listener.fd(), nullptr, nullptr);
  // Replies go out before their requests are read: a blocking read lets no
  // scheduled event run.
  Parcel reply;
  for (uint16_t number = 1; number <= c.answered; ++number) {
    sendReply(peer, number, 32);
    ASSERT_EQ(connection->invoke(1, 1, Parcel(), &reply, 0), OK);
  }
  const auto number = static_cast<uint16_t>(c.answered + 1);
  sendReply(peer, number, c.early);
  clock.after(c.at, [&] { sendReply(peer, number, c.bytes, c.early); });
  const auto start = clock.now();
  EXPECT_EQ(connection->invoke(1, 1, Parcel(), &reply, 0), c.status);
  EXPECT_EQ(clock.now() - start, c.ends);
  ::close(peer);
  if (c.status != TIMED_OUT) return;
  // After a time-out the address rests: the next call fails at once, until
  // the rest is over; then a call connects again.
  const auto retry = clock.now();
  EXPECT_EQ(connection->invoke(1, 1, Parcel(), &reply, 0), TIMED_OUT);
  EXPECT_EQ(clock.now(), retry);
  EXPECT_TRUE(connection->restsAt(retry + Connection::kTimeOutRest - 1ms));
  EXPECT_FALSE(connection->restsAt(retry + Connection::kTimeOutRest));
  clock.advance(Connection::kTimeOutRest);
  int again = -1;
  clock.after(1ms, [&] {
    again = ::accept(listener.fd(), nullptr, nullptr);
    FrameHeader request;
    ASSERT_EQ(::recv(again, &request, sizeof request, 0), ssize_t{sizeof request});
    sendReply(again, request.number(), 32);
  });
  EXPECT_EQ(connection->invoke(1, 1, Parcel(), &reply, 0), OK);
  ::close(again);
}

INSTANTIATE_TEST_SUITE_P(Calls, ConnectionDeadline, ::testing::ValuesIn(kDeadlineCases), caseName);

TEST(Deadline, SoonerIsTheEarlierOfTheTwo) {
  const auto now = Deadline::Clock::time_point(1h);
  const Deadline early = Deadline::at(now), late = Deadline::after(now, 1ms);
  const Deadline pairs[][3] = {{early, late, early},         {late, early, early},
                               {Deadline::never(), late, late}, {late, Deadline::never(), late},
                               {Deadline::passed(), early, Deadline::passed()}};
  for (const auto& [a, b, sooner] : pairs) {
    EXPECT_EQ(Deadline::sooner(a, b).when(), sooner.when());
  }
}

// A sweep keeps the entry of an address that rests, so the next use still
// fails at once, and forgets it once the rest is over.
TEST(ConnectionPool, ASweepKeepsAnAddressWhileItRests) {
  ListeningSocket silent;
  ASSERT_EQ(silent.openFresh(nullptr), OK);
  FakeSystem clock;
  ConnectionPool pool(1000, clock);
  Parcel reply;
  EXPECT_EQ(pool.connectionFor(silent.address())->invoke(1, 1, Parcel(), &reply, 0), TIMED_OUT);
  pool.sweep();
  EXPECT_TRUE(pool.connectionFor(silent.address())->restsAt(clock.now()));
  clock.advance(Connection::kTimeOutRest);
  pool.sweep();
  EXPECT_EQ(pool.size(), 0u);
}

}  // namespace
}  // namespace varnel::unit
