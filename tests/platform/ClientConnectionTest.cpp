// The client side of connections, in-process with real sockets: the call
// deadline's variable, a connect to a listener whose backlog is full, the
// pool's sweep of connections whose peer has gone, a reply that stalls or
// trickles on a connection's first or later calls, the numbers requests
// carry, a manager restarted at its address, a manager that refuses to hand
// over its registry, the rest an address takes after a time-out, what a
// lookup's answer must be, and a connection that expects a certain listener.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Connection.h"
#include "ConnectionPool.h"
#include "ListeningSocket.h"
#include "ObjectAddress.h"
#include "ProcFiles.h"
#include "RawFrames.h"
#include "RawSockets.h"
#include "RemoteVarnel.h"
#include "RuntimeParts.h"
#include "SocketAddress.h"
#include "TempDir.h"
#include "Watchdog.h"
#include "varnel/ManagerProtocol.h"
#include "varnel/ServiceManager.h"

namespace varnel::platformtest {
namespace {

using namespace test;
using namespace std::chrono_literals;

struct TimeoutText {
  const char* text;  // nullptr: unset
  uint32_t ms;
};

TEST(CallDeadline, TheVariableIsAWholeNumberOfMillisecondsOrTheDefault) {
  const TimeoutText cases[] = {
      {nullptr, 25000},      {"", 25000},         {"300", 300},        {"0", 0},
      {"007", 7},            {"2147483647", 2147483647},
      {"2147483648", 25000}, {"99999999999999999999", 25000},
      {"-1", 25000},         {"+5", 25000},       {" 5", 25000},       {"5 ", 25000},
      {"5ms", 25000},        {"1.5", 25000},      {"0x10", 25000},     {"junk", 25000},
  };
  for (const TimeoutText& c : cases) {
    if (c.text == nullptr) {
      ::unsetenv("VARNEL_CALL_TIMEOUT_MS");
    } else {
      ::setenv("VARNEL_CALL_TIMEOUT_MS", c.text, 1);
    }
    EXPECT_EQ(Runtime::Options::fromEnvironment().callTimeoutMs, c.ms)
        << (c.text == nullptr ? "(unset)" : c.text);
  }
  ::unsetenv("VARNEL_CALL_TIMEOUT_MS");
}

// Connects to `listener` until its backlog is full, without waiting.
std::vector<int> fillBacklog(const Listener& listener) {
  std::vector<int> fillers;
  for (int fd; fillers.size() < 64 && (fd = connectTo(listener.address, SOCK_NONBLOCK)) >= 0;) {
    fillers.push_back(fd);
  }
  return fillers;
}

TEST(CallDeadline, AConnectToAFullBacklogTimesOut) {
  Listener listener(uniqueAddress(), 0);
  const std::vector<int> fillers = fillBacklog(listener);
  ASSERT_FALSE(fillers.empty());
  SocketAddress parsed;
  ASSERT_EQ(parseSocketAddress(listener.address, &parsed), OK);
  const auto start = std::chrono::steady_clock::now();
  Failure failure;
  EXPECT_EQ(connectToSocket(parsed, Deadline::after(start, 300ms), realSystem(), &failure), -1);
  EXPECT_EQ(failure.status, TIMED_OUT);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 3s);
  for (const int fd : fillers) ::close(fd);
}

// A server on its own thread at `address` that takes every connection and
// hands each request to `answer` (its header; the payload has been read),
// which writes what it likes and says whether the connection stays open.
// `stopping` turns true when the server is being destroyed.
class ScriptedServer {
 public:
  using Answer = std::function<bool(int fd, const FrameHeader& header, int request,
                                    const std::atomic<bool>& stopping)>;
  explicit ScriptedServer(Answer answer, std::string address = uniqueAddress())
      : answer_(std::move(answer)), listener_(std::move(address), 16),
        thread_([this] { serve(); }) {}
  ~ScriptedServer() {
    stopping_ = true;
    thread_.join();
  }
  const std::string& address() const { return listener_.address; }
  int connects() const { return connects_; }

 private:
  bool serveOne(int fd) {
    FrameHeader header;
    if (!receiveAll(fd, &header, sizeof header, 5000)) return false;
    std::vector<uint8_t> payload(header.size);
    return receiveAll(fd, payload.data(), payload.size(), 5000) &&
           answer_(fd, header, requests_++, stopping_);
  }

  void serve() {
    std::vector<pollfd> fds{{listener_.fd, POLLIN, 0}};
    while (!stopping_) {
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      for (size_t i = fds.size(); i-- > 0;) {
        if (fds[i].revents == 0) continue;
        if (i == 0) {
          fds.push_back({::accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC), POLLIN, 0});
          ++connects_;
        } else if (!serveOne(fds[i].fd)) {
          ::close(fds[i].fd);
          fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
    }
    for (size_t i = 1; i < fds.size(); ++i) ::close(fds[i].fd);
  }

  Answer answer_;
  Listener listener_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connects_{0};
  int requests_ = 0;
  std::thread thread_;
};

// How a peer fails the request after those it answers at once.
enum class LateFault { Stalls, Trickles };

// However many calls a connection has carried (its first replies are
// awaited in poll, later ones in a blocking read), a reply that stalls or
// trickles ends the call at the deadline and closes the connection.
TEST(CallDeadline, EveryCallOnAConnectionEndsAtTheDeadline) {
  Watchdog watchdog(30s);
  for (const LateFault fault : {LateFault::Stalls, LateFault::Trickles}) {
    for (const int answered : {0, 2, 4}) {
      SCOPED_TRACE(std::to_string(answered) + (fault == LateFault::Stalls ? " stalls" : " trickles"));
      ScriptedServer peer([answered, fault](int fd, const FrameHeader& header, int request,
                                            const std::atomic<bool>& stopping) {
        const std::vector<uint8_t> reply = replyFrame(header.number(), OK, {});
        if (request < answered) return sendAll(fd, reply);
        for (size_t sent = 0; fault == LateFault::Trickles && sent < reply.size(); ++sent) {
          if (stopping) break;
          ::send(fd, reply.data() + sent, 1, MSG_NOSIGNAL);
          std::this_thread::sleep_for(20ms);
        }
        while (!stopping) std::this_thread::sleep_for(10ms);
        return false;
      });
      sp<Connection> connection = sp<Connection>::make(peer.address(), 300u, realSystem());
      Parcel reply;
      for (int call = 0; call < answered; ++call) {
        EXPECT_EQ(connection->invoke(1, 1, Parcel(), &reply, 0), OK);
      }
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(connection->invoke(1, 1, Parcel(), &reply, 0), TIMED_OUT);
      const auto took = std::chrono::steady_clock::now() - start;
      EXPECT_GE(took, 250ms);
      EXPECT_LT(took, 3s);
      EXPECT_FALSE(connection->isConnected());
    }
  }
}

// After a call to a peer that never answers has timed out, its address rests
// for 30 s: calls and connects fail at once, with an empty reply.
TEST(Connection, AnAddressThatTimedOutRestsAndFailsAtOnce) {
  Listener silent;
  sp<Connection> connection = sp<Connection>::make(silent.address, 200u, realSystem());
  Parcel reply;
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(connection->invoke(1, 1, Parcel(), &reply, 0), TIMED_OUT);
  EXPECT_TRUE(connection->restsAt(before + 30s));
  EXPECT_FALSE(connection->restsAt(std::chrono::steady_clock::now() + 30s));
  reply.writeInt32(1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(connection->invoke(1, 1, Parcel(), &reply, 0), TIMED_OUT);
  EXPECT_EQ(connection->ensureConnected(), TIMED_OUT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms);
  EXPECT_EQ(reply.dataSize(), 0u);
  EXPECT_FALSE(connection->isConnected());
}

// Requests on one connection are numbered 1 to 65535 and then 1 again,
// never 0, which marks an unnumbered reply.
TEST(Connection, NumbersRequestsFrom1To65535AndThenFrom1Again) {
  Listener listener;
  sp<Connection> connection = sp<Connection>::make(listener.address, 1000u, realSystem());
  ASSERT_EQ(connection->ensureConnected(), OK);
  const int peer = ::accept(listener.fd, nullptr, nullptr);
  Parcel reply;
  FrameHeader request;
  for (uint32_t call = 1; call <= 65537; ++call) {
    // The reply goes out first, so that one thread can play both sides.
    const uint32_t number = call > 65535 ? call - 65535 : call;
    ASSERT_TRUE(sendAll(peer, replyFrame(static_cast<uint16_t>(number), OK, {})));
    ASSERT_EQ(connection->invoke(1, 1, Parcel(), &reply, 0), OK) << call;
    ASSERT_EQ(::recv(peer, &request, sizeof request, 0), ssize_t{sizeof request});
    ASSERT_EQ(request.number(), number) << call;
  }
  ::close(peer);
}

// A connection told who must listen at its address writes nothing to
// anyone else, whether it learns it before connecting or on an open
// connection (then closed at once; a new one is checked too); to the
// expected listener the request goes out whole (24 bytes), unanswered here.
TEST(Connection, WritesOnlyToTheListenerItExpects) {
  const PeerIdentity self{::getpid(), ::getuid()};
  const struct {
    const char* what;
    PeerIdentity expected;
    bool openFirst;
    status_t status;
    std::pair<int, size_t> connectionsAndBytes;
  } cases[] = {{"another process", {self.pid + 1, self.uid}, false, DEAD_OBJECT, {1, 0}},
               {"another user", {self.pid, self.uid + 1}, false, DEAD_OBJECT, {1, 0}},
               {"another process, open", {self.pid + 1, self.uid}, true, DEAD_OBJECT, {2, 0}},
               {"this one", self, false, TIMED_OUT, {1, 24}},
               {"this one, open", self, true, TIMED_OUT, {1, 24}}};
  for (const auto& c : cases) {
    Listener listener;
    sp<Connection> connection = sp<Connection>::make(listener.address, 100u, realSystem());
    ASSERT_EQ(c.openFirst ? connection->ensureConnected() : OK, OK) << c.what;
    connection->expectPeer(c.expected);
    EXPECT_EQ(connection->isConnected(), c.openFirst && c.status != DEAD_OBJECT) << c.what;
    Parcel reply;
    EXPECT_EQ(connection->invoke(1, 1, Parcel(), &reply, 0), c.status) << c.what;
    EXPECT_EQ(drainListener(listener.fd), c.connectionsAndBytes) << c.what;
  }
}

// A process that cannot take a connection now (stopped, or flooded) still
// holds its address: listening there must neither wait for it nor remove
// its socket.
TEST(ListeningSocket, AListenerWithAFullBacklogStillHoldsItsPath) {
  const TempDir directory;
  const std::string path = directory.path() + "/full-backlog";
  Listener holder(path, 0);
  const std::vector<int> fillers = fillBacklog(holder);
  ASSERT_FALSE(fillers.empty());
  Watchdog watchdog(10s);
  ListeningSocket second;
  Failure error;
  EXPECT_EQ(second.open(path.c_str(), realSystem(), &error), ALREADY_EXISTS);
  EXPECT_EQ(error.reason, "a process already answers there");
  struct stat info{};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0);
  for (const int fd : fillers) ::close(fd);
}

// Services that restart come back under fresh addresses; the connections to
// the old ones must not pile up in a client that lives on.
TEST(ConnectionPool, ConnectionsToProcessesThatWentAreDropped) {
  Watchdog watchdog(20s);
  const sp<Runtime> runtime = Runtime::make(Runtime::Options());
  RuntimeParts& parts = RuntimeAccess::partsOf(*runtime);
  const size_t before = openDescriptorCount();
  for (int restart = 0; restart < 1000; ++restart) {
    Listener service;
    sp<IVarnel> proxy;
    ASSERT_EQ(parts.resolve(ObjectAddress{service.address, 1}, &proxy), OK);
    ASSERT_NE(proxy->remoteVarnel(), nullptr);
    ASSERT_EQ(proxy->remoteVarnel()->connection()->ensureConnected(), OK);
    // The service's process ends: its listener closes, with our connection
    // still waiting in its backlog.
  }
  EXPECT_LE(openDescriptorCount(), before + 40);
  EXPECT_LE(parts.connections().size(), 40u);
}

// The sweep forgets a closed connection only when nobody else holds it.
TEST(ConnectionPool, ASweepKeepsAConnectionSomeoneHolds) {
  ConnectionPool pool(25000, realSystem());
  sp<Connection> held;
  {
    Listener gone, goneToo;
    held = pool.connectionFor(gone.address);
    ASSERT_EQ(held->ensureConnected(), OK);
    ASSERT_EQ(pool.connectionFor(goneToo.address)->ensureConnected(), OK);
  }
  pool.sweep();
  EXPECT_FALSE(held->isConnected());
  EXPECT_EQ(pool.size(), 1u);
  EXPECT_EQ(pool.connectionFor(held->address()), held);
}

// A manager's answer to a lookup is a null reference alone, or a reference
// followed by its publisher's process and user ids, which the proxy's
// connection then expects; anything else is no answer.
TEST(ServiceManager, ALookupIsNullAloneOrAReferenceWithItsPublisher) {
  const RawParcel object = RawParcel().object(1, "@varnel-test-publisher");
  const struct {
    const char* what;
    RawParcel reply;
    status_t status;
    std::optional<PeerIdentity> expected;
  } cases[] = {{"null", RawParcel().word(4), OK, {}},
               {"null and ids", RawParcel().word(4).int32(7).int32(0), BAD_VALUE, {}},
               {"reference alone", object, BAD_VALUE, {}},
               {"reference and pid", RawParcel(object).int32(7), BAD_VALUE, {}},
               {"reference and ids", RawParcel(object).int32(7).int32(-2), OK,
                PeerIdentity{7, 0xFFFFFFFE}},
               {"reference, ids and more", RawParcel(object).int32(7).int32(0).int32(0), BAD_VALUE,
                {}}};
  for (const auto& c : cases) {
    ScriptedServer manager([&c](int fd, const FrameHeader& header, int, const std::atomic<bool>&) {
      return sendAll(fd, replyFrame(header.number(), OK, c.reply.bytes()));
    });
    sp<IVarnel> service;
    sp<ServiceManager> handle = connectServiceManager(manager.address().c_str());
    EXPECT_EQ(handle->lookupService(String16("x"), &service), c.status) << c.what;
    const RemoteVarnel* remote = service == nullptr ? nullptr : service->remoteVarnel();
    EXPECT_EQ(remote == nullptr ? std::nullopt : remote->connection()->expectedPeer(), c.expected)
        << c.what;
  }
}

// A scripted manager: it answers every lookup with a null reference and
// refuses the registry as `refusal` says, counting connects and requests.
enum class Refusal { ErrorStatus, NoDescriptor, DropsConnection };

class RefusingManager {
 public:
  explicit RefusingManager(Refusal refusal, std::string address = uniqueAddress())
      : server_(
            [this, refusal](int fd, const FrameHeader& header, int, const std::atomic<bool>&) {
              if (header.code != manager::SHARE_REGISTRY) {
                return sendAll(fd, replyFrame(header.number(), OK, {4, 0, 0, 0}));  // null
              }
              ++registryRequests_;
              return refusal != Refusal::DropsConnection &&
                     sendAll(fd, replyFrame(header.number(),
                                            refusal == Refusal::ErrorStatus ? NO_MEMORY : OK, {}));
            },
            std::move(address)) {}
  const std::string& address() const { return server_.address(); }
  int connects() const { return server_.connects(); }
  int registryRequests() const { return registryRequests_; }

 private:
  std::atomic<int> registryRequests_{0};
  ScriptedServer server_;  // last, so that its thread stops first
};

TEST(SharedRegistry, ARefusedHandOverIsAskedForOnceAndLookupsGoOn) {
  struct Case {
    Refusal refusal;
    int connects;
  };
  for (const Case& c : {Case{Refusal::ErrorStatus, 1}, Case{Refusal::NoDescriptor, 1},
                        Case{Refusal::DropsConnection, 2}}) {
    SCOPED_TRACE(static_cast<int>(c.refusal));
    RefusingManager fake(c.refusal);
    sp<ServiceManager> handle = connectServiceManager(fake.address().c_str());
    ASSERT_NE(handle, nullptr);
    for (int i = 0; i < 50; ++i) {
      sp<IVarnel> service;
      EXPECT_EQ(handle->lookupService(String16(("name" + std::to_string(i)).c_str()), &service), OK);
      EXPECT_EQ(service, nullptr);
    }
    EXPECT_EQ(fake.registryRequests(), 1);
    EXPECT_EQ(fake.connects(), c.connects);
  }
}

// A manager restarted at its address: the handle's connection to the old
// one has hung up, and its next request, which nobody has seen, goes once
// more on a fresh connection instead of failing.
TEST(Connection, ARequestAfterThePeerHungUpGoesOnAFreshConnection) {
  const std::string address = uniqueAddress();
  sp<ServiceManager> handle;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    RefusingManager manager(Refusal::ErrorStatus, address);
    if (handle == nullptr) handle = connectServiceManager(address.c_str());
    ASSERT_NE(handle, nullptr);
    sp<IVarnel> service;
    EXPECT_EQ(handle->lookupService(String16("name"), &service), OK);
    EXPECT_EQ(manager.connects(), 1);
  }
}

}  // namespace
}  // namespace varnel::platformtest
