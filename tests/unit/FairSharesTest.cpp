// The shares a serving process keeps per user: the buffer budget's rules and
// the connection caps, as tables of steps with exact outcomes; and, with a
// reactor serving in-process on a fake clock, that a trickled frame is
// dropped by its age and a peer waiting for memory is served as soon as
// memory comes back.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "AdmissionControl.h"
#include "CaseNames.h"
#include "ListeningSocket.h"
#include "FakeSystem.h"
#include "MemoryBudget.h"
#include "RawClient.h"
#include "Reactor.h"
#include "SocketAddress.h"

namespace varnel::unit {
namespace {

using namespace test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr size_t kKiB = 1024;

struct Grow {
  size_t account;  // index into the case's accounts
  size_t bytes;
  bool granted;
};

struct BudgetCase {
  const char* name;
  MemoryBudget::Limits limits;
  std::vector<uid_t> accounts;  // the user of each account
  std::vector<Grow> steps;
};

const BudgetCase kBudgetCases[] = {
    // Past each peer's working set, other users' bytes use three quarters
    // of the total.
    {"BulkUsesAtMostThreeQuarters", {1024 * kKiB, 1024 * kKiB, 0, 0}, {1000, 1000},
     {{0, 64 * kKiB, true}, {0, 768 * kKiB, true}, {0, 1, false}, {1, 64 * kKiB, true},
      {1, 1, false}}},
    {"OneUserHoldsAtMostItsShare", {1024 * kKiB, 256 * kKiB, 0, 0}, {1000, 1000, 1001},
     {{0, 200 * kKiB, true}, {1, 56 * kKiB, true}, {1, 1, false}, {2, 256 * kKiB, true}}},
    // Others together leave an eighth to root and the process's own user.
    {"TheReserveIsRootsAndTheOwnUsers", {1024 * kKiB, 1024 * kKiB, 128 * kKiB, 500},
     {1000, 1001, 1002, 0, 500, 0},
     {{0, 832 * kKiB, true}, {1, 64 * kKiB, true}, {2, 1, false}, {3, 64 * kKiB, true},
      {4, 64 * kKiB, true}, {5, 1, false}}},
};

class BudgetRules : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(BudgetRules, GrantExactly) {
  const BudgetCase& c = GetParam();
  MemoryBudget budget(c.limits);
  {
    std::vector<std::unique_ptr<MemoryBudget::Account>> accounts;
    for (const uid_t user : c.accounts) {
      accounts.push_back(std::make_unique<MemoryBudget::Account>(&budget, user));
    }
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Grow& step = c.steps[i];
      EXPECT_EQ(accounts[step.account]->grow(step.bytes), step.granted) << "step " << i;
    }
  }
  EXPECT_EQ(budget.used(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Budget, BudgetRules, ::testing::ValuesIn(kBudgetCases), caseName);

struct Admit {
  uid_t uid;
  status_t expected;
  bool releaseFirst = false;  // release one connection of `uid` instead
};

struct AdmissionCase {
  const char* name;
  ConnectionCaps caps;
  std::vector<Admit> steps;
};

const AdmissionCase kAdmissionCases[] = {
    {"PerUserCap", {10, 2, 1, 500},
     {{1000, OK}, {1000, OK}, {1000, USER_CONNECTION_LIMIT}, {1001, OK}}},
    // Others together leave the reserve to root and the process's own user.
    {"TheReserveIsRootsAndTheOwnUsers", {4, 3, 1, 500},
     {{1000, OK}, {1000, OK}, {1001, OK}, {1002, TOO_MANY_CONNECTIONS}, {0, OK},
      {500, TOO_MANY_CONNECTIONS}, {1000, OK, true}, {1002, OK}}},
};

class AdmissionRules : public ::testing::TestWithParam<AdmissionCase> {};

TEST_P(AdmissionRules, AdmitExactly) {
  const AdmissionCase& c = GetParam();
  AdmissionControl admission(c.caps);
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Admit& step = c.steps[i];
    if (step.releaseFirst) {
      admission.release(step.uid);
      continue;
    }
    EXPECT_EQ(admission.admit(step.uid), step.expected) << "step " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Admission, AdmissionRules, ::testing::ValuesIn(kAdmissionCases),
                         caseName);

class EmptyAnswers final : public Answerer {
 public:
  status_t answer(const FrameHeader&, const uint8_t*, const CallerInfo&, Parcel*,
                  int* fd) override {
    *fd = -1;
    return OK;
  }
};

// A reactor on a fresh address, driven turn by turn by the test, with a
// clock that moves only when the test moves it.
class ServingReactor {
 public:
  ServingReactor(size_t budget, std::chrono::milliseconds stall) {
    EXPECT_EQ(listening_.openFresh(nullptr), OK);
    Reactor::Settings settings;
    settings.listenFd = listening_.fd();
    settings.stopOnSignals = false;
    settings.maxRequestSize = 1024 * kKiB;
    settings.caps = {64, 64, 0, 0};
    settings.budget = {budget, budget, 0, 0};
    settings.stallTimeout = stall;
    settings.answerer = &answers_;
    settings.system = &clock;
    reactor_ = std::make_unique<Reactor>(settings);
    EXPECT_EQ(reactor_->start(nullptr), OK);
  }

  // Serves whatever is ready now (a few turns, so that a read that frees
  // memory and the resumption after it both happen).
  void serve() {
    for (int turn = 0; turn < 4; ++turn) reactor_->turn(0, nullptr);
  }
  // A blocking client connection, accepted.
  int connect() {
    SocketAddress address;
    EXPECT_EQ(parseSocketAddress(listening_.address(), &address), OK);
    const int fd = connectToSocket(address, Deadline::passed(), realSystem(), nullptr);
    int blocking = 0;
    ::ioctl(fd, FIONBIO, &blocking);
    serve();
    return fd;
  }

  FakeSystem clock;

 private:
  EmptyAnswers answers_;
  ListeningSocket listening_;
  std::unique_ptr<Reactor> reactor_;
};

// A request header declaring `size` bytes, and `sent` of them.
std::vector<uint8_t> frameDeclaring(uint32_t size, size_t sent) {
  return frameBytes(kFrameMagic, kRequestKind, size, 0, 0, std::vector<uint8_t>(sent));
}

// Whether something (or the hang-up) is there to read now.
bool readable(int fd) {
  pollfd probe{fd, POLLIN, 0};
  return ::poll(&probe, 1, 0) == 1;
}

// However slowly its bytes keep coming, a frame not whole within the stall
// timeout of its first byte has its peer dropped, a quarter of the timeout
// late at most.
TEST(ServingReactor, DropsATrickledFrameByItsAge) {
  ServingReactor reactor(1024 * kKiB, 300ms);
  const int fd = reactor.connect();
  ASSERT_TRUE(sendAll(fd, frameDeclaring(1000, 0)));
  reactor.serve();
  const auto first = reactor.clock.now();
  while (!readable(fd) && reactor.clock.now() - first < 2s) {
    const uint8_t byte = 0;
    ::send(fd, &byte, 1, MSG_NOSIGNAL);
    reactor.clock.advance(25ms);
    reactor.serve();
  }
  uint8_t scrap;
  EXPECT_EQ(::recv(fd, &scrap, 1, MSG_DONTWAIT), 0) << "the peer was not closed";
  EXPECT_GE(reactor.clock.now() - first, 300ms);
  EXPECT_LE(reactor.clock.now() - first, 375ms);
  ::close(fd);
}

// One peer waits for memory that another holds; once that one goes, the
// waiting one is read and answered at once, not at its stall timeout.
TEST(ServingReactor, ServesAPeerWaitingForMemoryOnceMemoryIsBack) {
  ServingReactor reactor(256 * kKiB, 5000ms);
  const int holder = reactor.connect();
  ASSERT_TRUE(sendAll(holder, frameDeclaring(200 * kKiB, 190 * kKiB)));
  reactor.serve();
  const int waiting = reactor.connect();
  ASSERT_TRUE(sendAll(waiting, frameDeclaring(100 * kKiB, 100 * kKiB)));
  reactor.serve();
  EXPECT_FALSE(readable(waiting)) << "answered although the budget was spent";
  ::close(holder);
  reactor.serve();
  ASSERT_TRUE(readable(waiting));
  FrameHeader reply;
  ASSERT_EQ(::recv(waiting, &reply, sizeof reply, 0), static_cast<ssize_t>(sizeof reply));
  EXPECT_EQ(reply.frameKind(), FrameHeader::Reply);
  EXPECT_EQ(static_cast<status_t>(reply.target), OK);
  ::close(waiting);
}

}  // namespace
}  // namespace varnel::unit
