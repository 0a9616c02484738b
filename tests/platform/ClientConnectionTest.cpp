// The client side of connections, in-process with real sockets: the call
// deadline's variable, a connect to a listener whose backlog is full, the
// pool's sweep of connections whose peer has gone, and a manager that
// refuses to hand over its registry.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CallDeadline.h"
#include "ConnectionPool.h"
#include "ObjectAddress.h"
#include "PlatformTestSupport.h"
#include "RemoteVarnel.h"
#include "SocketAddress.h"
#include "varnel/ManagerProtocol.h"
#include "varnel/ServiceManager.h"

namespace varnel::platformtest {
namespace {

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
    EXPECT_EQ(parseCallTimeoutMs(c.text), c.ms) << (c.text == nullptr ? "(unset)" : c.text);
  }
}

// A listening socket at a fresh abstract address that never accepts.
struct Listener {
  explicit Listener(int backlog) : address(test::uniqueAddress()) {
    EXPECT_EQ(parseSocketAddress(address, &parsed), OK);
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&parsed.address), parsed.length), 0);
    EXPECT_EQ(::listen(fd, backlog), 0);
  }
  ~Listener() { ::close(fd); }
  std::string address;
  SocketAddress parsed;
  int fd = -1;
};

TEST(CallDeadline, AConnectToAFullBacklogTimesOut) {
  Listener listener(0);
  // Fill the backlog without waiting.
  std::vector<int> fillers;
  for (int i = 0; i < 64; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&listener.parsed.address),
                  listener.parsed.length) != 0) {
      ::close(fd);
      break;
    }
    fillers.push_back(fd);
  }
  ASSERT_FALSE(fillers.empty());
  const auto start = std::chrono::steady_clock::now();
  status_t status = OK;
  EXPECT_EQ(connectToSocket(listener.parsed, &status, 300), -1);
  EXPECT_EQ(status, TIMED_OUT);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 3s);
  for (const int fd : fillers) ::close(fd);
}

// Services that restart come back under fresh addresses; the connections to
// the old ones must not pile up in a client that lives on.
TEST(ConnectionPool, ConnectionsToProcessesThatWentAreDropped) {
  Watchdog watchdog(20s);
  const size_t before = openDescriptorCount();
  for (int restart = 0; restart < 1000; ++restart) {
    Listener service(4);
    sp<IVarnel> proxy;
    ASSERT_EQ(resolveObjectAddress(ObjectAddress{service.address, 1}, &proxy), OK);
    ASSERT_NE(proxy->remoteVarnel(), nullptr);
    ASSERT_EQ(proxy->remoteVarnel()->connection()->ensureConnected(), OK);
    // The service's process ends: its listener closes, with our connection
    // still waiting in its backlog.
  }
  EXPECT_LE(openDescriptorCount(), before + 40);
  EXPECT_LE(ConnectionPool::instance().size(), 40u);
}

// A scripted manager: it answers every lookup with a null reference and
// refuses the registry as `refusal` says, counting connects and requests.
enum class Refusal { ErrorStatus, NoDescriptor, DropsConnection };

class RefusingManager {
 public:
  explicit RefusingManager(Refusal refusal)
      : refusal_(refusal), listener_(16), thread_([this] { serve(); }) {}
  ~RefusingManager() {
    done_ = true;
    thread_.join();
  }
  const std::string& address() const { return listener_.address; }
  int connects() const { return connects_; }
  int registryRequests() const { return registryRequests_; }

 private:
  static bool readAll(int fd, uint8_t* into, size_t count) {
    size_t got = 0;
    while (got < count) {
      pollfd waiter{fd, POLLIN, 0};
      if (::poll(&waiter, 1, 5000) <= 0) return false;
      const ssize_t n = ::recv(fd, into + got, count - got, 0);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    return true;
  }

  void serve() {
    std::vector<pollfd> fds{{listener_.fd, POLLIN, 0}};
    while (!done_) {
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      for (size_t i = fds.size(); i-- > 0;) {
        if (fds[i].revents == 0) continue;
        if (i == 0) {
          fds.push_back({::accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC), POLLIN, 0});
          ++connects_;
          continue;
        }
        if (!answer(fds[i].fd)) {
          ::close(fds[i].fd);
          fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
    }
    for (size_t i = 1; i < fds.size(); ++i) ::close(fds[i].fd);
  }

  // One request and its answer; false when the connection is to close.
  bool answer(int fd) {
    uint32_t header[6];
    if (!readAll(fd, reinterpret_cast<uint8_t*>(header), sizeof header)) return false;
    std::vector<uint8_t> payload(header[2]);
    if (!readAll(fd, payload.data(), payload.size())) return false;
    std::vector<uint8_t> reply;
    // A reply repeats its request's number, in the high half of the kind.
    const uint32_t replyKind = kReplyKind | (header[1] & 0xFFFF0000u);
    if (header[4] == manager::SHARE_REGISTRY) {
      ++registryRequests_;
      if (refusal_ == Refusal::DropsConnection) return false;
      reply = frameBytes(kFrameMagic, replyKind, 0,
                         static_cast<uint32_t>(refusal_ == Refusal::ErrorStatus ? NO_MEMORY : OK),
                         0, {});
    } else {
      const std::vector<uint8_t> null{4, 0, 0, 0};
      reply = frameBytes(kFrameMagic, replyKind, 4, 0, 0, null);
    }
    return ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(reply.size());
  }

  Refusal refusal_;
  Listener listener_;
  std::atomic<bool> done_{false};
  std::atomic<int> connects_{0};
  std::atomic<int> registryRequests_{0};
  std::thread thread_;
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

}  // namespace
}  // namespace varnel::platformtest
