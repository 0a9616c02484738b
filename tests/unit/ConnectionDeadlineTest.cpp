// A connection's deadline on a fake clock, over a real listener in this
// process: what the peer sends when, and exactly when the call ends.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "CaseNames.h"
#include "Connection.h"
#include "FakeSystem.h"
#include "ListeningSocket.h"
#include "RawClient.h"

namespace varnel::unit {
namespace {

using namespace std::chrono_literals;

struct DeadlineCase {
  const char* name;
  std::chrono::milliseconds at;  // when the peer sends
  size_t bytes;                  // of its 32-byte reply (header and one int32)
  status_t status;
  std::chrono::milliseconds ends;  // when the call returns
};

const DeadlineCase kDeadlineCases[] = {
    {"NoReply", 0ms, 0, TIMED_OUT, 1000ms},
    // A part of the reply stretches nothing: the wait for the rest counts
    // against the same deadline.
    {"OneByteAt800", 800ms, 1, TIMED_OUT, 1000ms},
    {"AllButOneByteAt999", 999ms, 31, TIMED_OUT, 1000ms},
    {"WholeReplyAt999", 999ms, 32, OK, 999ms},
};

class ConnectionDeadline : public ::testing::TestWithParam<DeadlineCase> {};

TEST_P(ConnectionDeadline, EndsExactlyWhenItShould) {
  const DeadlineCase& c = GetParam();
  ListeningSocket listener;
  ASSERT_EQ(listener.openFresh(nullptr), OK);
  FakeSystem clock;
  sp<Connection> connection = sp<Connection>::make(listener.address(), 1000u, clock);
  int peer = -1;
  clock.after(c.at, [&] {
    peer = ::accept(listener.fd(), nullptr, nullptr);
    FrameHeader request;
    ASSERT_EQ(::recv(peer, &request, sizeof request, 0), static_cast<ssize_t>(sizeof request));
    const std::vector<uint8_t> reply =
        test::frameBytes(test::kFrameMagic, test::kReplyKind | uint32_t{request.number()} << 16, 8,
                         0, 0, test::RawParcel().int32(0).bytes());
    if (c.bytes > 0) ::send(peer, reply.data(), c.bytes, MSG_NOSIGNAL);
  });
  const auto start = clock.now();
  Parcel reply;
  EXPECT_EQ(connection->invoke(1, 1, Parcel(), &reply, 0), c.status);
  EXPECT_EQ(clock.now() - start, c.ends);
  // After a time-out the address rests: the next call fails at once.
  if (c.status == TIMED_OUT) {
    const auto retry = clock.now();
    EXPECT_EQ(connection->invoke(1, 1, Parcel(), &reply, 0), TIMED_OUT);
    EXPECT_EQ(clock.now(), retry);
    EXPECT_TRUE(connection->restsAt(retry + Connection::kTimeOutRest - 1ms));
    EXPECT_FALSE(connection->restsAt(retry + Connection::kTimeOutRest));
  }
  if (peer >= 0) ::close(peer);
}

INSTANTIATE_TEST_SUITE_P(Calls, ConnectionDeadline, ::testing::ValuesIn(kDeadlineCases),
                         test::caseName);

}  // namespace
}  // namespace varnel::unit
